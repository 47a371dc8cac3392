// The vectorised kernel's own exp, four lanes at a time: three forms that
// share one range reduction, and a faster, less accurate one in base 2.
// Include only where ZAVOK_X86_AVX2.
#ifndef ZAVOK_SMOOTHING_EXP_AVX2_H
#define ZAVOK_SMOOTHING_EXP_AVX2_H

#include "round-as-written.h"

#include <immintrin.h>

#include "smoothing/cpu.h"

namespace zavok {
namespace kernel {
namespace avx2 {

// 1.5 * 2^52: adding it rounds to an integer n held in the low bits, as
// 2^51 + n.
constexpr double shifter = 6755399441055744.0;
constexpr double log2e = 1.4426950408889634;
// ln 2 split so that n * ln2_hi is exact for |n| < 2^11.
constexpr double ln2_hi = 6.93147180369123816490e-01;
constexpr double ln2_lo = 1.90821492927058770002e-10;

// e^-s = 2^n e^r: returns r = -s - n ln2 and sets *kd to 2^51 + n, with n
// the integer nearest -s / ln2. The sign is folded into the fused steps, so
// e^t is reduced as e^-(-t) with the same roundings.
ZAVOK_TARGET_AVX2_FMA inline __m256d reduce_neg(__m256d s, __m256d* kd) {
  const __m256d sh = _mm256_set1_pd(shifter);
  *kd = _mm256_fnmadd_pd(s, _mm256_set1_pd(log2e), sh);
  const __m256d n = _mm256_sub_pd(*kd, sh);
  const __m256d r1 = _mm256_fmadd_pd(n, _mm256_set1_pd(ln2_hi), s);
  return _mm256_fnmsub_pd(n, _mm256_set1_pd(ln2_lo), r1);
}

// e^r for the reduced argument: the Taylor series to degree 13 (truncation
// below 1e-17 relative) in Estrin's scheme, for short dependency chains.
ZAVOK_TARGET_AVX2_FMA inline __m256d exp_reduced(__m256d r) {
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

// 2^n as two factors 2^(n/2) and 2^(n - n/2), so that subnormal results
// are rounded once. 2^51 + n is positive: a logical shift halves it, and
// shifted up by 52 only the exponent field's worth of n is left.
ZAVOK_TARGET_AVX2_FMA inline void scale_factors(__m256d kd, __m256d* f1, __m256d* f2) {
  const __m256i bits = _mm256_castpd_si256(kd);
  const __m256i half = _mm256_slli_epi64(_mm256_srli_epi64(bits, 1), 52);
  const __m256i rest = _mm256_sub_epi64(_mm256_slli_epi64(bits, 52), half);
  const __m256i exp_one = _mm256_set1_epi64x(1023ll << 52);
  *f1 = _mm256_castsi256_pd(_mm256_add_epi64(half, exp_one));
  *f2 = _mm256_castsi256_pd(_mm256_add_epi64(rest, exp_one));
}

// e^t, NaN passed through; beyond -746 and 710 the clamped argument gives
// 0 and +Inf.
ZAVOK_TARGET_AVX2_FMA inline __m256d exp4(__m256d t) {
  // max/min return their second operand for a NaN: the clamp keeps the
  // arithmetic on numbers, the blend at the end restores the NaN.
  const __m256d tc =
      _mm256_min_pd(_mm256_max_pd(t, _mm256_set1_pd(-746.0)), _mm256_set1_pd(710.0));
  __m256d kd;
  const __m256d r = reduce_neg(_mm256_xor_pd(tc, _mm256_set1_pd(-0.0)), &kd);
  __m256d f1, f2;
  scale_factors(kd, &f1, &f2);
  const __m256d e = _mm256_mul_pd(_mm256_mul_pd(exp_reduced(r), f1), f2);
  return _mm256_blendv_pd(e, t, _mm256_cmp_pd(t, t, _CMP_UNORD_Q));
}

// e^-s times w, for s >= 0 or +Inf (never NaN) and w finite, as the window
// sums need it: w applied to the second scale factor off the critical path
// (exact but where that product is subnormal).
ZAVOK_TARGET_AVX2_FMA inline __m256d exp_neg_times(__m256d s, __m256d w) {
  __m256d kd;
  const __m256d r = reduce_neg(_mm256_min_pd(s, _mm256_set1_pd(746.0)), &kd);
  __m256d f1, f2;
  scale_factors(kd, &f1, &f2);
  return _mm256_mul_pd(_mm256_mul_pd(exp_reduced(r), f1), _mm256_mul_pd(f2, w));
}

// exp_neg_times() where every s <= 708: 2^n is a normal number, built in
// one factor, and no clamp is needed.
ZAVOK_TARGET_AVX2_FMA inline __m256d exp_neg_times_narrow(__m256d s, __m256d w) {
  __m256d kd;
  const __m256d r = reduce_neg(s, &kd);
  const __m256i bits = _mm256_add_epi64(_mm256_slli_epi64(_mm256_castpd_si256(kd), 52),
                                        _mm256_set1_epi64x(1023ll << 52));
  return _mm256_mul_pd(exp_reduced(r), _mm256_mul_pd(_mm256_castsi256_pd(bits), w));
}

// ln 2 rounded, for arguments that need no exactness.
constexpr double ln2 = 0.6931471805599453;

// The base-2 form's fit of 2^-t on [-1/2, 1/2] (see exp2_neg_narrow()),
// highest degree first.
constexpr double exp2_neg_poly[10] = {
    -1.0205905413765595e-07, 1.325964524488711e-06, -1.5252672924850737e-05,
    0.0001540343375125101,   -0.0013333558200794592, 0.009618129193934313,
    -0.05550410866465167,    0.2402265069564034,     -0.6931471805599462,
    1.0000000000000135};

// t = z - n in [-1/2, 1/2] and 2^51 - n in the low bits of *kd.
ZAVOK_TARGET_AVX2_FMA inline __m256d reduce2(__m256d z, __m256d* kd) {
  const __m256d sh = _mm256_set1_pd(shifter);
  *kd = _mm256_sub_pd(sh, z);
  return _mm256_add_pd(z, _mm256_sub_pd(*kd, sh));
}

// 2^-t 2^-n from the polynomial's value at t and kd.
ZAVOK_TARGET_AVX2_FMA inline __m256d scale2(__m256d p, __m256d kd) {
  const __m256i scale = _mm256_slli_epi64(_mm256_castpd_si256(kd), 52);
  return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(p), scale));
}

// 2^-z for z in [-1000, 1019], within about 2e-14 relative (not correctly
// rounded): the window sums need far less than one ulp to agree with the
// exact search up to rounding, and this takes half the operations of
// exp_neg_times_narrow(). In base 2 the reduction is exact: t = z - n for
// the integer n nearest z lies in [-1/2, 1/2] without any rounding, and
// 2^-t is a degree-9 polynomial fitted at Chebyshev nodes (error 1.4e-14).
// 2^-n goes into the exponent field by an integer addition, which is right
// while the result is a normal number, as the range above ensures.
ZAVOK_TARGET_AVX2_FMA inline __m256d exp2_neg_narrow(__m256d z) {
  __m256d kd;
  const __m256d t = reduce2(z, &kd);
  __m256d p = _mm256_set1_pd(exp2_neg_poly[0]);
#pragma GCC unroll 9
  for (int i = 1; i < 10; ++i) p = _mm256_fmadd_pd(p, t, _mm256_set1_pd(exp2_neg_poly[i]));
  return scale2(p, kd);
}

// One Horner step of two polynomials at once.
ZAVOK_TARGET_AVX2_FMA
inline void horner2(__m256d* p0, __m256d* p1, __m256d t0, __m256d t1, double c) {
  const __m256d cv = _mm256_set1_pd(c);
  *p0 = _mm256_fmadd_pd(*p0, t0, cv);
  *p1 = _mm256_fmadd_pd(*p1, t1, cv);
}

// exp2_neg_narrow() of two vectors, step by step in turn: the compiler
// keeps the order of the source, and one polynomial's chain of dependent
// steps is longer than the processor looks ahead, so two chains side by
// side keep its arithmetic units busier. (Four side by side run out of
// registers.)
ZAVOK_TARGET_AVX2_FMA
inline void exp2_neg_narrow2(__m256d z0, __m256d z1, __m256d* e0, __m256d* e1) {
  __m256d kd0, kd1;
  const __m256d t0 = reduce2(z0, &kd0);
  const __m256d t1 = reduce2(z1, &kd1);
  __m256d p0 = _mm256_set1_pd(exp2_neg_poly[0]), p1 = p0;
#pragma GCC unroll 9
  for (int i = 1; i < 10; ++i) horner2(&p0, &p1, t0, t1, exp2_neg_poly[i]);
  *e0 = scale2(p0, kd0);
  *e1 = scale2(p1, kd1);
}

}  // namespace avx2
}  // namespace kernel
}  // namespace zavok

#endif
