// The value levels of the level-stack engine and their window sums.
//
// For a level L the planes W, M and Q hold, at every cell, e, e z and e z^2
// with z = (x - L) / sigma and e = exp(-z^2 / 2): the cell's bump, its slope
// and its curvature as seen from L, up to constant factors that no step of
// the search depends on. Their window sums under the spatial factors are
// the density, its slope and its curvature at L; the climb interpolates
// between neighbouring levels.
//
// Levels lie on one grid, L_i = i * level_spacing * sigma, whatever the
// strip, so that a pixel sees the same levels wherever the picture is cut.
// A cell enters the levels within level_reach sigma of its value only; the
// bump it leaves out is below exp(-level_reach^2 / 2) of its peak.
//
// The spatial factor along one axis is filtered at a cost that does not grow
// with the radius: the truncated Gaussian over the window is a short sum of
// cosines, fitted by least squares on the window's offsets, and each cosine
// term is a pair of sliding window sums. Those sums are of terms rounded to
// integers held in doubles, so every sum is exact and a filtered value is a
// function of its window alone, not of where a running sum began: strips,
// tiles and threads cannot change a bit. Short windows take their taps
// directly, in one fixed order, which is also a function of the window
// alone.
#ifndef ZAVOK_SMOOTHING_LEVELS_PLANES_H
#define ZAVOK_SMOOTHING_LEVELS_PLANES_H

#include "round-as-written.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavok {
namespace levels {

// Level spacing, in units of sigma.
constexpr double level_spacing = 0.5;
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
  // stays below 2^52, so it is exact.
  double input_bound = 1;
  double scale = 1;
  // cos and sin of term k at global positions origin .. origin + count - 1,
  // at [k * count + position - origin] (tabulate()).
  std::vector<double> pos_cos, pos_sin;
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

// Largest magnitude of what an axis filter gives for inputs of magnitude at
// most 1 (a bound on the second pass's inputs).
double output_bound(const AxisFilter& f);

// Scratch of one axis pass over n output positions.
struct PassScratch {
  std::vector<double> c, s;  // running sums, terms x positions
};

// The row pass, on four planes side by side: in holds n + 2 r inputs of
// four lanes each (lane a of input j at in[4 j + a]), input 0 at global
// position g0 (their phases tabulated); out gets n such outputs, out[4 o + a]
// = sum_{m = 0}^{2r} w(m - r) in[4 (o + m) + a], centred on global position
// g0 + o + r.
void filter_row(const AxisFilter& f, const double* in, int n, long long g0, double* out,
                PassScratch* scratch);

// The column pass over a block of rows (each of width cols, rows_in =
// n + 2 r of them, row i at in + i * stride, at global row g0 + i): out gets
// n rows of width cols, out row o at out + o * stride and centred on global
// row g0 + o + r. Rows
// whose used[i] is 0 are taken as zeros without being read (used may be
// null: every row read); leaving them out changes no bit.
void filter_columns(const AxisFilter& f, const float* in, const unsigned char* used, int rows_in,
                    int cols, std::size_t stride, long long g0, float* out,
                    PassScratch* scratch);

// The level indices a value x / sigma = xs enters: i_first .. i_last.
inline void levels_of(double xs, long long* first, long long* last) {
  *first = static_cast<long long>(std::ceil((xs - level_reach) / level_spacing));
  *last = static_cast<long long>(std::floor((xs + level_reach) / level_spacing));
}

// The three plane values of scaled value xs at levels first .. last into
// w, m, q (count = last - first + 1 each): one exp for the first level and
// one for the ratio, then the recurrence e_{i+1} = e_i r_i, r_{i+1} = r_i k
// with k = exp(-spacing^2), the same operations for the same xs wherever it
// is met.
void plane_values(double xs, long long first, int count, double* w, double* m, double* q);

}  // namespace levels
}  // namespace zavok

#endif
