// The colour search's window sums on their own: every exact form this build
// and processor run (scalar, AVX2 four cells at a time, AVX-512 eight at a
// time) against the literal per-cell formula, bit for bit, for every
// channel count and window length, with and without values that are not
// numbers, infinite, huge or subnormal; the vectorised form within its
// rounding.
#include "round-as-written.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "smoothing/density.h"
#include "smoothing/joint-sums.h"

namespace {

using zavok::joint::Gathered;
using zavok::joint::SumsFn;
using zavok::joint::Tables;

// Gathered cells as the search's scratch holds them: channel c of cell i at
// x[c * cap + i], cap a multiple of four, the block past n filled as the
// search fills it (zeros) and the rest of the storage with junk that no
// form may read into a sum.
struct Window {
  int channels, n;
  std::size_t cap;
  std::vector<double> store;
  Gathered s;

  Window(int channels_, int n_, std::mt19937* rng) : channels(channels_), n(n_) {
    cap = (static_cast<std::size_t>(n) + 3) & ~static_cast<std::size_t>(3);
    if (cap == 0) cap = 4;
    store.assign(cap * zavok::joint::scratch_per_cell(channels), 1e300);
    s.cap = cap;
    s.x = store.data();
    s.d = s.x + channels * cap;
    s.z = s.d + channels * cap;
    s.a = s.z + channels * cap;
    s.b = s.a + cap;
    s.e = s.b + cap;
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < channels; ++c) s.x[c * cap + i] = u(*rng);
      s.a[i] = u(*rng);
      s.b[i] = u(*rng);
    }
    for (int i = n; i < ((n + 3) & ~3); ++i) {
      for (int c = 0; c < channels; ++c) s.x[c * cap + i] = 0;
      s.a[i] = s.b[i] = 0;
    }
  }
  double& x(int c, int i) { return s.x[c * cap + i]; }
};

Tables tables(double sigma) {
  Tables t;
  t.sigma = sigma;
  t.s2 = sigma * sigma;
  t.s4 = std::pow(sigma, 4);
  t.inv_s2 = 1 / t.s2;
  t.denom = sigma * zavok::sqrt_2pi;
  return t;
}

// The literal search's sums (joint-search.h), one cell at a time.
void literal(const Tables& t, Window& w, const double* y, double* g, double* H) {
  const int C = w.channels;
  const double sigma = t.sigma;
  const double s2 = sigma * sigma;
  const double s4 = std::pow(sigma, 4);
  std::vector<double> G(C, 0.0), L(C * C, 0.0), d(C), z(C);
  for (int i = 0; i < w.n; ++i) {
    double q = 0;
    for (int c = 0; c < C; ++c) {
      d[c] = w.x(c, i) - y[c];
      z[c] = d[c] / sigma;
      q = c == 0 ? z[c] * z[c] : q + z[c] * z[c];
    }
    const double kern = std::exp(-0.5 * q) / (sigma * zavok::sqrt_2pi) * w.s.a[i] * w.s.b[i];
    for (int c = 0; c < C; ++c) G[c] += kern * d[c] / s2;
    for (int c = 0; c < C; ++c) {
      for (int r = 0; r < c; ++r) L[c * C + r] += kern * (z[c] * z[r] * (1 / s2));
      L[c * C + c] += kern * (d[c] * d[c] / s4 - 1 / s2);
    }
  }
  for (int c = 0; c < C; ++c) {
    g[c] = G[c];
    for (int r = 0; r <= c; ++r) H[c * C + r] = H[r * C + c] = L[c * C + r];
  }
}

struct Form {
  const char* name;
  SumsFn (*get)(int);
};

const Form exact_forms[] = {{"scalar", zavok::joint::sums_scalar},
                            {"exact simd", zavok::joint::sums_exact_simd},
                            {"avx2", zavok::joint::sums_avx2},
                            {"avx512", zavok::joint::sums_avx512}};

