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
