// The scalar form of the colour search's window sums.
#include "round-as-written.h"

#include "smoothing/joint-sums.h"

#include <cmath>

namespace zavok {
namespace joint {

namespace {

// Works in two passes through the scratch of s: the first leaves each cell's d, z and exponent
// there, the second adds the cells' terms in window order. s is overwritten, so concurrent calls
// each need their own.
template <int C>
void sums(const Tables& t, const Gathered& s, int n, const double* y, double* g, double* H) {
  const std::size_t cap = s.cap;
  const double sigma = t.sigma;
  for (int i = 0; i < n; ++i) {
    double q = 0;
    for (int c = 0; c < C; ++c) {
      const double dc = s.x[c * cap + i] - y[c];
      const double zc = dc / sigma;
      s.d[c * cap + i] = dc;
      s.z[c * cap + i] = zc;
      q = c == 0 ? zc * zc : q + zc * zc;
    }
    s.e[i] = -0.5 * q;
  }
  // The exps on their own, where nothing competes with them.
  for (int i = 0; i < n; ++i) s.e[i] = std::exp(s.e[i]);
  // Only the lower triangle of Hl is summed; with n = 0 these zeros become g and H.
  double G[C] = {}, Hl[C][C] = {};
  const double denom = t.denom, s2 = t.s2, s4 = t.s4, inv_s2 = t.inv_s2;
  for (int i = 0; i < n; ++i) {
    // Grouped as ((e / denom) * a) * b, like the exact SIMD forms; regrouping could change the
    // last bits.
    const double kern = s.e[i] / denom * s.a[i] * s.b[i];
    for (int c = 0; c < C; ++c) {
      const double dc = s.d[c * cap + i];
      G[c] += kern * dc / s2;
      for (int r = 0; r < c; ++r) Hl[c][r] += kern * (s.z[c * cap + i] * s.z[r * cap + i] * inv_s2);
      Hl[c][c] += kern * (dc * dc / s4 - inv_s2);
    }
  }
  for (int c = 0; c < C; ++c) {
    g[c] = G[c];
    for (int r = 0; r <= c; ++r) H[c * C + r] = H[r * C + c] = Hl[c][r];
  }
}

}  // namespace

SumsFn sums_scalar(int channels) {
  switch (channels) {
    case 1: return sums<1>;
    case 2: return sums<2>;
    case 3: return sums<3>;
    // Any count outside 1 to 3 lands here, so validate() must reject bad ones first.
    default: return sums<4>;
  }
}

}  // namespace joint
}  // namespace zavok