TEST(ColourSums, EveryExactFormIsTheLiteralSum) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(0, 1);
  // What the special cases put in: a NaN, both infinities, a huge value whose
  // squares overflow, a subnormal one, a zero of either sign.
  const double specials[] = {NAN, INFINITY, -INFINITY, 1e300, 4e-320, -0.0, 0.0};
  for (int C = 1; C <= 4; ++C)
    for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 25, 49, 63})
      for (int special = 0; special < 3; ++special) {
        Window w(C, n, &rng);
        if (special && n > 0)
          for (int k = 0; k < 1 + n / 8; ++k)
            w.x(static_cast<int>(rng() % C), static_cast<int>(rng() % n)) =
                specials[rng() % (special == 1 ? 7 : 3) + (special == 1 ? 0 : 3)];
        const Tables t = tables(special == 2 ? 1e-3 : 0.05 + u(rng));
        double y[4];
        for (double& v : y) v = u(rng);
        double g0[4], H0[16];
        literal(t, w, y, g0, H0);
        for (const Form& f : exact_forms) {
          const SumsFn sums = f.get(C);
          if (!sums) continue;  // not in this build, or not on this processor
          double g[4], H[16];
          sums(t, w.s, n, y, g, H);
          const std::string label = std::string(f.name) + " C " + std::to_string(C) + " n " +
                                    std::to_string(n) + " special " + std::to_string(special);
          for (int c = 0; c < C; ++c) EXPECT_TRUE(bits::same(g[c], g0[c])) << label << " g" << c;
          for (int k = 0; k < C * C; ++k)
            EXPECT_TRUE(bits::same(H[k], H0[k])) << label << " H" << k;
        }
      }
}

TEST(ColourSums, VectorisedFormsAgreeToTheBit) {
  // The eight-lane kernels are the four-lane ones lane for lane: the same
  // results whatever the processor, NaNs, infinities, overflowing squares
  // and kernels that underflow to subnormals or to 0 included.
  std::mt19937 rng(33);
  std::uniform_real_distribution<double> u(0, 1);
  const double specials[] = {NAN, INFINITY, -INFINITY, 1e300, 4e-320, -0.0, 0.0};
  for (int C = 1; C <= 4; ++C) {
    const SumsFn four = zavok::joint::sums_vector_256(C);
    const SumsFn eight = zavok::joint::sums_vector_avx512(C);
    if (!four || !eight) GTEST_SKIP() << "no AVX-512 here";
    for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 17, 49, 63})
      for (int special = 0; special < 3; ++special) {
        Window w(C, n, &rng);
        if (special == 1)
          for (int k = 0; k < 1 + n / 8; ++k)
            w.x(static_cast<int>(rng() % C), static_cast<int>(rng() % n)) = specials[rng() % 7];
        // A narrow kernel: most cells' exps far down the subnormal range.
        const Tables t = tables(special == 2 ? 0.02 + 0.01 * u(rng) : 0.05 + u(rng));
        double y[4];
        for (double& v : y) v = u(rng);
        double g0[4], H0[16], g[4], H[16];
        four(t, w.s, n, y, g0, H0);
        eight(t, w.s, n, y, g, H);
        const std::string label =
            "C " + std::to_string(C) + " n " + std::to_string(n) + " special " + std::to_string(special);
        for (int c = 0; c < C; ++c) EXPECT_TRUE(bits::same(g[c], g0[c])) << label << " g" << c;
        for (int k = 0; k < C * C; ++k) EXPECT_TRUE(bits::same(H[k], H0[k])) << label << " H" << k;
      }
  }
}

TEST(ColourSums, VectorisedFormIsTheLiteralSumUpToRounding) {
  std::mt19937 rng(32);
  std::uniform_real_distribution<double> u(0, 1);
  for (int C = 1; C <= 4; ++C)
    for (int n : {1, 3, 4, 5, 9, 16, 49, 63}) {
      const SumsFn sums = zavok::joint::sums_vector(C);
      if (!sums) GTEST_SKIP() << "no vectorised form in this build";
      Window w(C, n, &rng);
      const Tables t = tables(0.2 + u(rng));
      double y[4];
      for (double& v : y) v = u(rng);
      double g0[4], H0[16], g[4], H[16];
      literal(t, w, y, g0, H0);
      sums(t, w.s, n, y, g, H);
      // Relative to the sums' own size: terms of either sign cancel.
      double scale = 0;
      for (int k = 0; k < C * C; ++k) scale = std::fmax(scale, std::fabs(H0[k]));
      for (int c = 0; c < C; ++c) scale = std::fmax(scale, std::fabs(g0[c]));
      for (int c = 0; c < C; ++c) EXPECT_NEAR(g[c], g0[c], 1e-12 * scale) << "C " << C << " n " << n;
      for (int k = 0; k < C * C; ++k) EXPECT_NEAR(H[k], H0[k], 1e-12 * scale) << "C " << C << " n " << n;
    }
}

}  // namespace
