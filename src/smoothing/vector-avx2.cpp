// The vectorised search: AVX2 lanes, an exp of its own and fused sums, equal
// to the exact search up to rounding; runs only where the CPU has AVX2 and FMA.
#include "round-as-written.h"

#include <cmath>
#include <cstring>

#include "smoothing/cpu.h"
#include "smoothing/newton.h"
#include "smoothing/searches.h"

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
using avx2::log2e;

// out[i] = f(in[i]) four lanes at a time, for any n: the last lanes past
// n run on zeros and are not stored.
template <__m256d (*f)(__m256d)>
ZAVOK_TARGET_AVX2_FMA void map4(const double* in, double* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, f(_mm256_loadu_pd(in + i)));
  if (i < n) {
    double a[4] = {0, 0, 0, 0}, b[4];
    std::memcpy(a, in + i, (n - i) * sizeof(double));
    _mm256_storeu_pd(b, f(_mm256_loadu_pd(a)));
    std::memcpy(out + i, b, (n - i) * sizeof(double));
  }
}

ZAVOK_TARGET_AVX2_FMA inline double hsum(__m256d v) {
  const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

// Whether every cell of values in [lo, hi] is within the narrow exp's range
// at y: the largest exponent uu + e of a cell stays below 1019 (a margin
// for the rounding of the kernel's own products); c2 is log2(e) / (2 sigma^2).
inline bool narrow_at(double y, double lo, double hi, double c2, double emax) {
  const double far = hi - y > y - lo ? hi - y : y - lo;
  return far * far * c2 + emax <= 1018;
}

// The three running sums of a search, per lane: the kernel k, k d and k uu.
struct Sums {
  __m256d k, kd, ku;
};

ZAVOK_TARGET_AVX2_FMA inline Sums zero_sums() {
  return {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
}

ZAVOK_TARGET_AVX2_FMA inline void add_sums(Sums* a, const Sums& b) {
  a->k = _mm256_add_pd(a->k, b.k);
  a->kd = _mm256_add_pd(a->kd, b.kd);
  a->ku = _mm256_add_pd(a->ku, b.ku);
}

// One block of four cells: with the differences d = x - y, the value
// exponent uu = d^2 c2 (base 2) and the cells' spatial exponents e, the
// kernel is 2^-(uu + e); where masked, live keeps only the lanes before
// the last cell (unmasked, it is not read).
template <bool narrow, bool masked = false>
ZAVOK_TARGET_AVX2_FMA
inline void accumulate(__m256d d, __m256d e, __m256d c2, Sums* a, __m256d live) {
  const __m256d uu = _mm256_mul_pd(_mm256_mul_pd(d, c2), d);
  const __m256d z = _mm256_add_pd(uu, e);
  __m256d k = narrow ? avx2::exp2_neg_narrow(z)
                     : exp_neg_times(_mm256_mul_pd(z, _mm256_set1_pd(avx2::ln2)),
                                     _mm256_set1_pd(1.0));
  if (masked) k = _mm256_and_pd(k, live);
  a->k = _mm256_add_pd(a->k, k);
  a->kd = _mm256_fmadd_pd(k, d, a->kd);
  a->ku = _mm256_fmadd_pd(k, uu, a->ku);
}

// accumulate() of two blocks in the narrow range, into two sets of sums.
ZAVOK_TARGET_AVX2_FMA
inline void accumulate2(__m256d d0, __m256d e0, __m256d d1, __m256d e1, __m256d c2,
                        Sums* a, Sums* b) {
  const __m256d uu0 = _mm256_mul_pd(_mm256_mul_pd(d0, c2), d0);
  const __m256d uu1 = _mm256_mul_pd(_mm256_mul_pd(d1, c2), d1);
  __m256d k0, k1;
  avx2::exp2_neg_narrow2(_mm256_add_pd(uu0, e0), _mm256_add_pd(uu1, e1), &k0, &k1);
  a->k = _mm256_add_pd(a->k, k0);
  b->k = _mm256_add_pd(b->k, k1);
  a->kd = _mm256_fmadd_pd(k0, d0, a->kd);
  b->kd = _mm256_fmadd_pd(k1, d1, b->kd);
  a->ku = _mm256_fmadd_pd(k0, uu0, a->ku);
  b->ku = _mm256_fmadd_pd(k1, uu1, b->ku);
}

// The Newton step's D1 and D2 from the sums, per lane: D1 = sum k d and
// D2 = sum k (2 u^2 - 1) with u^2 = uu ln 2, both times the largest weight
// (the exponents are relative to it) over sigma^2.
ZAVOK_TARGET_AVX2_FMA inline void derivatives(const Sums& a, __m256d f, __m256d* d1, __m256d* d2) {
  *d1 = _mm256_mul_pd(a.kd, f);
  *d2 = _mm256_mul_pd(_mm256_fmsub_pd(_mm256_set1_pd(2 * avx2::ln2), a.ku, a.k), f);
}

// e^in by exp_neg_times(-in, 1), or by its narrow variant.
template <bool narrow>
ZAVOK_TARGET_AVX2_FMA inline __m256d exp_neg_form(__m256d x) {
  const __m256d s = _mm256_sub_pd(_mm256_setzero_pd(), x);
  return narrow ? exp_neg_times_narrow(s, _mm256_set1_pd(1.0))
                : exp_neg_times(s, _mm256_set1_pd(1.0));
}

// Sums over the cells xs[0 .. n-1] with spatial exponents es; both arrays
// hold finite values up to the next multiple of four.
template <bool narrow>
ZAVOK_TARGET_AVX2_FMA
inline Sums sums(const double* xs, const double* es, int n, double y, __m256d c2) {
  const __m256d yv = _mm256_set1_pd(y);
  // Two blocks at a time (see exp2_neg_narrow2()).
  Sums a = zero_sums(), b = zero_sums();
  int c = 0;
  for (; c + 8 <= n; c += 8) {
    const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(xs + c), yv);
    const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(xs + c + 4), yv);
    if (narrow) {
      accumulate2(d0, _mm256_loadu_pd(es + c), d1, _mm256_loadu_pd(es + c + 4), c2, &a, &b);
    } else {
      accumulate<false>(d0, _mm256_loadu_pd(es + c), c2, &a, yv);
      accumulate<false>(d1, _mm256_loadu_pd(es + c + 4), c2, &b, yv);
    }
  }
  add_sums(&a, b);
  if (c + 4 <= n) {
    accumulate<narrow>(_mm256_sub_pd(_mm256_loadu_pd(xs + c), yv), _mm256_loadu_pd(es + c), c2,
                       &a, yv);
    c += 4;
  }
  if (c < n) {
    const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
    const __m256d live =
        _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(n - c), lane));
    accumulate<narrow, true>(_mm256_sub_pd(_mm256_loadu_pd(xs + c), yv),
                             _mm256_loadu_pd(es + c), c2, &a, live);
  }
  return a;
}

