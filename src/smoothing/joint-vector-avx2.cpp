// The vectorised form of the colour search's window sums (exact = FALSE):
// the same sums with fused multiply-adds, the vectorised kernel's own exp
// and four partial sums per term, so equal to the exact form up to
// rounding. Non-numbers spread as in the exact form: exp4 passes NaN on and
// turns -Inf into 0, and lanes past the last cell are masked out rather
// than computed from filler. The sums themselves are
// joint-vector-lanes.h's, over the four lanes below.
#include "round-as-written.h"

#include "smoothing/joint-sums.h"

#include "smoothing/cpu.h"

#if ZAVOK_X86_AVX2
#include "smoothing/exp-avx2.h"
#include "smoothing/joint-sums-lanes.h"

#define ZAVOK_LANES_TARGET ZAVOK_TARGET_AVX2_FMA

namespace zavok {
namespace joint {
namespace {

// Four lanes, the lanes past the last cell masked out by a compare.
struct VectorLanes4 : Lanes4 {
  ZAVOK_TARGET_AVX2 static reg live_of(int i, int n) {
    return _mm256_cmp_pd(_mm256_set_pd(3, 2, 1, 0), _mm256_set1_pd(static_cast<double>(n - i)),
                         _CMP_LT_OQ);
  }
  static int kept_of(int, int) { return 0; }
  ZAVOK_TARGET_AVX2 static reg live_only(reg live, reg v) { return _mm256_and_pd(v, live); }
  ZAVOK_TARGET_AVX2_FMA static reg fmadd(reg a, reg b, reg c) { return _mm256_fmadd_pd(a, b, c); }
  ZAVOK_TARGET_AVX2_FMA static reg exp(reg v) { return kernel::avx2::exp4(v); }
};

}  // namespace
}  // namespace joint
}  // namespace zavok

#include "smoothing/joint-vector-lanes.h"
#endif

namespace zavok {
namespace joint {

#if ZAVOK_X86_AVX2

SumsFn sums_vector_256(int channels) { return vector_sums_for<VectorLanes4>(channels); }

SumsFn sums_vector(int channels) {
  const SumsFn wide = sums_vector_avx512(channels);
  return wide ? wide : sums_vector_256(channels);
}

#else

SumsFn sums_vector_256(int) { return nullptr; }
SumsFn sums_vector(int) { return nullptr; }

#endif

}  // namespace joint
}  // namespace zavok
