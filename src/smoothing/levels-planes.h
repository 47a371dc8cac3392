// The value levels of the level-stack engine and their window sums.
//
// For a level L the planes W, M, Q and C hold, at every cell, e, e z, e z^2
// and e z^3 with z = (x - L) / sigma and e = exp(-z^2 / 2). Their window
// sums under the spatial factors give the density at L and its first three
// derivatives (W, M, Q - W and C - 3 M, up to constant factors that no step
// of the search depends on); the climb interpolates the slope and the
// curvature between neighbouring levels from them (levels-climb.h). Four
// planes a level every 3/4 sigma cost less than three every sigma / 2 for a
// bound seven times tighter, and two levels are one load of eight floats.
//
// Levels lie on one grid, L_i = i * level_spacing * sigma, whatever the
// strip, so that a pixel sees the same levels wherever the picture is cut.
// A cell enters the levels within level_reach sigma of its value only; the
// bump it leaves out is below exp(-level_reach^2 / 2) of its peak.
//
// The spatial factor along one axis is filtered at a cost that does not grow
// with the radius: the truncated Gaussian over the window is a short sum of
// cosines, fitted by least squares on the window's offsets, and each cosine
// term is a pair of sliding window sums, of all of a row's levels at once.
// Those sums are of terms rounded to integers held modulo 2^32
// (levels-lanes.h), so every window sum is exact and a filtered value is a
// function of its window alone, not of where a running sum began: strips,
// tiles and threads cannot change a bit. Short windows take their taps
// directly, in one fixed order, which is also a function of the window
// alone. The second pass, down the columns, takes its taps directly at the
// few levels each pixel's climb asks for (levels.cpp).
#ifndef ZAVOK_SMOOTHING_LEVELS_PLANES_H
#define ZAVOK_SMOOTHING_LEVELS_PLANES_H

#include "round-as-written.h"

#include "smoothing/levels-lanes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavok {
namespace levels {

// Level spacing, in units of sigma. At a spacing of sigma the bound is that
// of three planes every sigma / 2, but the results on terrain (windows of
// long ramps, whose densities are flat) came 99.89 % within 1e-3 sigma of
// the exact search; at 3/4, 99.91 % or more everywhere measured.
constexpr double level_spacing = 0.75;
// Planes a level holds: w, m, q and c.
constexpr int planes = 4;
// The largest magnitude of a plane's value, e z^3 at z = sqrt(3), rounded
// up.
constexpr double max_plane_value = 1.2;
// A cell's bump is left out of the levels farther than this, in sigma.
constexpr double level_reach = 5.0;
// Values whose level index would not be exact in a double take no part in
// the planes (their pixels take the exact search).
constexpr double max_scaled_value = 1e12;
// Largest error of a fitted spatial factor accepted, relative to its peak.
constexpr double filter_tolerance = 1e-6;
// Most cosine terms a fit may take.
constexpr int max_terms = 12;

// One axis's spatial factor: exp(-m^2 / (2 b^2)) for |m| <= r, taken
// directly (taps) or as sum_k a_k cos(pi k m / period) (cosine terms).
struct AxisFilter {
  int radius = 0;
  double bandwidth = 0;
  bool cosine = false;
  std::vector<double> taps;  // 2 r + 1, the exact factors (direct form)
  int terms = 0;             // cosine form: a_0 .. a_{terms - 1}
  long long period2 = 0;     // 2 * period: the phase tables' length
  std::vector<double> coef;
  std::vector<double> cos_table, sin_table;  // cos and sin of pi p / period
  double max_error = 0;  // largest |fitted - exact| over the window, relative to 1
  // Terms are rounded to integer multiples of 1 / scale before they are
  // summed: with inputs of magnitude at most input_bound every window sum
  // stays below 2^31, so it is exact in 32-bit integers.
  double input_bound = 1;
  double scale = 1;
  // cos and sin of term k at global positions origin .. origin + count - 1,
  // at [k * count + position - origin] (tabulate()).
  std::vector<double> pos_cos, pos_sin;
  // The same, in the single precision the lanes take: a cell's factors
  // (times scale) and an output's (coef over scale), once per position.
  std::vector<float> cell_cos, cell_sin, out_cos, out_sin;
  long long origin = 0;
  std::size_t count = 0;

  // The phase index of global position j for term k.
  std::size_t phase(int k, long long j) const {
    long long p = (static_cast<long long>(k) * (j % period2)) % period2;
    if (p < 0) p += period2;
    return static_cast<std::size_t>(p);
  }
};

// The filter of a window of radius r >= 0 and bandwidth b > 0 whose inputs
// are at most input_bound in magnitude: the cosine form where it meets
// filter_tolerance and costs less than the taps, the taps otherwise.
// Throws std::bad_alloc.
AxisFilter make_axis_filter(int r, double b, double input_bound);

// Tabulates the cosine form's phases at global positions first ..
// first + count - 1, which every pass then reads. Throws std::bad_alloc.
void tabulate(AxisFilter* f, long long first, std::size_t count);

// What the first pass of a row keeps between calls.
struct RowScratch {
  std::vector<std::uint32_t> sums;  // terms x (cosine, sine) x planes slots
  std::vector<float> vals;          // per cell, its levels' plane values
  std::vector<int> lo, hi;          // per cell, its first and last slot (hi < lo: none)
  std::vector<int> qlo, qhi;        // the window's extremes, as index queues
  std::vector<float> cs, sn, ac, as;
  std::vector<float> taps;  // the filter's taps in single precision
};

// One row's first pass at the levels base .. base + slots - 1: xs holds
// n + 2 r scaled values (NaN where no cell), input 0 at global position g0.
// Output o, centred on global position g0 + o + r, gets at out + o *
// out_stride the window sums of w, m, q and c of each slot in turn, exact
// zeros at the levels no cell of its window reaches. Each
// output is a function of its window's cells alone. With written (two
// entries an output), floats of an output outside [written[2 o],
// written[2 o + 1]) are taken to hold zeros already, and the entries get
// the range written this time: a ring row overwritten again and again need
// not be cleared whole. Throws std::bad_alloc.
void filter_levels_row(const AxisFilter& f, const LaneKernels& lanes, const double* xs, int n,
                       long long g0, long long base, int slots, float* out,
                       std::size_t out_stride, RowScratch* scratch,
                       std::uint32_t* written = nullptr);

// floor(v) and ceil(v) for |v| < 2^52 (every scaled value the planes take
// is far below): exact, without the call the library's would be where the
// build may not assume SSE4.1.
inline long long floor_below(double v) {
  const long long i = static_cast<long long>(v);  // toward zero
  return static_cast<double>(i) > v ? i - 1 : i;
}
inline long long ceil_below(double v) {
  const long long i = static_cast<long long>(v);
  return static_cast<double>(i) < v ? i + 1 : i;
}

// The level indices a value x / sigma = xs enters: i_first .. i_last.
inline void levels_of(double xs, long long* first, long long* last) {
  *first = ceil_below((xs - level_reach) / level_spacing);
  *last = floor_below((xs + level_reach) / level_spacing);
}

// The four plane values of scaled value xs at levels first .. last into
// w, m, q, c (count = last - first + 1 each): one exp for the first level and
// one for the ratio, then the recurrence e_{i+1} = e_i r_i, r_{i+1} = r_i k
// with k = exp(-spacing^2), the same operations for the same xs wherever it
// is met.
void plane_values(double xs, long long first, int count, double* w, double* m, double* q,
                  double* c);

}  // namespace levels
}  // namespace zavok

#endif
