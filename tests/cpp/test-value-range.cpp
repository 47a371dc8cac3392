// The finite range of a picture: equal to one plain pass over it for every
// thread count, blocks cut anywhere, values that are not numbers skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "smoothing/value-range.h"

namespace {

zavok::FiniteRange one_pass(const std::vector<double>& x) {
  zavok::FiniteRange r{HUGE_VAL, -HUGE_VAL};
  for (double v : x) {
    if (!std::isfinite(v)) continue;
    if (v < r.lo) r.lo = v;
    if (v > r.hi) r.hi = v;
  }
  return r;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ValueRange, EqualsOnePassForEveryThreadCount) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Lengths around the block size; zeros of both signs where blocks meet, so
  // that the first one met must win; a picture with no finite value at all.
  for (std::size_t n : {0u, 1u, 65535u, 65536u, 65537u, 300000u}) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      std::vector<double> x(n);
      for (double& v : x) v = pattern == 2 ? nan : u(rng);
      if (pattern == 1) {
        // The smallest values are zeros, -0 first: which zero comes back shows
        // whether blocks were taken in order.
        for (double& v : x) v = 1 + std::fabs(v);
        for (std::size_t i = 0; i < n; i += 997) x[i] = i % 2 ? HUGE_VAL : nan;
        for (std::size_t i = 1; i < n; i += 65536) x[i] = i == 1 ? -0.0 : 0.0;
      }
      const zavok::FiniteRange want = one_pass(x);
      for (int threads : {1, 2, 3, 8}) {
        const zavok::FiniteRange got = zavok::finite_range(x.data(), n, threads);
        EXPECT_TRUE(same_bits(got.lo, want.lo) && same_bits(got.hi, want.hi))
            << "n " << n << " pattern " << pattern << " threads " << threads;
      }
    }
  }
}

}  // namespace
