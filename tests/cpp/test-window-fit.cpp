// The trimmed fit of a sliding window: the window's values kept sorted as it
// moves (SlidingSort), the fit from those sorted values (lts_sorted) and the
// partial partition sort it falls back on where ties straddle the run's
// edges (partition_split), each against the literal sort and fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "robust-literal.h"
#include "robust/partition.h"
#include "robust/robust.h"
#include "robust/sliding-sort.h"
#include "robust/window-fit.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

int pick(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// The kinds of window the smoother meets, and the ones where ties decide.
enum Kind { continuous, eight_bit, few_values, all_equal, signed_zeros, infinities, kinds };

double draw(std::mt19937& rng, Kind kind, const Vec& pool) {
  switch (kind) {
    case continuous: return std::normal_distribution<double>(0.4, 0.1)(rng);
    case eight_bit: return pick(rng, 90, 120) / 255.0;
    case few_values:
    case all_equal: return pool[pick(rng, 0, static_cast<int>(pool.size()) - 1)];
    case signed_zeros: return pick(rng, 0, 3) == 0 ? pick(rng, -2, 2) : (pick(rng, 0, 1) ? 0.0 : -0.0);
    default: {
      const int r = pick(rng, 0, 5);
      return r == 0 ? kInf : r == 1 ? -kInf : pick(rng, -3, 3) / 4.0;
    }
  }
}

Vec values(std::mt19937& rng, Kind kind, std::size_t n) {
  Vec pool(kind == all_equal ? 1 : pick(rng, 2, 5));
  for (double& v : pool) v = std::uniform_real_distribution<double>(-3, 3)(rng);
  Vec x(n);
  for (double& v : x) v = draw(rng, kind, pool);
  return x;
}

// x sorted ascending as the fit may be handed it: zeros cleaned to +0, or
// left with their signs and every run of equal values shuffled.
Vec sorted_copy(const Vec& x, std::mt19937& rng, bool clean) {
  Vec s = x;
  if (clean) {
    for (double& v : s) v += 0.0;
    std::sort(s.begin(), s.end());
  } else {
    std::shuffle(s.begin(), s.end(), rng);
    std::stable_sort(s.begin(), s.end());
  }
  return s;
}

TEST(SlidingSort, EveryWindowSortedAsIfAfresh) {
  std::mt19937 rng(7);
  for (int side : {1, 2, 3, 5, 8, 21}) {
    for (int kind = 0; kind < kinds; ++kind) {
      const std::size_t rows = side + 3, cols = side + 40;
      Vec img = values(rng, static_cast<Kind>(kind), rows * cols);
      // NaNs in a few places: left out, and counted.
      if (kind % 2 == 0)
        for (int k = 0; k < 4; ++k) img[pick(rng, 0, static_cast<int>(img.size()) - 1)] = kNaN;
      zavok::SlidingSort sorter(side);
      const std::size_t r0 = pick(rng, 0, 3);
      const std::size_t first = pick(rng, 0, 10);
      for (std::size_t c = first; c + side <= cols; ++c) {
        if (c == first)
          sorter.start(img.data() + r0 * cols + c, cols);
        else
          sorter.slide();
        Vec want;
        bool nan = false;
        for (int m = 0; m < side; ++m)
          for (int g = 0; g < side; ++g) {
            const double v = img[(r0 + m) * cols + c + g];
            if (std::isnan(v))
              nan = true;
            else
              want.push_back(v + 0.0);
          }
        std::sort(want.begin(), want.end());
        const std::string what = "side " + std::to_string(side) + " kind " +
                                 std::to_string(kind) + " column " + std::to_string(c);
        ASSERT_EQ(nan, sorter.has_nan()) << what;
        ASSERT_EQ(static_cast<int>(want.size()), sorter.size()) << what;
        for (std::size_t i = 0; i < want.size(); ++i)
          ASSERT_EQ(bits::of(want[i]), bits::of(sorter.values()[i])) << what << " rank " << i;
      }
    }
  }
}

// The elements before each cut are those the full sort puts there, whatever
// the cuts; NaN keys included, where the literal scheme would not end.
TEST(PartitionSplit, SettlesTheCutsAsTheFullSort) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = pick(rng, 1, trial % 10 == 0 ? 500 : 40);
    Vec x = values(rng, static_cast<Kind>(trial % kinds), n);
    if (trial % 3 == 0) x[pick(rng, 0, n - 1)] = kNaN;
    int c1 = pick(rng, 0, n), c2 = pick(rng, 0, n);
    if (c1 > c2) std::swap(c1, c2);
    IVec full(n), split(n);
    std::iota(full.begin(), full.end(), 0);
    std::iota(split.begin(), split.end(), 0);
    zavok::detail::partition_sort(zavok::detail::Indexed{full.data(), x.data()}, n, 0, n - 1, 1);
    zavok::detail::partition_split(zavok::detail::Indexed{split.data(), x.data()}, 0, n - 1, c1,
                                   c2);
    for (int c : {c1, c2}) {
      IVec a(full.begin(), full.begin() + c), b(split.begin(), split.begin() + c);
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      ASSERT_EQ(a, b) << "trial " << trial << " n " << n << " cut " << c;
    }
  }
}

