// The AVX2 form of the colour search's window sums: the scalar form's
// operations four cells at a time, each product, quotient and difference
// rounded on its own (AVX2 without FMA enabled, so nothing is contracted).
// Every term's sum still adds one cell at a time in window order, as the
// scalar form does, but four terms advance together: the four cells' terms
// are transposed so that each lane of an accumulator holds one term, and
// the lanes of one add are four independent chains. Added one value at a
// time through memory, the sums took most of a step's time for three
// channels. Lanes past n run on filler and are never added.
#include "round-as-written.h"

#include "smoothing/joint-sums.h"

#include <cmath>

#include "smoothing/cpu.h"
#include "smoothing/libm-exp.h"

#if ZAVOK_X86_AVX2
#include <immintrin.h>

#include "smoothing/joint-sums-lanes.h"
#endif

namespace zavok {
namespace joint {

#if ZAVOK_X86_AVX2

namespace {

template <int C>
ZAVOK_TARGET_AVX2 void sums(const Tables& t, const Gathered& s, int n, const double* y, double* g,
                            double* H) {
  // The arrays in locals: the intrinsics' stores may alias anything, s
  // included, which would reload every pointer after every store.
  const std::size_t cap = s.cap;
  const double* const xs = s.x;
  double* const ds = s.d;
  double* const zs = s.z;
  double* const es = s.e;
  const double* const as = s.a;
  const double* const bs = s.b;
  const __m256d sigma = _mm256_set1_pd(t.sigma);
  const __m256d half = _mm256_set1_pd(-0.5);
  __m256d yv[C];
#pragma GCC unroll 4
  for (int c = 0; c < C; ++c) yv[c] = _mm256_set1_pd(y[c]);
  for (int i = 0; i < n; i += 4) {
    __m256d q = _mm256_setzero_pd();
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      const __m256d dc = _mm256_sub_pd(_mm256_loadu_pd(xs + c * cap + i), yv[c]);
      const __m256d zc = _mm256_div_pd(dc, sigma);
      _mm256_storeu_pd(ds + c * cap + i, dc);
      _mm256_storeu_pd(zs + c * cap + i, zc);
      const __m256d zz = _mm256_mul_pd(zc, zc);
      q = c == 0 ? zz : _mm256_add_pd(q, zz);
    }
    _mm256_storeu_pd(es + i, _mm256_mul_pd(half, q));
  }
  kernel::libm_exp(es, es, static_cast<std::size_t>(n));

  // Terms per channel c: the gradient, then H_cr for r < c, then H_cc; in
  // groups of four, the last one filled up with zeros.
  constexpr int terms = C + C * (C + 1) / 2;
  constexpr int groups = (terms + 3) / 4;
  const __m256d denom = _mm256_set1_pd(t.denom), s2 = _mm256_set1_pd(t.s2);
  const __m256d s4 = _mm256_set1_pd(t.s4), inv_s2 = _mm256_set1_pd(t.inv_s2);
  __m256d acc[groups];
#pragma GCC unroll 4
  for (int k = 0; k < groups; ++k) acc[k] = _mm256_setzero_pd();
  for (int i = 0; i < n; i += 4) {
    const __m256d kern = _mm256_mul_pd(
        _mm256_mul_pd(_mm256_div_pd(_mm256_loadu_pd(es + i), denom), _mm256_loadu_pd(as + i)),
        _mm256_loadu_pd(bs + i));
    __m256d p[4 * groups];
    __m256d dc[C], zc[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      dc[c] = _mm256_loadu_pd(ds + c * cap + i);
      zc[c] = _mm256_loadu_pd(zs + c * cap + i);
    }
    int w = 0;
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      p[w++] = _mm256_div_pd(_mm256_mul_pd(kern, dc[c]), s2);
#pragma GCC unroll 4
      for (int r = 0; r < c; ++r)
        p[w++] = _mm256_mul_pd(kern, _mm256_mul_pd(_mm256_mul_pd(zc[c], zc[r]), inv_s2));
      p[w++] = _mm256_mul_pd(kern,
                             _mm256_sub_pd(_mm256_div_pd(_mm256_mul_pd(dc[c], dc[c]), s4), inv_s2));
    }
#pragma GCC unroll 4
    for (; w < 4 * groups; ++w) p[w] = _mm256_setzero_pd();
    const int lanes = n - i < 4 ? n - i : 4;
#pragma GCC unroll 4
    for (int k = 0; k < groups; ++k)
      acc[k] = add_transposed(acc[k], p[4 * k], p[4 * k + 1], p[4 * k + 2], p[4 * k + 3], lanes);
  }
  alignas(32) double sum[4 * groups];
#pragma GCC unroll 4
  for (int k = 0; k < groups; ++k) _mm256_store_pd(sum + 4 * k, acc[k]);
  int w = 0;
  for (int c = 0; c < C; ++c) {
    g[c] = sum[w++];
    for (int r = 0; r < c; ++r) H[c * C + r] = H[r * C + c] = sum[w++];
    H[c * C + c] = sum[w++];
  }
}

}  // namespace

SumsFn sums_avx2(int channels) {
  switch (channels) {
    case 1: return sums<1>;
    case 2: return sums<2>;
    case 3: return sums<3>;
    default: return sums<4>;
  }
}

SumsFn sums_exact_simd(int channels) {
  const SumsFn wide = sums_avx512(channels);
  return wide ? wide : sums_avx2(channels);
}

#else

SumsFn sums_avx2(int) { return nullptr; }
SumsFn sums_exact_simd(int) { return nullptr; }

#endif

}  // namespace joint
}  // namespace zavok
