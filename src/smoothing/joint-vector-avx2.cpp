// The vectorised form of the colour search's window sums (exact = FALSE):
// the same sums with fused multiply-adds, the vectorised kernel's own exp
// and four partial sums per term, so equal to the exact form up to
// rounding. Non-numbers spread as in the exact form: exp4 passes NaN on and
// turns -Inf into 0, and lanes past the last cell are masked out rather
// than computed from filler.
#include "round-as-written.h"

#include "smoothing/joint-sums.h"

#include "smoothing/cpu.h"

#if ZAVOK_X86_AVX2
#include "smoothing/exp-avx2.h"
#include "smoothing/joint-sums-lanes.h"
#endif

namespace zavok {
namespace joint {

#if ZAVOK_X86_AVX2

namespace {

template <int C>
ZAVOK_TARGET_AVX2_FMA
void sums(const Tables& t, const Gathered& s, int n, const double* y, double* g,
          double* H) {
  // The arrays in locals: the intrinsics' stores may alias anything, s
  // included.
  const std::size_t cap = s.cap;
  const double* const xs = s.x;
  double* const zs = s.z;
  double* const ks = s.e;
  const double* const as = s.a;
  const double* const bs = s.b;
  const __m256d inv_sigma = _mm256_set1_pd(1 / t.sigma);
  const __m256d inv_denom = _mm256_set1_pd(1 / t.denom);
  const __m256d inv_s2 = _mm256_set1_pd(t.inv_s2);
  const __m256d minus_half = _mm256_set1_pd(-0.5);
  const __m256d lane = _mm256_set_pd(3, 2, 1, 0);
  // Small arrays indexed by constants once the loops over the channels are
  // unrolled, so that they live in registers.
  __m256d yv[C];
#pragma GCC unroll 4
  for (int c = 0; c < C; ++c) yv[c] = _mm256_set1_pd(y[c]);
  // Two passes, so that the exp's temporaries and the terms' accumulators
  // need not share the registers (they spilled): the scaled differences and
  // the kernel of every block first, then the terms.
  for (int i = 0; i < n; i += 4) {
    // Lanes past the last cell: z = 0 and k = 0, so every term is 0.
    const __m256d live =
        _mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(n - i)), _CMP_LT_OQ);
    __m256d q = _mm256_setzero_pd();
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      const __m256d z = _mm256_and_pd(
          _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(xs + c * cap + i), yv[c]), inv_sigma),
          live);
      _mm256_storeu_pd(zs + c * cap + i, z);
      q = _mm256_fmadd_pd(z, z, q);
    }
    // The kernel over sigma^2, so that the terms need no further division:
    // g_c = k z_c / sigma, H_cr = k (z_c z_r - [c = r]) / sigma^2.
    const __m256d w = _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(as + i), _mm256_loadu_pd(bs + i)),
                                    _mm256_mul_pd(inv_denom, inv_s2));
    _mm256_storeu_pd(
        ks + i,
        _mm256_and_pd(_mm256_mul_pd(kernel::avx2::exp4(_mm256_mul_pd(minus_half, q)), w), live));
  }
  add_terms<C>(t, ks, zs, cap, n, g, H);
}

}  // namespace

SumsFn sums_vector_256(int channels) {
  switch (channels) {
    case 1: return sums<1>;
    case 2: return sums<2>;
    case 3: return sums<3>;
    default: return sums<4>;
  }
}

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
