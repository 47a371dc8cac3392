// The vectorised search: AVX2 lanes, an exp of its own and fused sums, equal
// to the exact search up to rounding; runs only where the CPU has AVX2 and FMA.
#include "round-as-written.h"

#include <cmath>
#include <cstring>

#include "smoothing/cpu.h"
#include "smoothing/newton.h"
#include "smoothing/searches.h"
#include "smoothing/smooth.h"

#if ZAVOK_X86_AVX2
#include "smoothing/exp-avx2.h"
#endif

namespace zavok {
namespace kernel {

#if ZAVOK_X86_AVX2

namespace {

using avx2::exp4;
using avx2::exp_neg_times;
using avx2::exp_neg_times_narrow;

ZAVOK_AVX2 void exp_avx2(const double* in, double* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, exp4(_mm256_loadu_pd(in + i)));
  if (i < n) {
    double a[4] = {0, 0, 0, 0}, b[4];
    std::memcpy(a, in + i, (n - i) * sizeof(double));
    _mm256_storeu_pd(b, exp4(_mm256_loadu_pd(a)));
    std::memcpy(out + i, b, (n - i) * sizeof(double));
  }
}

ZAVOK_AVX2 inline double hsum(__m256d v) {
  const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

// Largest (x - y)^2 / (2 sigma^2) for which the narrow exp may be used.
constexpr double narrow_limit = 708;

// Whether every cell of values in [lo, hi] is within the narrow exp's range
// at y; scale is 1 / (sigma sqrt 2).
inline bool narrow_at(double y, double lo, double hi, double scale) {
  const double far = (hi - y > y - lo ? hi - y : y - lo) * scale;
  return far * far <= narrow_limit * 0.999;
}

template <bool narrow>
ZAVOK_AVX2 inline __m256d kernel4(__m256d uu, __m256d w) {
  return narrow ? exp_neg_times_narrow(uu, w) : exp_neg_times(uu, w);
}

// One block of four cells into both sums: with u = (x - y) / (sigma sqrt 2)
// for the differences d, the kernel is e^(-u^2) w and the bracket's part
// 2 u^2 - 1.
template <bool narrow>
ZAVOK_AVX2 inline void accumulate(__m256d d, __m256d w, __m256d scale, __m256d* a1,
                                  __m256d* a2) {
  const __m256d u = _mm256_mul_pd(d, scale);
  const __m256d uu = _mm256_mul_pd(u, u);
  const __m256d kern = kernel4<narrow>(uu, w);
  *a1 = _mm256_fmadd_pd(kern, d, *a1);
  *a2 = _mm256_fmadd_pd(kern, _mm256_fmsub_pd(_mm256_set1_pd(2.0), uu, _mm256_set1_pd(1.0)), *a2);
}

// e^in by exp_neg_times(-in, 1), or by its narrow variant.
template <bool narrow>
ZAVOK_AVX2 void exp_neg_avx2(const double* in, double* out, std::size_t n) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d zero = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm256_storeu_pd(out + i, kernel4<narrow>(_mm256_sub_pd(zero, _mm256_loadu_pd(in + i)), one));
  if (i < n) {
    double a[4] = {0, 0, 0, 0}, b[4];
    std::memcpy(a, in + i, (n - i) * sizeof(double));
    _mm256_storeu_pd(b, kernel4<narrow>(_mm256_sub_pd(zero, _mm256_loadu_pd(a)), one));
    std::memcpy(out + i, b, (n - i) * sizeof(double));
  }
}

// Sums over the cells xs[0 .. n4-1] with weights ws (n4 a multiple of 4).
template <bool narrow>
ZAVOK_AVX2 inline void sums(const double* xs, const double* ws, int n4, double y,
                            __m256d scale, __m256d* s1, __m256d* s2) {
  const __m256d yv = _mm256_set1_pd(y);
  __m256d a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd();
  for (int c = 0; c < n4; c += 4)
    accumulate<narrow>(_mm256_sub_pd(_mm256_loadu_pd(xs + c), yv), _mm256_loadu_pd(ws + c),
                       scale, &a1, &a2);
  *s1 = a1;
  *s2 = a2;
}

ZAVOK_AVX2 double mode_avx2(const PaddedImage& padded, const Geometry& geo,
                            const CallTables& t, int j, int k, double y0,
                            const int* keep, Scratch* s, int* steps_out,
                            int* cells_out) {
  const int span = 2 * geo.radius;
  const std::size_t side = static_cast<std::size_t>(geo.side);
  const double* weight = t.weight.data();
  double* xs = s->x;
  const double* ws = weight;
  int n = 0;
  if (!keep) {
    // Every cell takes part: the window's rows side by side, weighed by the
    // call's table.
    for (int m = 0; m <= span; ++m) {
      const double* row = padded.row(j, k, m);
      std::memcpy(xs + n, row, side * sizeof(double));
      n += static_cast<int>(side);
    }
  } else {
    double* wk = s->w;
    for (int m = 0; m <= span; ++m) {
      const double* row = padded.row(j, k, m);
      const double* wrow = weight + m * side;
      const int* krow = keep + m * side;
      for (int g = 0; g <= span; ++g) {
        if (krow[g] != 1) continue;
        xs[n] = row[g];
        wk[n] = wrow[g];
        ++n;
      }
    }
    ws = wk;
  }
  double lo = t.lo, hi = t.hi;
  if (!t.all_safe) {
    // Over the whole search y stays within 31 sigma of y0. Where a
    // difference could leave the range in which the exact bracket is
    // finite, or a value is not a finite number, the exact search decides
    // what NaN or Inf comes out.
    bool finite = std::isfinite(y0);
    double xmin = y0, xmax = y0;
    for (int c = 0; c < n; ++c) {
      const double x = xs[c];
      finite = finite && std::isfinite(x);
      xmin = x < xmin ? x : xmin;
      xmax = x > xmax ? x : xmax;
    }
    const double reach = max_steps * std::fabs(t.sigma);
    if (!(finite && xmax - y0 + reach <= t.dlim && y0 - xmin + reach <= t.dlim))
      return mode_exact(padded, geo, t, j, k, y0, keep, s, steps_out, cells_out);
    lo = xmin;
    hi = xmax;
  }
  *cells_out = n;

  // The last block is filled up with weight 0 (the untrimmed table has its
  // zeros already), which adds exactly 0 as every difference is finite.
  const int n4 = (n + 3) & ~3;
  for (int c = n; c < n4; ++c) {
    xs[c] = y0;
    if (keep) s->w[c] = 0;
  }
  const double scale1 = std::fabs(t.inv_sigma) * 0.70710678118654752;
  const __m256d scale = _mm256_set1_pd(scale1);
  double y = y0;
  int prev = 0;
  for (int steps = 1;; ++steps) {
    __m256d acc1, acc2;
    if (narrow_at(y, lo, hi, scale1))
      sums<true>(xs, ws, n4, y, scale, &acc1, &acc2);
    else
      sums<false>(xs, ws, n4, y, scale, &acc1, &acc2);
    const double d1 = hsum(acc1) * t.inv_s2;
    const double d2 = hsum(acc2) * t.inv_s2;
    if (newton_step(d1, d2, t.sigma, t.tol, steps, &prev, &y)) {
      *steps_out = steps;
      return y;
    }
  }
}

// Four neighbouring pixels of one row, one per lane: cell (m, g) of pixel
// k + i is padded cell (j + m, k + i + g), so one load serves all four, and
// the weight is the same for all. The four searches run side by side until
// the last has stopped; a finished lane's y no longer moves. Only for
// untrimmed windows of an image that is all_safe.
template <bool narrow>
ZAVOK_AVX2 inline void sums4(const PaddedImage& padded, int j, int k, const double* weight,
                             int side, const double* y, __m256d scale, __m256d* s1,
                             __m256d* s2) {
  const __m256d yv = _mm256_loadu_pd(y);
  __m256d a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd();
  for (int m = 0; m < side; ++m) {
    const double* row = padded.row(j, k, m);
    const double* wrow = weight + static_cast<std::size_t>(m) * side;
    for (int g = 0; g < side; ++g)
      accumulate<narrow>(_mm256_sub_pd(_mm256_loadu_pd(row + g), yv),
                         _mm256_broadcast_sd(wrow + g), scale, &a1, &a2);
  }
  *s1 = a1;
  *s2 = a2;
}

ZAVOK_AVX2 void mode4_avx2(const PaddedImage& padded, const Geometry& geo,
                           const CallTables& t, int j, int k, const double* y0,
                           double* y_out, int* steps_out) {
  const int side = geo.side;
  const double* weight = t.weight.data();
  const double scale1 = std::fabs(t.inv_sigma) * 0.70710678118654752;
  const __m256d scale = _mm256_set1_pd(scale1);
  const __m256d inv_s2 = _mm256_set1_pd(t.inv_s2);
  double y[4] = {y0[0], y0[1], y0[2], y0[3]};
  int prev[4] = {0, 0, 0, 0};
  bool done[4] = {false, false, false, false};
  int left = 4;
  for (int steps = 1;; ++steps) {
    __m256d a1, a2;
    bool narrow = true;
    for (int i = 0; i < 4; ++i) narrow = narrow && narrow_at(y[i], t.lo, t.hi, scale1);
    if (narrow)
      sums4<true>(padded, j, k, weight, side, y, scale, &a1, &a2);
    else
      sums4<false>(padded, j, k, weight, side, y, scale, &a1, &a2);
    alignas(32) double d1[4], d2[4];
    _mm256_store_pd(d1, _mm256_mul_pd(a1, inv_s2));
    _mm256_store_pd(d2, _mm256_mul_pd(a2, inv_s2));
    for (int i = 0; i < 4; ++i) {
      if (done[i]) continue;
      if (newton_step(d1[i], d2[i], t.sigma, t.tol, steps, &prev[i], &y[i])) {
        done[i] = true;
        steps_out[i] = steps;
        --left;
      }
    }
    if (left == 0) break;
  }
  for (int i = 0; i < 4; ++i) y_out[i] = y[i];
}

}  // namespace

double mode_vector(const PaddedImage& padded, const Geometry& geo, const CallTables& t,
                   int j, int k, double y0, const int* keep, Scratch* s, int* steps,
                   int* cells) {
  return mode_avx2(padded, geo, t, j, k, y0, keep, s, steps, cells);
}

void mode_vector4(const PaddedImage& padded, const Geometry& geo, const CallTables& t, int j,
                  int k, const double* y0, double* y, int* steps) {
  mode4_avx2(padded, geo, t, j, k, y0, y, steps);
}

void exp_vector(const double* in, double* out, std::size_t n, int variant) {
  if (vector_kernel_available()) {
    if (variant == 1)
      exp_neg_avx2<false>(in, out, n);
    else if (variant == 2)
      exp_neg_avx2<true>(in, out, n);
    else
      exp_avx2(in, out, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = std::exp(in[i]);
}

#else  // no AVX2 on this architecture: the exact search stands in

double mode_vector(const PaddedImage& padded, const Geometry& geo, const CallTables& t,
                   int j, int k, double y0, const int* keep, Scratch* s, int* steps,
                   int* cells) {
  return mode_exact(padded, geo, t, j, k, y0, keep, s, steps, cells);
}

void mode_vector4(const PaddedImage&, const Geometry&, const CallTables&, int, int,
                  const double*, double*, int*) {}

void exp_vector(const double* in, double* out, std::size_t n, int) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::exp(in[i]);
}

#endif

}  // namespace kernel
}  // namespace zavok
