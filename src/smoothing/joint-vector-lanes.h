// The vectorised colour sums' first pass written once over its lane width,
// for the four- and the eight-lane forms (joint-vector-avx2.cpp,
// joint-vector-avx512.cpp), so that both give every lane the same bits;
// the second pass is add_terms() (joint-sums-lanes.h) for both. Each of
// those files defines ZAVOK_LANES_TARGET and a lane type L before
// including this header, once:
//   L::reg, L::width, L::live_of(i, n) (the lanes of cells i .. n - 1) and
//   L::kept_of(i, n4) (those below n4, the cells' whole blocks of four);
//   L::load(live, p), zero in the lanes that are not live; L::store(p,
//   kept, v); L::live_only(live, v), v in the live lanes and 0 elsewhere;
//   set1, zero, sub, mul, fmadd; L::exp, the vectorised kernel's exp.
#include "round-as-written.h"

#include <cstddef>

#include "smoothing/joint-sums-lanes.h"
#include "smoothing/joint-sums.h"

namespace zavok {
namespace joint {
namespace {

template <class L, int C>
ZAVOK_LANES_TARGET void vector_sums(const Tables& t, const Gathered& s, int n, const double* y,
                                    double* g, double* H) {
  using V = typename L::reg;
  // The arrays in locals: the intrinsics' stores may alias anything, s
  // included.
  const std::size_t cap = s.cap;
  const double* const xs = s.x;
  double* const zs = s.z;
  double* const ks = s.e;
  const double* const as = s.a;
  const double* const bs = s.b;
  const V inv_sigma = L::set1(1 / t.sigma);
  const V inv_denom = L::set1(1 / t.denom);
  const V inv_s2 = L::set1(t.inv_s2);
  const V minus_half = L::set1(-0.5);
  // Small arrays indexed by constants once the loops over the channels are
  // unrolled, so that they live in registers.
  V yv[C];
#pragma GCC unroll 4
  for (int c = 0; c < C; ++c) yv[c] = L::set1(y[c]);
  // Two passes, so that the exp's temporaries and the terms' accumulators
  // need not share the registers (they spilled): the scaled differences and
  // the kernel of every block first, then the terms. The second pass reads
  // whole blocks of four, whose lanes past the last cell hold z = 0 and
  // k = 0, so that every term there is 0.
  const int n4 = (n + 3) & ~3;
  for (int i = 0; i < n4; i += L::width) {
    const auto live = L::live_of(i, n);
    const auto kept = L::kept_of(i, n4);
    V q = L::zero();
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      const V z = L::live_only(live, L::mul(L::sub(L::load(live, xs + c * cap + i), yv[c]),
                                            inv_sigma));
      L::store(zs + c * cap + i, kept, z);
      q = L::fmadd(z, z, q);
    }
    // The kernel over sigma^2, so that the terms need no further division:
    // g_c = k z_c / sigma, H_cr = k (z_c z_r - [c = r]) / sigma^2.
    const V w =
        L::mul(L::mul(L::load(live, as + i), L::load(live, bs + i)), L::mul(inv_denom, inv_s2));
    L::store(ks + i, kept, L::live_only(live, L::mul(L::exp(L::mul(minus_half, q)), w)));
  }
  add_terms<C>(t, ks, zs, cap, n, g, H);
}

template <class L>
SumsFn vector_sums_for(int channels) {
  switch (channels) {
    case 1: return vector_sums<L, 1>;
    case 2: return vector_sums<L, 2>;
    case 3: return vector_sums<L, 3>;
    default: return vector_sums<L, 4>;
  }
}

}  // namespace
}  // namespace joint
}  // namespace zavok