ZAVOK_TARGET_AVX2_FMA double mode_avx2(const PaddedImage& padded, const Geometry& geo,
                                       const CallTables& t, int j, int k, double y0,
                                       const int* keep, Scratch* s, int* steps_out,
                                       int* cells_out) {
  const int span_rows = 2 * geo.radius_rows, span_cols = 2 * geo.radius_cols;
  const std::size_t cols = static_cast<std::size_t>(geo.side_cols);
  const double* exponent = t.exponent.data();
  double* xs = s->x;
  const double* es = exponent;
  int n = 0;
  if (!keep) {
    // Every cell takes part: the window's rows side by side, weighed by the
    // call's table.
    for (int m = 0; m <= span_rows; ++m) {
      const double* row = padded.row(j, k, m);
      std::memcpy(xs + n, row, cols * sizeof(double));
      n += static_cast<int>(cols);
    }
  } else {
    double* ek = s->w;
    for (int m = 0; m <= span_rows; ++m) {
      const double* row = padded.row(j, k, m);
      const double* erow = exponent + m * cols;
      const int* krow = keep + m * cols;
      for (int g = 0; g <= span_cols; ++g) {
        if (krow[g] != 1) continue;
        xs[n] = row[g];
        ek[n] = erow[g];
        ++n;
      }
    }
    es = ek;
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

  // The last block is filled up with finite values (the untrimmed table has
  // its zeros already) for the sums to mask.
  const int n4 = (n + 3) & ~3;
  for (int c = n; c < n4; ++c) {
    xs[c] = y0;
    if (keep) s->w[c] = 0;
  }
  const double c2 = t.inv_sigma * t.inv_sigma * (0.5 * log2e);
  const __m256d c2v = _mm256_set1_pd(c2);
  const __m256d f = _mm256_set1_pd(t.weight_max * t.inv_s2);
  double y = y0;
  double prev = 0;
  for (int steps = 1;; ++steps) {
    const Sums a = narrow_at(y, lo, hi, c2, t.exponent_max) ? sums<true>(xs, es, n, y, c2v)
                                                            : sums<false>(xs, es, n, y, c2v);
    __m256d v1, v2;
    derivatives(a, f, &v1, &v2);
    const double d1 = hsum(v1);
    const double d2 = hsum(v2);
    if (newton_step<1>(&d1, &d2, t.sigma, t.tol, steps, &prev, &y)) {
      *steps_out = steps;
      return y;
    }
  }
}

// Four neighbouring pixels of one row, one per lane: cell (m, g) of pixel
// k + i is padded cell (j + m, k + i + g), so one load serves all four, and
// the exponent is the same for all. The four searches run side by side until
// the last has stopped; a finished lane's y no longer moves. Only for
// untrimmed windows of an image that is all_safe.
template <bool narrow>
ZAVOK_TARGET_AVX2_FMA
inline Sums sums4(const PaddedImage& padded, int j, int k, const double* exponent,
                  int rows, int cols, const double* y, __m256d c2) {
  const __m256d yv = _mm256_loadu_pd(y);
  Sums a = zero_sums(), b = zero_sums();
  for (int m = 0; m < rows; ++m) {
    const double* row = padded.row(j, k, m);
    const double* erow = exponent + static_cast<std::size_t>(m) * cols;
    int g = 0;
    if (narrow)
      for (; g + 2 <= cols; g += 2)
        accumulate2(_mm256_sub_pd(_mm256_loadu_pd(row + g), yv), _mm256_broadcast_sd(erow + g),
                    _mm256_sub_pd(_mm256_loadu_pd(row + g + 1), yv),
                    _mm256_broadcast_sd(erow + g + 1), c2, &a, &b);
    for (; g < cols; ++g)
      accumulate<narrow>(_mm256_sub_pd(_mm256_loadu_pd(row + g), yv),
                         _mm256_broadcast_sd(erow + g), c2, &a, yv);
  }
  add_sums(&a, b);
  return a;
}

ZAVOK_TARGET_AVX2_FMA void mode4_avx2(const PaddedImage& padded, const Geometry& geo,
                                      const CallTables& t, int j, int k, const double* y0,
                                      double* y_out, int* steps_out) {
  const int rows = geo.side_rows, cols = geo.side_cols;
  const double* exponent = t.exponent.data();
  const double c2 = t.inv_sigma * t.inv_sigma * (0.5 * log2e);
  const __m256d c2v = _mm256_set1_pd(c2);
  const __m256d f = _mm256_set1_pd(t.weight_max * t.inv_s2);
  double y[4] = {y0[0], y0[1], y0[2], y0[3]};
  double prev[4] = {0, 0, 0, 0};
  bool done[4] = {false, false, false, false};
  int left = 4;
  for (int steps = 1;; ++steps) {
    bool narrow = true;
    for (int i = 0; i < 4; ++i)
      narrow = narrow && narrow_at(y[i], t.lo, t.hi, c2, t.exponent_max);
    const Sums a = narrow ? sums4<true>(padded, j, k, exponent, rows, cols, y, c2v)
                          : sums4<false>(padded, j, k, exponent, rows, cols, y, c2v);
    __m256d v1, v2;
    derivatives(a, f, &v1, &v2);
    alignas(32) double d1[4], d2[4];
    _mm256_store_pd(d1, v1);
    _mm256_store_pd(d2, v2);
    for (int i = 0; i < 4; ++i) {
      if (done[i]) continue;
      if (newton_step<1>(&d1[i], &d2[i], t.sigma, t.tol, steps, &prev[i], &y[i])) {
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
      map4<exp_neg_form<false>>(in, out, n);
    else if (variant == 2)
      map4<exp_neg_form<true>>(in, out, n);
    else if (variant == 3)
      map4<avx2::exp2_neg_narrow>(in, out, n);
    else
      map4<exp4>(in, out, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = variant == 3 ? std::exp2(-in[i]) : std::exp(in[i]);
}

#else  // no AVX2 on this architecture: the exact search stands in

double mode_vector(const PaddedImage& padded, const Geometry& geo, const CallTables& t,
                   int j, int k, double y0, const int* keep, Scratch* s, int* steps,
                   int* cells) {
  return mode_exact(padded, geo, t, j, k, y0, keep, s, steps, cells);
}

void mode_vector4(const PaddedImage&, const Geometry&, const CallTables&, int, int,
                  const double*, double*, int*) {}

void exp_vector(const double* in, double* out, std::size_t n, int variant) {
  for (std::size_t i = 0; i < n; ++i) out[i] = variant == 3 ? std::exp2(-in[i]) : std::exp(in[i]);
}

#endif

}  // namespace kernel
}  // namespace zavok