// Mask and location to the bit against the literal fit, with the sorted
// values given in any arrangement of ties, on windows where the run's first
// or last value ties with one outside it (8-bit, few values, all equal,
// zeros of both signs) as well as on continuous ones.
TEST(LtsSorted, AgreesWithTheLiteralFit) {
  std::mt19937 rng(23);
  int straddled = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const Kind kind = static_cast<Kind>(trial % kinds);
    const int n = trial % 50 == 0 ? 441 : pick(rng, 1, 49);
    const int t = trial % 97 == 0 ? n + pick(rng, 0, 2) : pick(rng, 0, n - 1);
    const Vec x = values(rng, kind, n);
    const Vec sorted = sorted_copy(x, rng, trial % 2 == 0);
    IVec want(n, -1), got(n, -1), idx(n);
    double loc = kNaN;
    if (t < n) {
      loc = literal::lts(x.data(), n, t, want.data());
    } else {
      std::fill(want.begin(), want.end(), 0);
    }
    double fit = 0;
    zavok::lts_sorted(x.data(), sorted.data(), n, t, got.data(), idx.data(), &fit);
    const std::string what = "trial " + std::to_string(trial) + " kind " +
                             std::to_string(kind) + " n " + std::to_string(n) + " t " +
                             std::to_string(t);
    ASSERT_EQ(want, got) << what;
    if (std::isnan(loc))
      ASSERT_TRUE(std::isnan(fit)) << what;
    else
      ASSERT_EQ(bits::of(loc), bits::of(fit)) << what;
    // Count the windows where a kept value equals a trimmed one.
    if (t < n) {
      bool tie = false;
      for (int p = 0; p < n && !tie; ++p)
        for (int q = 0; q < n && !tie; ++q) tie = want[p] == 1 && want[q] == 0 && x[p] == x[q];
      straddled += tie;
    }
  }
  // The arrangement of ties decided in a good share of the cases.
  EXPECT_GT(straddled, 1000);
}

// Large windows of 8-bit values and of continuous ones with impulses, as the
// smoother hands them over.
TEST(LtsSorted, LargeWindowsAgreeWithTheLiteralFit) {
  std::mt19937 rng(29);
  for (int n : {441, 2601, 4225}) {
    for (Kind kind : {continuous, eight_bit}) {
      Vec x = values(rng, kind, n);
      for (int k = 0; k < n / 20; ++k) x[pick(rng, 0, n - 1)] = pick(rng, 0, 1);
      const Vec sorted = sorted_copy(x, rng, true);
      for (double trim : {0.05, 0.1, 0.5}) {
        const int t = static_cast<int>(n * trim);
        IVec want(n), got(n), idx(n);
        const double loc = literal::lts(x.data(), n, t, want.data());
        double fit = 0;
        zavok::lts_sorted(x.data(), sorted.data(), n, t, got.data(), idx.data(), &fit);
        // Without the location, the same mask.
        IVec bare(n);
        zavok::lts_sorted(x.data(), sorted.data(), n, t, bare.data(), idx.data(), nullptr);
        ASSERT_EQ(got, bare) << n << " " << kind << " " << trim;
        ASSERT_EQ(want, got) << n << " " << kind << " " << trim;
        ASSERT_EQ(bits::of(loc), bits::of(fit)) << n << " " << kind << " " << trim;
      }
    }
  }
}

}  // namespace
