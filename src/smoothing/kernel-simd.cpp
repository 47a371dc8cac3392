// The vectorised search: four window cells at a time in AVX2 registers, with
// an exp of our own and the sums gathered in fused multiply-adds, so that
// its results equal the exact search's only up to rounding. Compiled for a
// baseline CPU; the AVX2 and FMA code is confined to functions marked with
// target attributes and runs only where the processor reports both.
#include "smoothing/kernels.h"

#include <cmath>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZAVOK_HAVE_AVX2 1
#include <immintrin.h>
#else
#define ZAVOK_HAVE_AVX2 0
#endif

namespace zavok {

namespace kernel {

void check_range(const double* image, std::size_t n, int threads, CallTables* t) {
  bool finite = true;
  double lo = n > 0 ? image[0] : 0, hi = lo;
  const long long count = static_cast<long long>(n);
#ifdef _OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1 && n > 65536)
#endif
  {
    bool f = true;
    double l = lo, h = hi;
#ifdef _OPENMP
#pragma omp for schedule(static) nowait
#endif
    for (long long i = 0; i < count; ++i) {
      const double x = image[i];
      f = f && std::isfinite(x);
      l = x < l ? x : l;
      h = x > h ? x : h;
    }
#ifdef _OPENMP
#pragma omp critical(zavok_check_range)
#endif
    {
      finite = finite && f;
      lo = l < lo ? l : lo;
      hi = h > hi ? h : hi;
    }
  }
  const double reach = max_steps * std::fabs(t->sigma);
  t->all_safe = finite && hi - lo + reach <= t->dlim;
  t->lo = lo;
  t->hi = hi;
}

}  // namespace kernel

#if ZAVOK_HAVE_AVX2

namespace {

#define ZAVOK_AVX2 __attribute__((target("avx2,fma")))

// exp for four lanes: t = n ln2 + r with |r| <= ln2 / 2 (a little more at
// the ends), e^r by its Taylor series to degree 13 (truncation below 1e-17
// relative), evaluated in Estrin's scheme to keep the dependency chains
// short, then scaled by 2^n applied as two factors 2^(n/2) and 2^(n - n/2):
// subnormal results are rounded once and arguments from -746 to 710 need no
// special path. Beyond them the clamped argument gives 0 and +Inf.

// 1.5 * 2^52: adding it rounds to an integer n held in the low bits, as
// 2^51 + n.
#define ZAVOK_SHIFTER 6755399441055744.0
// ln 2 split so that n * ln2_hi is exact for |n| < 2^11.
#define ZAVOK_LN2_HI 6.93147180369123816490e-01
#define ZAVOK_LN2_LO 1.90821492927058770002e-10

// e^r for the reduced argument.
ZAVOK_AVX2 inline __m256d exp_reduced(__m256d r) {
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d r4 = _mm256_mul_pd(r2, r2);
  // c2 + c3 r + ... + c13 r^11, with ck = 1/k!.
  const __m256d p23 = _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 6), r, _mm256_set1_pd(0.5));
  const __m256d p45 = _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 120), r, _mm256_set1_pd(1.0 / 24));
  const __m256d p67 =
      _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 5040), r, _mm256_set1_pd(1.0 / 720));
  const __m256d p89 =
      _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 362880), r, _mm256_set1_pd(1.0 / 40320));
  const __m256d p1011 =
      _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 39916800), r, _mm256_set1_pd(1.0 / 3628800));
  const __m256d p1213 =
      _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 6227020800), r, _mm256_set1_pd(1.0 / 479001600));
  const __m256d q2 = _mm256_fmadd_pd(p45, r2, p23);
  const __m256d q6 = _mm256_fmadd_pd(p89, r2, p67);
  const __m256d q10 = _mm256_fmadd_pd(p1213, r2, p1011);
  const __m256d poly = _mm256_fmadd_pd(_mm256_fmadd_pd(q10, r4, q6), r4, q2);
  // 1 + r + r^2 poly with 1 + r split exactly into head and tail (|r| < 1),
  // so that the last addition is the only rounding of full weight.
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d head = _mm256_add_pd(one, r);
  const __m256d tail = _mm256_add_pd(_mm256_sub_pd(one, head), r);
  return _mm256_add_pd(head, _mm256_fmadd_pd(r2, poly, tail));
}

