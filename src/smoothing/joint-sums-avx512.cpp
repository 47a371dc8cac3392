// The exact sums of the colour search eight cells at a time, for processors
// with AVX-512. A step's cost is its divisions (three channels: ten per
// cell, against four in the grey search), and on processors whose divider
// takes a 512-bit vector as fast as a 256-bit one, eight lanes halve it.
// The operations are the AVX2 form's (joint-sums-avx2.cpp), each rounded
// on its own: no FMA is asked for, and contraction is pinned off for any
// the target brings. Each term's sum adds the cells one at a time in window
// order, four terms to a 256-bit accumulator, cells i .. i + 3 of a block
// before i + 4 .. i + 7. The last block's lanes past n are neither loaded
// nor stored, as the scratch ends with the cells' whole blocks of four.
#include "round-as-written.h"

#include "smoothing/joint-sums.h"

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

// The lower and the upper four lanes. Through the zero-masking forms: the
// plain ones fill their unused source with an undefined value that GCC
// warns about.
ZAVOK_TARGET_AVX512 inline __m256d lower(__m512d v) {
  return _mm512_maskz_extractf64x4_pd(0xFF, v, 0);
}
ZAVOK_TARGET_AVX512 inline __m256d upper(__m512d v) {
  return _mm512_maskz_extractf64x4_pd(0xFF, v, 1);
}

template <int C>
ZAVOK_TARGET_AVX512 void sums(const Tables& t, const Gathered& s, int n, const double* y,
                              double* g, double* H) {
  // The arrays in locals: the intrinsics' stores may alias anything.
  const std::size_t cap = s.cap;
  const double* const xs = s.x;
  double* const ds = s.d;
  double* const zs = s.z;
  double* const es = s.e;
  const double* const as = s.a;
  const double* const bs = s.b;
  const __m512d sigma = _mm512_set1_pd(t.sigma);
  const __m512d half = _mm512_set1_pd(-0.5);
  __m512d yv[C];
#pragma GCC unroll 4
  for (int c = 0; c < C; ++c) yv[c] = _mm512_set1_pd(y[c]);
  for (int i = 0; i < n; i += 8) {
    const __mmask8 m = n - i >= 8 ? 0xFF : static_cast<__mmask8>((1u << (n - i)) - 1);
    __m512d q = _mm512_setzero_pd();
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      const __m512d dc = _mm512_sub_pd(_mm512_maskz_loadu_pd(m, xs + c * cap + i), yv[c]);
      const __m512d zc = _mm512_div_pd(dc, sigma);
      _mm512_mask_storeu_pd(ds + c * cap + i, m, dc);
      _mm512_mask_storeu_pd(zs + c * cap + i, m, zc);
      const __m512d zz = _mm512_mul_pd(zc, zc);
      q = c == 0 ? zz : _mm512_add_pd(q, zz);
    }
    _mm512_mask_storeu_pd(es + i, m, _mm512_mul_pd(half, q));
  }
  kernel::libm_exp(es, es, static_cast<std::size_t>(n));

  // Terms per channel c: the gradient, then H_cr for r < c, then H_cc; in
  // groups of four, the last one filled up with zeros.
  constexpr int terms = C + C * (C + 1) / 2;
  constexpr int groups = (terms + 3) / 4;
  const __m512d denom = _mm512_set1_pd(t.denom), s2 = _mm512_set1_pd(t.s2);
  const __m512d s4 = _mm512_set1_pd(t.s4), inv_s2 = _mm512_set1_pd(t.inv_s2);
  __m256d acc[groups];
#pragma GCC unroll 4
  for (int k = 0; k < groups; ++k) acc[k] = _mm256_setzero_pd();
  for (int i = 0; i < n; i += 8) {
    const __mmask8 m = n - i >= 8 ? 0xFF : static_cast<__mmask8>((1u << (n - i)) - 1);
    const __m512d kern = _mm512_mul_pd(
        _mm512_mul_pd(_mm512_div_pd(_mm512_maskz_loadu_pd(m, es + i), denom),
                      _mm512_maskz_loadu_pd(m, as + i)),
        _mm512_maskz_loadu_pd(m, bs + i));
    __m512d dc[C], zc[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      dc[c] = _mm512_maskz_loadu_pd(m, ds + c * cap + i);
      zc[c] = _mm512_maskz_loadu_pd(m, zs + c * cap + i);
    }
    __m512d p[4 * groups];
    int w = 0;
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      p[w++] = _mm512_div_pd(_mm512_mul_pd(kern, dc[c]), s2);
#pragma GCC unroll 4
      for (int r = 0; r < c; ++r)
        p[w++] = _mm512_mul_pd(kern, _mm512_mul_pd(_mm512_mul_pd(zc[c], zc[r]), inv_s2));
      p[w++] = _mm512_mul_pd(kern,
                             _mm512_sub_pd(_mm512_div_pd(_mm512_mul_pd(dc[c], dc[c]), s4), inv_s2));
    }
#pragma GCC unroll 4
    for (; w < 4 * groups; ++w) p[w] = _mm512_setzero_pd();
    const int lanes = n - i < 8 ? n - i : 8;
#pragma GCC unroll 4
    for (int k = 0; k < groups; ++k)
      acc[k] = add_transposed(acc[k], lower(p[4 * k]),
                              lower(p[4 * k + 1]),
                              lower(p[4 * k + 2]),
                              lower(p[4 * k + 3]), lanes < 4 ? lanes : 4);
    if (lanes > 4) {
#pragma GCC unroll 4
      for (int k = 0; k < groups; ++k)
        acc[k] = add_transposed(acc[k], upper(p[4 * k]),
                                upper(p[4 * k + 1]),
                                upper(p[4 * k + 2]),
                                upper(p[4 * k + 3]), lanes - 4);
    }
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

SumsFn sums_avx512(int channels) {
  if (!cpu_features().avx512f) return nullptr;
  switch (channels) {
    case 1: return sums<1>;
    case 2: return sums<2>;
    case 3: return sums<3>;
    default: return sums<4>;
  }
}

#else

SumsFn sums_avx512(int) { return nullptr; }

#endif

}  // namespace joint
}  // namespace zavok
