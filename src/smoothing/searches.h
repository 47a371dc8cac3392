// The per-pixel grey searches the row loop runs besides the literal one
// (joint-search.h): the exact one through the call's tables, and the
// vectorised ones. Each climbs from y0 to a local mode of the kernel
// density of the window of pixel (j, k); with keep, only cells whose entry
// (m * side + g) is exactly 1 take part.
#ifndef ZAVOK_SMOOTHING_SEARCHES_H
#define ZAVOK_SMOOTHING_SEARCHES_H

#include <cstddef>

#include "smoothing/geometry.h"
#include "smoothing/scheduler.h"
#include "smoothing/tables.h"

namespace zavok {
namespace kernel {

// The literal search's results (joint::search_literal<1>), bitwise,
// through the tables. steps gets the number of Newton steps, cells the
// number of window cells taking part.
double mode_exact(const PaddedImage& padded, const Geometry& geo, const CallTables& t,
                  int j, int k, double y0, const int* keep, Scratch* s, int* steps,
                  int* cells);

// The vectorised search (AVX2 and FMA); equal to mode_exact() up to
// rounding. Call only when vector_kernel_available().
double mode_vector(const PaddedImage& padded, const Geometry& geo, const CallTables& t,
                   int j, int k, double y0, const int* keep, Scratch* s, int* steps,
                   int* cells);

// The vectorised search of the four pixels (j, k) .. (j, k + 3) of one row
// at once, untrimmed, for a call whose image is all_safe; y0, y and steps
// hold four entries. Call only when vector_kernel_available().
void mode_vector4(const PaddedImage& padded, const Geometry& geo, const CallTables& t, int j,
                  int k, const double* y0, double* y, int* steps);

// exp of each of in[0 .. n-1] by the vectorised path's own exp (n any
// size); std::exp when the CPU lacks AVX2 or FMA. variant 0: the general
// exp; 1: the form inside the window sums, e^-s with s = -in, for inputs
// <= 0 or -Inf; 2: its narrow form, for inputs in [-708, 0]; 3: the base-2
// form the window sums use, 2^-in for inputs in [-1000, 1019]. For the tests.
void exp_vector(const double* in, double* out, std::size_t n, int variant = 0);

}  // namespace kernel
}  // namespace zavok

#endif