// 2^(n/2) and 2^(n - n/2) from the shifted n. 2^51 + n is positive, so a
// logical shift halves it to 2^50 + floor(n/2); shifted up by 52 only the
// exponent field's worth of n is left.
ZAVOK_AVX2 inline void scale_factors(__m256d kd, __m256d* f1, __m256d* f2) {
  const __m256i bits = _mm256_castpd_si256(kd);
  const __m256i half = _mm256_slli_epi64(_mm256_srli_epi64(bits, 1), 52);
  const __m256i rest = _mm256_sub_epi64(_mm256_slli_epi64(bits, 52), half);
  const __m256i exp_one = _mm256_set1_epi64x(1023ll << 52);
  *f1 = _mm256_castsi256_pd(_mm256_add_epi64(half, exp_one));
  *f2 = _mm256_castsi256_pd(_mm256_add_epi64(rest, exp_one));
}

// e^t, NaN passed through.
ZAVOK_AVX2 inline __m256d exp4(__m256d t) {
  // max/min return their second operand for a NaN: the clamp keeps the
  // arithmetic on numbers, the blend at the end restores the NaN.
  const __m256d tc =
      _mm256_min_pd(_mm256_max_pd(t, _mm256_set1_pd(-746.0)), _mm256_set1_pd(710.0));
  const __m256d shifter = _mm256_set1_pd(ZAVOK_SHIFTER);
  const __m256d kd = _mm256_fmadd_pd(tc, _mm256_set1_pd(1.4426950408889634), shifter);
  const __m256d n = _mm256_sub_pd(kd, shifter);
  __m256d r = _mm256_fnmadd_pd(n, _mm256_set1_pd(ZAVOK_LN2_HI), tc);
  r = _mm256_fnmadd_pd(n, _mm256_set1_pd(ZAVOK_LN2_LO), r);
  __m256d f1, f2;
  scale_factors(kd, &f1, &f2);
  const __m256d e = _mm256_mul_pd(_mm256_mul_pd(exp_reduced(r), f1), f2);
  return _mm256_blendv_pd(e, t, _mm256_cmp_pd(t, t, _CMP_UNORD_Q));
}

// e^-s times w, for s >= 0 or +Inf (never NaN) and w finite, as the window
// sums need it: the same steps as exp4() with the sign folded into the
// reduction, and w applied to the second scale factor off the critical path
// (exact but where that product is subnormal).
ZAVOK_AVX2 inline __m256d exp_neg_times(__m256d s, __m256d w) {
  const __m256d sc = _mm256_min_pd(s, _mm256_set1_pd(746.0));
  const __m256d shifter = _mm256_set1_pd(ZAVOK_SHIFTER);
  const __m256d kd = _mm256_fnmadd_pd(sc, _mm256_set1_pd(1.4426950408889634), shifter);
  const __m256d n = _mm256_sub_pd(kd, shifter);
  // r = -s - n ln2.
  const __m256d r1 = _mm256_fmadd_pd(n, _mm256_set1_pd(ZAVOK_LN2_HI), sc);
  const __m256d r = _mm256_fnmsub_pd(n, _mm256_set1_pd(ZAVOK_LN2_LO), r1);
  __m256d f1, f2;
  scale_factors(kd, &f1, &f2);
  return _mm256_mul_pd(_mm256_mul_pd(exp_reduced(r), f1), _mm256_mul_pd(f2, w));
}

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

// exp_neg_times() where every s <= 708: 2^n is a normal number, built in
// one factor, and no clamp is needed.
ZAVOK_AVX2 inline __m256d exp_neg_times_narrow(__m256d s, __m256d w) {
  const __m256d shifter = _mm256_set1_pd(ZAVOK_SHIFTER);
  const __m256d kd = _mm256_fnmadd_pd(s, _mm256_set1_pd(1.4426950408889634), shifter);
  const __m256d n = _mm256_sub_pd(kd, shifter);
  const __m256d r1 = _mm256_fmadd_pd(n, _mm256_set1_pd(ZAVOK_LN2_HI), s);
  const __m256d r = _mm256_fnmsub_pd(n, _mm256_set1_pd(ZAVOK_LN2_LO), r1);
  const __m256i bits = _mm256_add_epi64(_mm256_slli_epi64(_mm256_castpd_si256(kd), 52),
                                        _mm256_set1_epi64x(1023ll << 52));
  return _mm256_mul_pd(exp_reduced(r), _mm256_mul_pd(_mm256_castsi256_pd(bits), w));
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

// Sums over the cells xs[0 .. n4-1] with weights ws (n4 a multiple of 4):
// with u = (x - y) / (sigma sqrt 2), the kernel is e^(-u^2) w and the
// bracket's part 2 u^2 - 1.
template <bool narrow>
ZAVOK_AVX2 inline void sums(const double* xs, const double* ws, int n4, double y,
                            __m256d scale, __m256d* s1, __m256d* s2) {
  const __m256d yv = _mm256_set1_pd(y);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d two = _mm256_set1_pd(2.0);
  __m256d a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd();
  for (int c = 0; c < n4; c += 4) {
    const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(xs + c), yv);
    const __m256d u = _mm256_mul_pd(d, scale);
    const __m256d uu = _mm256_mul_pd(u, u);
    const __m256d kern = kernel4<narrow>(uu, _mm256_loadu_pd(ws + c));
    a1 = _mm256_fmadd_pd(kern, d, a1);
    a2 = _mm256_fmadd_pd(kern, _mm256_fmsub_pd(two, uu, one), a2);
  }
  *s1 = a1;
  *s2 = a2;
}

