// The vectorised colour sums (exact = FALSE) with their kernels eight cells
// at a time, for processors with AVX-512: the same operations as the AVX2
// form (joint-vector-avx2.cpp) lane for lane, so the same bits. The first
// pass (scaled differences, the exp, the weights) is lane-wise and runs on
// 512-bit vectors, the exp as kernel::avx2::exp4 written for eight lanes;
// the second pass keeps the AVX2 form's accumulators, four partial sums per
// term by cell index modulo four, in the same order. The sums themselves
// are joint-vector-lanes.h's, over the eight lanes below.
#include "round-as-written.h"

#include "smoothing/joint-sums.h"

#include "smoothing/cpu.h"

#if ZAVOK_X86_AVX2
#include "smoothing/exp-avx2.h"
#include "smoothing/joint-sums-lanes.h"

namespace zavok {
namespace joint {
namespace {

namespace e4 = kernel::avx2;

// kernel::avx2::exp4 on eight lanes, operation for operation (its range
// reduction, the degree-13 Estrin polynomial, the two scale factors, the
// NaN blend), so that every lane has exp4's bits.
ZAVOK_TARGET_AVX512_FMA inline __m512d exp8(__m512d t) {
  // The zero-masking forms with every lane kept: the plain ones fill an
  // unused source with an undefined value that GCC warns about.
  const __mmask8 all = 0xFF;
  const __m512d tc = _mm512_maskz_min_pd(
      all, _mm512_maskz_max_pd(all, t, _mm512_set1_pd(-746.0)), _mm512_set1_pd(710.0));
  const __m512d s = _mm512_castsi512_pd(
      _mm512_xor_si512(_mm512_castpd_si512(tc), _mm512_castpd_si512(_mm512_set1_pd(-0.0))));
  // reduce_neg()
  const __m512d sh = _mm512_set1_pd(e4::shifter);
  const __m512d kd = _mm512_fnmadd_pd(s, _mm512_set1_pd(e4::log2e), sh);
  const __m512d n = _mm512_sub_pd(kd, sh);
  const __m512d r1 = _mm512_fmadd_pd(n, _mm512_set1_pd(e4::ln2_hi), s);
  const __m512d r = _mm512_fnmsub_pd(n, _mm512_set1_pd(e4::ln2_lo), r1);
  // scale_factors()
  const __m512i bits = _mm512_castpd_si512(kd);
  const __m512i half =
      _mm512_maskz_slli_epi64(all, _mm512_maskz_srli_epi64(all, bits, 1), 52);
  const __m512i rest = _mm512_sub_epi64(_mm512_maskz_slli_epi64(all, bits, 52), half);
  const __m512i exp_one = _mm512_set1_epi64(1023ll << 52);
  const __m512d f1 = _mm512_castsi512_pd(_mm512_add_epi64(half, exp_one));
  const __m512d f2 = _mm512_castsi512_pd(_mm512_add_epi64(rest, exp_one));
  // exp_reduced()
  const __m512d r2 = _mm512_mul_pd(r, r);
  const __m512d r4 = _mm512_mul_pd(r2, r2);
  const __m512d p23 = _mm512_fmadd_pd(_mm512_set1_pd(1.0 / 6), r, _mm512_set1_pd(0.5));
  const __m512d p45 = _mm512_fmadd_pd(_mm512_set1_pd(1.0 / 120), r, _mm512_set1_pd(1.0 / 24));
  const __m512d p67 =
      _mm512_fmadd_pd(_mm512_set1_pd(1.0 / 5040), r, _mm512_set1_pd(1.0 / 720));
  const __m512d p89 =
      _mm512_fmadd_pd(_mm512_set1_pd(1.0 / 362880), r, _mm512_set1_pd(1.0 / 40320));
  const __m512d p1011 =
      _mm512_fmadd_pd(_mm512_set1_pd(1.0 / 39916800), r, _mm512_set1_pd(1.0 / 3628800));
  const __m512d p1213 =
      _mm512_fmadd_pd(_mm512_set1_pd(1.0 / 6227020800), r, _mm512_set1_pd(1.0 / 479001600));
  const __m512d q2 = _mm512_fmadd_pd(p45, r2, p23);
  const __m512d q6 = _mm512_fmadd_pd(p89, r2, p67);
  const __m512d q10 = _mm512_fmadd_pd(p1213, r2, p1011);
  const __m512d poly = _mm512_fmadd_pd(_mm512_fmadd_pd(q10, r4, q6), r4, q2);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d head = _mm512_add_pd(one, r);
  const __m512d tail = _mm512_add_pd(_mm512_sub_pd(one, head), r);
  const __m512d reduced = _mm512_add_pd(head, _mm512_fmadd_pd(r2, poly, tail));
  const __m512d e = _mm512_mul_pd(_mm512_mul_pd(reduced, f1), f2);
  return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(t, t, _CMP_UNORD_Q), e, t);
}

// Eight lanes: the lanes past the last cell neither loaded nor kept, and
// stored only up to the cells' whole blocks of four.
struct VectorLanes8 : Lanes8 {
  static __mmask8 live_of(int i, int n) { return mask_of(n - i); }
  static __mmask8 kept_of(int i, int n4) { return mask_of(n4 - i); }
  ZAVOK_TARGET_AVX512 static reg live_only(__mmask8 m, reg v) { return _mm512_maskz_mov_pd(m, v); }
  ZAVOK_TARGET_AVX512_FMA static reg fmadd(reg a, reg b, reg c) {
    return _mm512_fmadd_pd(a, b, c);
  }
  ZAVOK_TARGET_AVX512_FMA static reg exp(reg v) { return exp8(v); }
};

}  // namespace
}  // namespace joint
}  // namespace zavok

#define ZAVOK_LANES_TARGET ZAVOK_TARGET_AVX512_FMA
#include "smoothing/joint-vector-lanes.h"
#endif

namespace zavok {
namespace joint {

#if ZAVOK_X86_AVX2

SumsFn sums_vector_avx512(int channels) {
  // The exact form's probe: null where the processor has no AVX-512.
  if (!sums_avx512(channels)) return nullptr;
  return vector_sums_for<VectorLanes8>(channels);
}

#else

SumsFn sums_vector_avx512(int) { return nullptr; }

#endif

}  // namespace joint
}  // namespace zavok
