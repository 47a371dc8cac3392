// The AVX2 form of the colour search's window sums: the scalar form's
// operations four cells at a time, each product, quotient and difference
// rounded on its own (AVX2 without FMA enabled, so nothing is contracted).
// Every term's sum still adds one cell at a time in window order, as the
// scalar form does, but four terms advance together: the four cells' terms
// are transposed so that each lane of an accumulator holds one term, and
// the lanes of one add are four independent chains. Added one value at a
// time through memory, the sums took most of a step's time for three
// channels. Lanes past n run on filler and are never added. The sums
// themselves are joint-sums-exact.h's, over the four lanes below.
#include "round-as-written.h"

#include "smoothing/joint-sums.h"

#include "smoothing/cpu.h"

#if ZAVOK_X86_AVX2
#include <immintrin.h>

#include "smoothing/joint-sums-lanes.h"

#define ZAVOK_LANES_TARGET ZAVOK_TARGET_AVX2

namespace zavok {
namespace joint {
namespace {

// Four lanes. Loads and stores run past n into the scratch's last block of
// four cells, whose filler is never added.
struct Lanes4 {
  using reg = __m256d;
  static constexpr int width = 4;
  static int mask_of(int) { return 0; }
  ZAVOK_TARGET_AVX2 static reg load(int, const double* p) { return _mm256_loadu_pd(p); }
  ZAVOK_TARGET_AVX2 static void store(double* p, int, reg v) { _mm256_storeu_pd(p, v); }
  ZAVOK_TARGET_AVX2 static reg set1(double v) { return _mm256_set1_pd(v); }
  ZAVOK_TARGET_AVX2 static reg zero() { return _mm256_setzero_pd(); }
  ZAVOK_TARGET_AVX2 static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
  ZAVOK_TARGET_AVX2 static reg sub(reg a, reg b) { return _mm256_sub_pd(a, b); }
  ZAVOK_TARGET_AVX2 static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
  ZAVOK_TARGET_AVX2 static reg div(reg a, reg b) { return _mm256_div_pd(a, b); }
  ZAVOK_TARGET_AVX2 static __m256d add_cells(__m256d acc, const reg* p, int lanes) {
    return add_transposed(acc, p[0], p[1], p[2], p[3], lanes);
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

SumsFn sums_avx2(int channels) { return exact_sums_for<Lanes4>(channels); }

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
