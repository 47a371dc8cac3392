// What the four- and eight-lane forms of the colour sums share, so that
// both add their terms in one order and give the same bits: the exact
// sums' transposed accumulation, the lane types the sums are written over,
// and the vectorised sums' second pass.
#ifndef ZAVOK_SMOOTHING_JOINT_SUMS_LANES_H
#define ZAVOK_SMOOTHING_JOINT_SUMS_LANES_H

#include "smoothing/cpu.h"
#include "smoothing/joint-sums.h"

#if ZAVOK_X86_AVX2
#include <immintrin.h>

#include <cstddef>

namespace zavok {
namespace joint {

// Adds the cells of four term vectors (lane l: cell l) into acc, whose lane
// v is the running sum of term v: cell 0's four terms first, then cell 1's,
// and so on up to lanes cells.
ZAVOK_TARGET_AVX2 inline __m256d add_transposed(__m256d acc, __m256d a, __m256d b, __m256d c,
                                                __m256d d, int lanes) {
  const __m256d t0 = _mm256_unpacklo_pd(a, b);  // a0 b0 a2 b2
  const __m256d t1 = _mm256_unpackhi_pd(a, b);  // a1 b1 a3 b3
  const __m256d t2 = _mm256_unpacklo_pd(c, d);
  const __m256d t3 = _mm256_unpackhi_pd(c, d);
  acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t0, t2, 0x20));
  if (lanes > 1) acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t1, t3, 0x20));
  if (lanes > 2) acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t0, t2, 0x31));
  if (lanes > 3) acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t1, t3, 0x31));
  return acc;
}

// The lane types the colour sums are written over (joint-sums-exact.h,
// joint-vector-lanes.h): every operation rounded on its own, each its one
// instruction. Four lanes load and store whole blocks of four cells (the
// scratch holds them) whatever the mask; eight lanes touch no lane past
// their mask, as the scratch ends with the cells' whole blocks of four.
struct Lanes4 {
  using reg = __m256d;
  static constexpr int width = 4;
  static int mask_of(int) { return 0; }
  template <class Mask>
  ZAVOK_TARGET_AVX2 static reg load(Mask, const double* p) {
    return _mm256_loadu_pd(p);
  }
  template <class Mask>
  ZAVOK_TARGET_AVX2 static void store(double* p, Mask, reg v) {
    _mm256_storeu_pd(p, v);
  }
  ZAVOK_TARGET_AVX2 static reg set1(double v) { return _mm256_set1_pd(v); }
  ZAVOK_TARGET_AVX2 static reg zero() { return _mm256_setzero_pd(); }
  ZAVOK_TARGET_AVX2 static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
  ZAVOK_TARGET_AVX2 static reg sub(reg a, reg b) { return _mm256_sub_pd(a, b); }
  ZAVOK_TARGET_AVX2 static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
  ZAVOK_TARGET_AVX2 static reg div(reg a, reg b) { return _mm256_div_pd(a, b); }
  // Adds the cells 0 .. lanes - 1 of four term vectors into acc.
  ZAVOK_TARGET_AVX2 static __m256d add_cells(__m256d acc, const reg* p, int lanes) {
    return add_transposed(acc, p[0], p[1], p[2], p[3], lanes);
  }
};

struct Lanes8 {
  using reg = __m512d;
  static constexpr int width = 8;
  static __mmask8 mask_of(int left) {
    return left >= 8 ? 0xFF : static_cast<__mmask8>((1u << left) - 1);
  }
  ZAVOK_TARGET_AVX512 static reg load(__mmask8 m, const double* p) {
    return _mm512_maskz_loadu_pd(m, p);
  }
  ZAVOK_TARGET_AVX512 static void store(double* p, __mmask8 m, reg v) {
    _mm512_mask_storeu_pd(p, m, v);
  }
  ZAVOK_TARGET_AVX512 static reg set1(double v) { return _mm512_set1_pd(v); }
  ZAVOK_TARGET_AVX512 static reg zero() { return _mm512_setzero_pd(); }
  ZAVOK_TARGET_AVX512 static reg add(reg a, reg b) { return _mm512_add_pd(a, b); }
  ZAVOK_TARGET_AVX512 static reg sub(reg a, reg b) { return _mm512_sub_pd(a, b); }
  ZAVOK_TARGET_AVX512 static reg mul(reg a, reg b) { return _mm512_mul_pd(a, b); }
  ZAVOK_TARGET_AVX512 static reg div(reg a, reg b) { return _mm512_div_pd(a, b); }
  // The lower and the upper four lanes, through the zero-masking forms: the
  // plain ones fill their unused source with an undefined value that GCC
  // warns about.
  ZAVOK_TARGET_AVX512 static __m256d lower(reg v) {
    return _mm512_maskz_extractf64x4_pd(0xFF, v, 0);
  }
  ZAVOK_TARGET_AVX512 static __m256d upper(reg v) {
    return _mm512_maskz_extractf64x4_pd(0xFF, v, 1);
  }
  // Cells 0 .. 3, then 4 .. 7.
  ZAVOK_TARGET_AVX512 static __m256d add_cells(__m256d acc, const reg* p, int lanes) {
    acc = add_transposed(acc, lower(p[0]), lower(p[1]), lower(p[2]), lower(p[3]),
                         lanes < 4 ? lanes : 4);
    if (lanes > 4)
      acc = add_transposed(acc, upper(p[0]), upper(p[1]), upper(p[2]), upper(p[3]), lanes - 4);
    return acc;
  }
};

// The vectorised sums' second pass: the terms of every cell from its stored
// kernel k and scaled differences z, four partial sums per term by cell
// index modulo four.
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
