// The second pass of the vectorised colour sums, shared by their four- and
// eight-lane forms: the terms of every cell from its stored kernel k and
// scaled differences z, four partial sums per term by cell index modulo
// four, added in one order, so that both forms give the same bits.
#ifndef ZAVOK_SMOOTHING_JOINT_VECTOR_TERMS_H
#define ZAVOK_SMOOTHING_JOINT_VECTOR_TERMS_H

#include "smoothing/cpu.h"
#include "smoothing/joint-sums.h"

#if ZAVOK_X86_AVX2
#include <immintrin.h>

#include <cstddef>

namespace zavok {
namespace joint {

// g (C) and H (C x C) from ks[0 .. n) and zs[c * cap + 0 .. n), both read in
// whole blocks of four (the lanes past n hold zeros).
template <int C>
ZAVOK_TARGET_AVX2_FMA inline void add_terms(const Tables& t, const double* ks, const double* zs,
                                            std::size_t cap, int n, double* g, double* H) {
  constexpr int terms = C + C * (C + 1) / 2;
  __m256d acc[terms];
#pragma GCC unroll 16
  for (int v = 0; v < terms; ++v) acc[v] = _mm256_setzero_pd();
  const __m256d sigma = _mm256_set1_pd(t.sigma);
  for (int i = 0; i < n; i += 4) {
    const __m256d k = _mm256_loadu_pd(ks + i);
    __m256d z[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) z[c] = _mm256_loadu_pd(zs + c * cap + i);
    int v = 0;
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      const __m256d kz = _mm256_mul_pd(k, z[c]);
      acc[v] = _mm256_fmadd_pd(kz, sigma, acc[v]);
      ++v;
#pragma GCC unroll 4
      for (int r = 0; r < c; ++r, ++v) acc[v] = _mm256_fmadd_pd(kz, z[r], acc[v]);
      acc[v] = _mm256_add_pd(acc[v], _mm256_fmsub_pd(kz, z[c], k));
      ++v;
    }
  }
  alignas(32) double lanes[4];
  int v = 0;
  for (int c = 0; c < C; ++c) {
    for (int r = -1; r <= c; ++r, ++v) {
      _mm256_store_pd(lanes, acc[v]);
      const double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
      if (r < 0) {
        g[c] = sum;
      } else {
        H[c * C + r] = H[r * C + c] = sum;
      }
    }
  }
}

}  // namespace joint
}  // namespace zavok

#endif

#endif
