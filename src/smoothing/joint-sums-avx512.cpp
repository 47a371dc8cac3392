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
// The sums themselves are joint-sums-exact.h's, over the eight lanes below.
#include "round-as-written.h"

#include "smoothing/joint-sums.h"

#include "smoothing/cpu.h"

#if ZAVOK_X86_AVX2
#include <immintrin.h>

#include "smoothing/joint-sums-lanes.h"

#define ZAVOK_LANES_TARGET ZAVOK_TARGET_AVX512

namespace zavok {
namespace joint {
namespace {

// Eight lanes. The last block's lanes past n are neither loaded nor
// stored, as the scratch ends with the cells' whole blocks of four.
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

}  // namespace
}  // namespace joint
}  // namespace zavok

#include "smoothing/joint-sums-exact.h"
#endif

namespace zavok {
namespace joint {

#if ZAVOK_X86_AVX2

SumsFn sums_avx512(int channels) {
  if (!cpu_features().avx512f) return nullptr;
  return exact_sums_for<Lanes8>(channels);
}

#else

SumsFn sums_avx512(int) { return nullptr; }

#endif

}  // namespace joint
}  // namespace zavok
