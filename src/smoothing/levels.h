// The level-stack engine of grey calls: the planes of the value levels a
// tile of pixels needs, filtered by the spatial factors at a cost per pixel
// that does not grow with the radius, then every pixel's climb on them.
//
// Every filtered value is a function of its window alone (levels-planes.h),
// so the result does not depend on tiles, strips or threads. Pixels whose
// window holds a value the planes cannot take (not finite, or too far from
// 0 for its level to be exact) take the literal search instead, as do calls
// the engine does not apply to (applies()).
#ifndef ZAVOK_SMOOTHING_LEVELS_H
#define ZAVOK_SMOOTHING_LEVELS_H

#include <cstddef>

#include "smoothing/api.h"
#include "smoothing/geometry.h"
#include "smoothing/joint-search.h"

namespace zavok {
namespace levels {

// The widest window radius along a row the first pass's 32-bit sums keep
// fine enough: a window sum of 2 r + 1 terms below 2^31 leaves each term
// 2^31 / (2 r + 2) steps of its largest value.
constexpr int max_radius_cols = 4096;

// Whether the engine takes a grey, untrimmed call of this window and sigma:
// a window of at least one cell, at most max_radius_cols along a row, with
// finite positive bandwidths, and a finite positive sigma.
bool applies(const SmoothParams& params, const Geometry& geo);

// Windows of at most this many cells are searched faster by the window
// kernels (measured on a 1024 x 1024 photograph at sigma 10, one thread:
// the vectorised search 0.42 s at radius 3, the levels 0.52 s; at radius 4
// 0.58 s and 0.57 s, at radius 6 1.01 s and 0.64 s).
constexpr double small_window_cells = 8.0 * 8.0;

// One call's rows: the padded rows (and their marks) of output rows
// 0 .. height - 1, whose padded row 0 is the whole picture's padded row r0;
// result cell (j, k) at out[j * out_row + k * out_col].
struct Job {
  const PaddedImage* padded;
  const Geometry* geo;
  const SmoothParams* params;
  const joint::Tables* literal;  // the literal search's constants
  double* out;
  std::size_t out_row, out_col;
  int height, ncol;
  int r0;
  int threads;
  Hooks hooks;  // told the strip's rows (the driver's shifted hooks)
};

// Runs the job: ok, stopped (a hook said so), or no_memory. Throws nothing.
Status run(const Job& job) noexcept;

}  // namespace levels
}  // namespace zavok

#endif
