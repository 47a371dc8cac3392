// What the fast searches read besides the image: tables that depend only on
// the call (the spatial factors, the constants of the value factor, value ids
// of the padded cells, the image's range), and one worker's scratch.
#ifndef ZAVOK_SMOOTHING_TABLES_H
#define ZAVOK_SMOOTHING_TABLES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "smoothing/geometry.h"

namespace zavok {
namespace kernel {

struct ExactPasses;

// Below this exponent std::exp gives exactly zero: its true value is far
// under half the smallest subnormal. Checked once per call (exp_floor_holds).
constexpr double exp_floor = -800;

// Most distinct values for which a call keys every cell by a small id.
constexpr int max_ids = 4096;

struct CallTables {
  double sigma = 1;
  double s2 = 1;      // sigma * sigma
  double s4 = 1;      // pow(sigma, 4)
  double inv_s2 = 1;  // 1 / s2
  double denom = 1;   // sigma * sqrt_2pi, the value factor's divisor
  double tol = 0.01;  // a search ends on a step of at most this size

  // rows[m] = N(m - radius_rows; bandwidth_rows), m = 0 .. 2 radius_rows,
  // and cols[g] likewise along columns: the literal factors of window row m
  // and column g.
  std::vector<double> rows, cols;

  // The row and the column factor of every cell of a full window, in
  // window order, zeros after the last.
  std::vector<double> rowf, colf;

  // A cell whose exponent lies below exp_floor contributes +-0 to both sums,
  // a no-op, when this holds and |x - y| <= dlim: then the spatial factors
  // are finite, s2 is neither 0 nor NaN and the bracket (d*d)/s4 - 1/s2 is
  // finite, so no 0 * Inf or 0 / 0 can turn the zero into NaN.
  bool skip_ok = false;
  double dlim = 0;

  // The exact search's passes, chosen once per call (exact_passes()).
  const ExactPasses* passes = nullptr;

  // Value ids of the padded cells (empty: not keyed), and each id's value.
  std::vector<std::uint16_t, UninitAllocator<std::uint16_t>> ids;
  std::vector<double> values;

  // Vectorised path only (empty when it does not run): each cell's weight,
  // the product of its two spatial factors over the value factor's
  // divisor, as an exponent -log2(weight / weight_max) >= 0 (+Inf where the
  // weight is 0), row-major over the window and followed by zeros up to a
  // multiple of four; the largest weight and the largest exponent; and the
  // reciprocal of sigma. As exponents the weights cost an addition in the
  // kernel's exp instead of a multiplication after it.
  std::vector<double> exponent;
  double weight_max = 0, exponent_max = 0;
  double inv_sigma = 1;
  // The weights are finite and skip_ok holds: the vectorised sums can only
  // differ from the exact ones by rounding.
  bool vector_ok = false;
  // Every pixel of the image is a finite number and the image's range plus
  // the 31 sigma a search can travel stays within dlim: no window needs to
  // be checked before the vectorised search.
  bool all_safe = false;
  double lo = 0, hi = 0;  // the image's range, when all_safe
  bool finite = false;    // what set_range() was told: every pixel finite
};

// One worker's scratch, sized for a full window (n cells) and max_ids ids.
// The cell arrays have room for a last block of vector lanes past n.
struct Scratch {
  double* x = nullptr;     // kept cells' values, in window order
  double* a = nullptr;     // their row factors
  double* b = nullptr;     // their column factors
  double* w = nullptr;     // their weights (vectorised path)
  double* d = nullptr;     // per step: differences x - y (per cell or per id)
  double* e = nullptr;     // per step: exponents, then exp of them
  std::uint16_t* lid = nullptr;  // kept cells' window-local value ids
  double* vx = nullptr;    // per window-local id: its value
  // Per window-local id, four doubles: value factor, difference, bracket, 0.
  double* vv = nullptr;
  // Per call-wide id: the pixel that last saw it, and its local id then.
  std::uint32_t* stamp = nullptr;
  std::uint16_t* local = nullptr;
  std::uint32_t generation = 0;
  // Pixels to search without ids before trying them again: windows whose
  // values are mostly distinct come in regions, and finding that out costs.
  int unkeyed_run = 0;
  int misses = 0;
};

// Storage of one worker's scratch, in doubles (rounded up), for n cells.
std::size_t scratch_doubles(std::size_t n);

// Lays out a scratch over storage of scratch_doubles(n) doubles, zeroed.
Scratch carve_scratch(double* storage, std::size_t n);

// f[i] = normal(i - radius, bandwidth), i = 0 .. 2 radius (radius >= 0):
// the spatial factors along one direction of a window.
void spatial_factors(int radius, double bandwidth, std::vector<double>* f);

// Fills the per-call tables; with vector, also the vectorised path's.
void make_tables(const Geometry& geo, double sigma, bool vector, CallTables* t);

// Keys every padded cell by a value id when the image has at most max_ids
// distinct values (by bit pattern); leaves t->ids empty otherwise.
void key_values(const PaddedImage& padded, int threads, CallTables* t);

// Sets t->all_safe, lo and hi for the image (n pixels) once make_tables()
// has run, on up to threads threads.
void check_range(const double* image, std::size_t n, int threads, CallTables* t);

// The same from what check_range() finds: whether every pixel is finite,
// and the image's smallest and largest value.
void set_range(bool finite, double lo, double hi, CallTables* t);

}  // namespace kernel
}  // namespace zavok

#endif
