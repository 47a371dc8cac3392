// The exact colour sums written once over their lane width, for the four-
// and the eight-lane forms (joint-sums-avx2.cpp, joint-sums-avx512.cpp),
// so that both round every operation alike and add their terms in one
// order. Each of those files defines ZAVOK_LANES_TARGET (the target its
// instructions need) and a lane type L before including this header, once:
//   L::reg, L::width; L::mask_of(left), a mask of the first min(left, width)
//   lanes; L::load(mask, p) and L::store(p, mask, v), which touch no lane
//   past the mask where the scratch does not reach; set1, zero, add, sub,
//   mul, div, each rounded on its own; and L::add_cells(acc, p, lanes),
//   which adds the cells 0 .. lanes - 1 of the four term vectors p[0 .. 3]
//   into acc (add_transposed(), four cells at a time).
//
// Per step, the first pass stores every cell's differences d, scaled
// differences z and exponent; the C library's exp then runs over them; the
// second pass forms each cell's terms (the gradient, then H_cr for r < c,
// then H_cc) and adds them cell after cell in window order.
#include "round-as-written.h"

#include <cstddef>

#include "smoothing/joint-sums-lanes.h"
#include "smoothing/joint-sums.h"
#include "smoothing/libm-exp.h"

namespace zavok {
namespace joint {
namespace {

template <class L, int C>
ZAVOK_LANES_TARGET void exact_differences(const Tables& t, const Gathered& s, int n,
                                          const double* y) {
  using V = typename L::reg;
  // The arrays in locals: the intrinsics' stores may alias anything, s
  // included, which would reload every pointer after every store.
  const std::size_t cap = s.cap;
  const double* const xs = s.x;
  double* const ds = s.d;
  double* const zs = s.z;
  double* const es = s.e;
  const V sigma = L::set1(t.sigma), half = L::set1(-0.5);
  V yv[C];
#pragma GCC unroll 4
  for (int c = 0; c < C; ++c) yv[c] = L::set1(y[c]);
  for (int i = 0; i < n; i += L::width) {
    const auto m = L::mask_of(n - i);
    V q = L::zero();
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      const V dc = L::sub(L::load(m, xs + c * cap + i), yv[c]);
      const V zc = L::div(dc, sigma);
      L::store(ds + c * cap + i, m, dc);
      L::store(zs + c * cap + i, m, zc);
      const V zz = L::mul(zc, zc);
      q = c == 0 ? zz : L::add(q, zz);
    }
    L::store(es + i, m, L::mul(half, q));
  }
}

template <class L, int C>
ZAVOK_LANES_TARGET void exact_sums(const Tables& t, const Gathered& s, int n, const double* y,
                                   double* g, double* H) {
  using V = typename L::reg;
  exact_differences<L, C>(t, s, n, y);
  kernel::libm_exp(s.e, s.e, static_cast<std::size_t>(n));
  const std::size_t cap = s.cap;
  const double* const ds = s.d;
  const double* const zs = s.z;
  const double* const es = s.e;
  const double* const as = s.a;
  const double* const bs = s.b;
  // In groups of four terms, the last one filled up with zeros.
  constexpr int terms = C + C * (C + 1) / 2;
  constexpr int groups = (terms + 3) / 4;
  const V denom = L::set1(t.denom), s2 = L::set1(t.s2);
  const V s4 = L::set1(t.s4), inv_s2 = L::set1(t.inv_s2);
  __m256d acc[groups];
#pragma GCC unroll 4
  for (int k = 0; k < groups; ++k) acc[k] = _mm256_setzero_pd();
  for (int i = 0; i < n; i += L::width) {
    const auto m = L::mask_of(n - i);
    const V kern =
        L::mul(L::mul(L::div(L::load(m, es + i), denom), L::load(m, as + i)), L::load(m, bs + i));
    V dc[C], zc[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      dc[c] = L::load(m, ds + c * cap + i);
      zc[c] = L::load(m, zs + c * cap + i);
    }
    V p[4 * groups];
    int w = 0;
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      p[w++] = L::div(L::mul(kern, dc[c]), s2);
#pragma GCC unroll 4
      for (int r = 0; r < c; ++r) p[w++] = L::mul(kern, L::mul(L::mul(zc[c], zc[r]), inv_s2));
      p[w++] = L::mul(kern, L::sub(L::div(L::mul(dc[c], dc[c]), s4), inv_s2));
    }
#pragma GCC unroll 4
    for (; w < 4 * groups; ++w) p[w] = L::zero();
    const int lanes = n - i < L::width ? n - i : L::width;
#pragma GCC unroll 4
    for (int k = 0; k < groups; ++k) acc[k] = L::add_cells(acc[k], p + 4 * k, lanes);
  }
  alignas(32) double sum[4 * groups];
#pragma GCC unroll 4
  for (int k = 0; k < groups; ++k) _mm256_store_pd(sum + 4 * k, acc[k]);
  int w = 0;
  for (int c = 0; c < C; ++c) {
    g[c] = sum[w++];
    for (int r = 0; r < c; ++r) H[c * C + r] = H[r * C + c] = sum[w++];
    H[c * C + c] = sum[w++];
  }
}

template <class L>
SumsFn exact_sums_for(int channels) {
  switch (channels) {
    case 1: return exact_sums<L, 1>;
    case 2: return exact_sums<L, 2>;
    case 3: return exact_sums<L, 3>;
    default: return exact_sums<L, 4>;
  }
}

}  // namespace
}  // namespace joint
}  // namespace zavok
