// The AVX2 form of the colour search's window sums: the scalar form's
// operations four cells at a time, each product, quotient and difference
// rounded on its own (AVX2 without FMA enabled, so nothing is contracted),
// the additions scalar and in window order. Lanes past n run on filler and
// are never added.
#include "round-as-written.h"

#include "smoothing/joint-sums.h"

#include <cmath>

#include "smoothing/cpu.h"
#include "smoothing/libm-exp.h"

#if ZAVOK_X86_AVX2
#include <immintrin.h>
#endif

namespace zavok {
namespace joint {

#if ZAVOK_X86_AVX2

namespace {


template <int C>
ZAVOK_TARGET_AVX2 void sums(const Tables& t, const Scratch& s, int n, const double* y, double* g,
                          double* H) {
  const std::size_t cap = s.cap;
  const __m256d sigma = _mm256_set1_pd(t.sigma);
  const __m256d half = _mm256_set1_pd(-0.5);
  __m256d yv[C];
  for (int c = 0; c < C; ++c) yv[c] = _mm256_set1_pd(y[c]);
  for (int i = 0; i < n; i += 4) {
    __m256d q = _mm256_setzero_pd();
    for (int c = 0; c < C; ++c) {
      const __m256d dc = _mm256_sub_pd(_mm256_loadu_pd(s.x + c * cap + i), yv[c]);
      const __m256d zc = _mm256_div_pd(dc, sigma);
      _mm256_storeu_pd(s.d + c * cap + i, dc);
      _mm256_storeu_pd(s.z + c * cap + i, zc);
      const __m256d zz = _mm256_mul_pd(zc, zc);
      q = c == 0 ? zz : _mm256_add_pd(q, zz);
    }
    _mm256_storeu_pd(s.e + i, _mm256_mul_pd(half, q));
  }
  kernel::libm_exp(s.e, s.e, static_cast<std::size_t>(n));

  constexpr int terms = C + C * (C + 1) / 2;
  const __m256d denom = _mm256_set1_pd(t.denom), s2 = _mm256_set1_pd(t.s2);
  const __m256d s4 = _mm256_set1_pd(t.s4), inv_s2 = _mm256_set1_pd(t.inv_s2);
  double acc[terms] = {};
  alignas(32) double p[terms][4];
  for (int i = 0; i < n; i += 4) {
    const __m256d kern = _mm256_mul_pd(
        _mm256_mul_pd(_mm256_div_pd(_mm256_loadu_pd(s.e + i), denom), _mm256_loadu_pd(s.a + i)),
        _mm256_loadu_pd(s.b + i));
    int w = 0;
    for (int c = 0; c < C; ++c) {
      const __m256d dc = _mm256_loadu_pd(s.d + c * cap + i);
      const __m256d zc = _mm256_loadu_pd(s.z + c * cap + i);
      _mm256_store_pd(p[w++], _mm256_div_pd(_mm256_mul_pd(kern, dc), s2));
      for (int r = 0; r < c; ++r) {
        const __m256d zr = _mm256_loadu_pd(s.z + r * cap + i);
        _mm256_store_pd(p[w++], _mm256_mul_pd(kern, _mm256_mul_pd(_mm256_mul_pd(zc, zr), inv_s2)));
      }
      _mm256_store_pd(p[w++], _mm256_mul_pd(
                                  kern, _mm256_sub_pd(_mm256_div_pd(_mm256_mul_pd(dc, dc), s4), inv_s2)));
    }
    const int lanes = n - i < 4 ? n - i : 4;
    for (int l = 0; l < lanes; ++l)
      for (int v = 0; v < terms; ++v) acc[v] += p[v][l];
  }
  // Terms per channel c: the gradient, then H_cr for r < c, then H_cc.
  int w = 0;
  for (int c = 0; c < C; ++c) {
    g[c] = acc[w++];
    for (int r = 0; r < c; ++r) H[c * C + r] = H[r * C + c] = acc[w++];
    H[c * C + c] = acc[w++];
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

#else

SumsFn sums_avx2(int) { return nullptr; }

#endif

}  // namespace joint
}  // namespace zavok
