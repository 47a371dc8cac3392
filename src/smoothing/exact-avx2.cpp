// The exact search's passes four lanes at a time, every operation rounded on
// its own as in the scalar form: AVX2 with no FMA asked for and contraction
// pinned off, so nothing is fused even where the CPU has FMA.
#include "round-as-written.h"

#include "smoothing/exact.h"

#include "smoothing/cpu.h"
#include "smoothing/libm-exp.h"

#if ZAVOK_X86_AVX2
#include <immintrin.h>
#endif

namespace zavok {
namespace kernel {

#if ZAVOK_X86_AVX2

namespace {


// Each round of four reads and writes whole blocks, so with n = 5 it touches x, d and e up to
// index 7. The arrays need room up to the next multiple of four, and mode_exact fills that tail of
// its values with an ordinary number.
ZAVOK_TARGET_AVX2 void differences_avx2(const double* x, int n, double y, const CallTables& t,
                                      double* d, double* e) {
  const __m256d yv = _mm256_set1_pd(y);
  const __m256d sg = _mm256_set1_pd(t.sigma);
  const __m256d mh = _mm256_set1_pd(-0.5);
  for (int c = 0; c < n; c += 4) {
    const __m256d dc = _mm256_sub_pd(_mm256_loadu_pd(x + c), yv);
    // Divides by sigma as the scalar pass does; multiplying by a reciprocal would round
    // differently and break the bit-for-bit match.
    const __m256d z = _mm256_div_pd(dc, sg);
    _mm256_storeu_pd(d + c, dc);
    _mm256_storeu_pd(e + c, _mm256_mul_pd(mh, _mm256_mul_pd(z, z)));
  }
}

// By now ep holds the exps that the pass between has written over the exponents. The factors a and
// b are also loaded in blocks of four, so they too must be readable past n.
ZAVOK_TARGET_AVX2 void sums_cells_avx2(const double* dp, const double* ep, const double* a,
                                     const double* b, int n, const CallTables& t, double* d1,
                                     double* d2) {
  const __m256d denom = _mm256_set1_pd(t.denom), s2 = _mm256_set1_pd(t.s2);
  const __m256d s4 = _mm256_set1_pd(t.s4), inv_s2 = _mm256_set1_pd(t.inv_s2);
  double u = 0, v = 0;
  alignas(32) double p[4], q[4];
  for (int c = 0; c < n; c += 4) {
    const __m256d d = _mm256_loadu_pd(dp + c);
    // Same grouping as the scalar form, ((e / denom) * a) * b; regrouping the products would
    // change the last bits.
    const __m256d kern = _mm256_mul_pd(
        _mm256_mul_pd(_mm256_div_pd(_mm256_loadu_pd(ep + c), denom), _mm256_loadu_pd(a + c)),
        _mm256_loadu_pd(b + c));
    _mm256_store_pd(p, _mm256_div_pd(_mm256_mul_pd(kern, d), s2));
    _mm256_store_pd(
        q, _mm256_mul_pd(kern, _mm256_sub_pd(_mm256_div_pd(_mm256_mul_pd(d, d), s4), inv_s2)));
    // The terms are computed four at a time but added singly in window order, because
    // floating-point addition depends on order and four running subtotals would round differently.
    // With n = 49 the last block starts at 48 and adds one lane, leaving the padding out of the
    // sums.
    const int lanes = n - c < 4 ? n - c : 4;
    for (int l = 0; l < lanes; ++l) {
      u += p[l];
      v += q[l];
    }
  }
  *d1 = u;
  *d2 = v;
}

ZAVOK_TARGET_AVX2 void value_table_avx2(const double* dp, const double* ep, int nd,
                                      const CallTables& t, double* vv) {
  const __m256d denom = _mm256_set1_pd(t.denom);
  const __m256d s4 = _mm256_set1_pd(t.s4), inv_s2 = _mm256_set1_pd(t.inv_s2);
  alignas(32) double f[4], br[4];
  for (int v = 0; v < nd; v += 4) {
    const __m256d d = _mm256_loadu_pd(dp + v);
    _mm256_store_pd(f, _mm256_div_pd(_mm256_loadu_pd(ep + v), denom));
    _mm256_store_pd(br, _mm256_sub_pd(_mm256_div_pd(_mm256_mul_pd(d, d), s4), inv_s2));
    // Stores only the nd real rows. The fourth slot of a row stays unwritten, as sums_keyed drops
    // it when it transposes.
    const int lanes = nd - v < 4 ? nd - v : 4;
    for (int l = 0; l < lanes; ++l) {
      vv[4 * (v + l)] = f[l];
      vv[4 * (v + l) + 1] = dp[v + l];
      vv[4 * (v + l) + 2] = br[l];
    }
  }
}

ZAVOK_TARGET_AVX2 void sums_keyed_avx2(const double* vv, const std::uint16_t* lid, const double* a,
                                     const double* b, int n, const CallTables& t, double* d1,
                                     double* d2) {
  const __m256d s2 = _mm256_set1_pd(t.s2);
  double u = 0, v = 0;
  alignas(32) double p[4], q[4];
  for (int c = 0; c < n; c += 4) {
    // Four ids' (factor, difference, bracket, 0) rows, transposed. Lanes
    // past n read id 0, set in the cells' tail: any row will do.
    const __m256d r0 = _mm256_loadu_pd(vv + 4 * static_cast<std::size_t>(lid[c]));
    const __m256d r1 = _mm256_loadu_pd(vv + 4 * static_cast<std::size_t>(lid[c + 1]));
    const __m256d r2 = _mm256_loadu_pd(vv + 4 * static_cast<std::size_t>(lid[c + 2]));
    const __m256d r3 = _mm256_loadu_pd(vv + 4 * static_cast<std::size_t>(lid[c + 3]));
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);  // f0 f1 b0 b1
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);  // d0 d1 0 0
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    // 0x20 joins the low halves of its two operands and 0x31 the high halves, so f becomes f0 f1
    // f2 f3 and br becomes b0 b1 b2 b3.
    const __m256d f = _mm256_permute2f128_pd(t0, t2, 0x20);
    const __m256d br = _mm256_permute2f128_pd(t0, t2, 0x31);
    const __m256d d = _mm256_permute2f128_pd(t1, t3, 0x20);
    const __m256d kern =
        _mm256_mul_pd(_mm256_mul_pd(f, _mm256_loadu_pd(a + c)), _mm256_loadu_pd(b + c));
    _mm256_store_pd(p, _mm256_div_pd(_mm256_mul_pd(kern, d), s2));
    _mm256_store_pd(q, _mm256_mul_pd(kern, br));
    const int lanes = n - c < 4 ? n - c : 4;
    for (int l = 0; l < lanes; ++l) {
      u += p[l];
      v += q[l];
    }
  }
  *d1 = u;
  *d2 = v;
}

}  // namespace

// Hands out the table without testing the CPU; exact_passes does that before choosing it. The
// entries follow the field order of ExactPasses, and the scalar exps stand in when libm_exps_pass
// gives null.
const ExactPasses* exact_passes_avx2() {
  static const ExactPasses passes = {differences_avx2,
                                     libm_exps_pass() ? libm_exps_pass() : exps_scalar,
                                     sums_cells_avx2, value_table_avx2, sums_keyed_avx2};
  return &passes;
}

#else

// Null makes exact_passes fall back to the scalar passes even when simd is asked for.
const ExactPasses* exact_passes_avx2() { return nullptr; }

#endif

}  // namespace kernel
}  // namespace zavok