ZAVOK_AVX2 double mode_avx2(const PaddedImage& padded, const Geometry& geo,
                            const kernel::CallTables& t, int j, int k, double y0,
                            const int* keep, kernel::Scratch* s, int* steps_out,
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
      const double* row =
          padded.cells.data() + (static_cast<std::size_t>(j) + m) * padded.cols + k;
      std::memcpy(xs + n, row, side * sizeof(double));
      n += static_cast<int>(side);
    }
  } else {
    double* wk = s->w;
    for (int m = 0; m <= span; ++m) {
      const double* row =
          padded.cells.data() + (static_cast<std::size_t>(j) + m) * padded.cols + k;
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
      return kernel::mode_exact(padded, geo, t, j, k, y0, keep, s, steps_out, cells_out);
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
    if (kernel::newton_step(d1, d2, t.sigma, steps, &prev, &y)) {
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
ZAVOK_AVX2 inline void sums4(const double* base, std::size_t cols, const double* weight,
                             std::size_t side, const double* y, __m256d scale, __m256d* s1,
                             __m256d* s2) {
  const __m256d yv = _mm256_loadu_pd(y);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d two = _mm256_set1_pd(2.0);
  __m256d a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd();
  for (std::size_t m = 0; m < side; ++m) {
    const double* row = base + m * cols;
    const double* wrow = weight + m * side;
    for (std::size_t g = 0; g < side; ++g) {
      const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(row + g), yv);
      const __m256d u = _mm256_mul_pd(d, scale);
      const __m256d uu = _mm256_mul_pd(u, u);
      const __m256d kern = kernel4<narrow>(uu, _mm256_broadcast_sd(wrow + g));
      a1 = _mm256_fmadd_pd(kern, d, a1);
      a2 = _mm256_fmadd_pd(kern, _mm256_fmsub_pd(two, uu, one), a2);
    }
  }
  *s1 = a1;
  *s2 = a2;
}

ZAVOK_AVX2 void mode4_avx2(const PaddedImage& padded, const Geometry& geo,
                           const kernel::CallTables& t, int j, int k, const double* y0,
                           double* y_out, int* steps_out) {
  const std::size_t side = static_cast<std::size_t>(geo.side);
  const double* base = padded.cells.data() + static_cast<std::size_t>(j) * padded.cols + k;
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
      sums4<true>(base, padded.cols, weight, side, y, scale, &a1, &a2);
    else
      sums4<false>(base, padded.cols, weight, side, y, scale, &a1, &a2);
    alignas(32) double d1[4], d2[4];
    _mm256_store_pd(d1, _mm256_mul_pd(a1, inv_s2));
    _mm256_store_pd(d2, _mm256_mul_pd(a2, inv_s2));
    for (int i = 0; i < 4; ++i) {
      if (done[i]) continue;
      if (kernel::newton_step(d1[i], d2[i], t.sigma, steps, &prev[i], &y[i])) {
        done[i] = true;
        steps_out[i] = steps;
        --left;
      }
    }
    if (left == 0) break;
  }
  for (int i = 0; i < 4; ++i) y_out[i] = y[i];
}

bool cpu_has_avx2_fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

}  // namespace

bool vector_kernel_available() noexcept {
  static const bool yes = cpu_has_avx2_fma();
  return yes;
}

namespace kernel {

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

}  // namespace kernel

#else  // no AVX2 on this architecture: the exact search stands in

bool vector_kernel_available() noexcept { return false; }

namespace kernel {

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

}  // namespace kernel

#endif

}  // namespace zavok
