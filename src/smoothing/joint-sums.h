// The window sums of one step of the colour search, from the cells one
// worker gathered: the density's gradient and Hessian at y. A scalar and an
// AVX2 form that round every operation alike (no fused multiply-adds, sums
// added one cell at a time in window order); which one a call runs is
// chosen once.
#ifndef ZAVOK_SMOOTHING_JOINT_SUMS_H
#define ZAVOK_SMOOTHING_JOINT_SUMS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "smoothing/geometry.h"

namespace zavok {
namespace joint {

// One worker's gathered window, of up to cap cells (cap a multiple of 4, so
// that four lanes can run past the last cell): the channels of the cells
// taking part (x + c * cap), their row and column factors a and b, and per
// step their differences d, scaled differences z and exponents e. mask, idx
// and keep serve the trimmed fit.
struct Gathered {
  std::size_t cap = 0;
  double* x = nullptr;
  double* d = nullptr;
  double* z = nullptr;
  double* a = nullptr;
  double* b = nullptr;
  double* e = nullptr;
  int* mask = nullptr;
  int* idx = nullptr;
  int* keep = nullptr;
};

// Doubles of scratch per window cell for C channels.
constexpr std::size_t scratch_per_cell(std::size_t channels) { return 3 * channels + 3; }

struct Tables;

// Gradient g (C) and Hessian H (C x C, row-major) at y over the n gathered
// cells of s. Per cell, with d = x - y and z = d / sigma per channel and the
// kernel k = exp(-0.5 sum z^2) / (sigma sqrt(2 pi)) * a * b:
//   g_c += k * d_c / sigma^2,
//   H_cc += k * (d_c d_c / sigma^4 - 1 / sigma^2),
//   H_cr += k * (z_c z_r * (1 / sigma^2))   (c != r),
// which for one channel are the grey search's D1 and D2.
using SumsFn = void (*)(const Tables& t, const Gathered& s, int n, const double* y, double* g,
                        double* H);

// Everything of a call that depends on neither the pixel nor the step.
struct Tables {
  double sigma = 1, s2 = 1, s4 = 1, inv_s2 = 1, denom = 1, tol = 0.01;
  double bandwidth_rows = 0, bandwidth_cols = 0;
  int radius_rows = -1, radius_cols = -1;  // -1: empty windows
  // normal(m - radius_rows, bandwidth_rows), m = 0 .. 2 radius_rows, and
  // likewise along columns.
  std::vector<double> rows, cols;
  SumsFn sums = nullptr;
};

// The sums for channels (1 .. 4) channels: the scalar form, the exact SIMD
// form (null where this build has none) and the vectorised form (AVX2 and
// FMA; null where this build has none), equal to the exact ones up to
// rounding. The exact SIMD form is the widest this processor runs: eight
// cells at a time with AVX-512 (sums_avx512), four with AVX2 (sums_avx2);
// every exact form gives the same bits. Likewise the vectorised form's
// kernels (sums_vector_avx512, sums_vector_256) give the same bits.
SumsFn sums_scalar(int channels);
SumsFn sums_exact_simd(int channels);
SumsFn sums_vector(int channels);
// The widths on their own: null where this build (or, for AVX-512, the
// processor) has none.
SumsFn sums_avx2(int channels);
SumsFn sums_avx512(int channels);
SumsFn sums_vector_256(int channels);
SumsFn sums_vector_avx512(int channels);

}  // namespace joint
}  // namespace zavok

#endif
