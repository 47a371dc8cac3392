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
