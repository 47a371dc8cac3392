// The exported sort, means and trimmed fit against their literal
// transcription, on ties, NaNs, infinities and adversarial pivots.
#include "robust/robust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "robust-literal.h"
#include "robust/partition.h"
#include "scale.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// NaN matches any NaN; everything else must match to the bit (so -0 != 0).
void expect_same(double expected, double actual, const std::string& what) {
  EXPECT_TRUE(bits::same(expected, actual)) << what << ": expected " << expected << ", got "
                                            << actual;
}

IVec iota(int n) {
  IVec v(n > 0 ? n : 0);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

Vec gather(const Vec& x, const IVec& idx) {
  Vec v(idx.size());
  for (std::size_t i = 0; i < idx.size(); ++i) v[i] = x[idx[i]];
  return v;
}

// Nullptr for empty vectors, so that an empty input that is read crashes.
template <class T>
T* ptr(std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

int pick(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// n values drawn from a pool of a few, so that ties abound. The pool mixes
// signs, fractions that round when summed, and sometimes -0, 0 and infinity.
Vec tied(std::mt19937& rng, int n, bool specials = true) {
  const int k = pick(rng, 1, 6);
  Vec pool(k);
  for (double& v : pool) {
    switch (pick(rng, 0, specials ? 9 : 7)) {
      case 8: v = pick(rng, 0, 1) ? 0.0 : -0.0; break;
      case 9: v = pick(rng, 0, 1) ? kInf : -kInf; break;
      default: v = std::uniform_real_distribution<double>(-10, 10)(rng); break;
    }
  }
  Vec x(n);
  for (double& v : x) v = pool[pick(rng, 0, k - 1)];
  return x;
}

// Values 0..n-1 placed so that every pivot the scheme takes is the largest
// key of its range: it ends at the top, the left part is all the rest, and
// recursing into the left goes n deep. Built by replaying the partitions.
Vec max_pivot_input(int n) {
  IVec at = iota(n);  // at[p]: the original position now sitting at p
  Vec x(n);
  for (int hi = n - 1; hi >= 1; --hi) {
    const int mid = hi / 2;
    x[at[mid]] = hi;
    std::swap(at[mid], at[hi]);  // the one swap that partition makes
  }
  if (n > 0) x[at[0]] = 0;
  return x;
}

// The mirror image: every pivot is the smallest of its range and the right
// part is all the rest.
Vec min_pivot_input(int n) {
  IVec at = iota(n);
  Vec x(n);
  for (int lo = 0; lo < n - 1; ++lo) {
    const int mid = lo + (n - 1 - lo) / 2;
    x[at[mid]] = lo;
    std::swap(at[mid], at[lo]);
  }
  if (n > 0) x[at[n - 1]] = n - 1;
  return x;
}

// ---------------------------------------------------------------------------
// Sorting

TEST(Sort, Examples) {
  struct Case {
    const char* name;
    Vec x;
    IVec idx;
    int lo, hi, mode;
    IVec expected;
  };
  const Case cases[] = {
      // Equal keys 3 at positions 0 and 2 come out in the scheme's order.
      {"ties", {3, 1, 3, 2}, {0, 1, 2, 3}, 0, 3, 1, {1, 3, 0, 2}},
      {"subrange", {3, 1, 3, 2}, {0, 1, 2, 3}, 1, 3, 1, {0, 1, 3, 2}},
      {"lo == hi", {3, 1, 3, 2}, {2, 0, 3, 1}, 2, 2, 1, {2, 0, 3, 1}},
      {"lo > hi", {3, 1, 3, 2}, {2, 0, 3, 1}, 3, 1, 1, {2, 0, 3, 1}},
      {"sorted", {1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}, 0, 4, 1, {0, 1, 2, 3, 4}},
      {"reversed", {5, 4, 3, 2, 1}, {0, 1, 2, 3, 4}, 0, 4, 1, {4, 3, 2, 1, 0}},
      // All keys equal: no swap ever happens, whatever the positions hold.
      {"all equal", {7, 7, 7, 7, 7}, {3, 0, 4, 2, 1}, 0, 4, 1, {3, 0, 4, 2, 1}},
      {"all equal, partial", {7, 7, 7, 7, 7}, {3, 0, 4, 2, 1}, 0, 4, 2, {3, 0, 4, 2, 1}},
      {"mode 0 sorts fully", {5, 4, 3, 2, 1}, {0, 1, 2, 3, 4}, 0, 4, 0, {4, 3, 2, 1, 0}},
      {"negative mode sorts fully", {5, 4, 3, 2, 1}, {0, 1, 2, 3, 4}, 0, 4, INT_MIN,
       {4, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.x.size());
    IVec idx = c.idx;
    indexsort(idx.data(), c.x.data(), n, c.lo, c.hi, c.mode);
    EXPECT_EQ(c.expected, idx) << c.name;

    Vec a = gather(c.x, c.idx);
    qsort(a.data(), n, c.lo, c.hi, c.mode);
    EXPECT_EQ(bits::of(gather(c.x, c.expected)), bits::of(a)) << c.name;

    // The oracle itself must get these right.
    idx = c.idx;
    literal::indexsort(idx.data(), c.x.data(), n, c.lo, c.hi, std::max(c.mode, 1));
    EXPECT_EQ(c.expected, idx) << c.name << " (literal)";
  }
}

// Both functions, both modes, subranges, arbitrary n for the target: the
// arrangement, ties included, must be the literal scheme's.
TEST(Sort, ArrangesExactlyAsTheLiteralScheme) {
  std::mt19937 rng(12345);
  const int modes[] = {1, 1, 2, 2, 3, 4, 5, 8, 0, -3};
  for (int trial = 0, trials = scale::cases(4000); trial < trials; ++trial) {
    const int len = pick(rng, 0, trial % 20 == 0 ? 600 : 40);
    Vec x = tied(rng, len);
    int lo = 0, hi = len - 1;
    if (len > 0 && pick(rng, 0, 1)) {
      lo = pick(rng, 0, len - 1);
      hi = pick(rng, 0, len - 1);
    }
    const int mode = modes[pick(rng, 0, 9)];
    const int n = pick(rng, 0, 3) ? len : pick(rng, 0, 2 * len + 8);
    IVec start = iota(len);
    std::shuffle(start.begin(), start.end(), rng);
    const std::string what = "len " + std::to_string(len) + " lo " + std::to_string(lo) +
                             " hi " + std::to_string(hi) + " n " + std::to_string(n) +
                             " mode " + std::to_string(mode);

    IVec got = start, want = start;
    indexsort(ptr(got), ptr(x), n, lo, hi, mode);
    literal::indexsort(ptr(want), ptr(x), n, lo, hi, std::max(mode, 1));
    ASSERT_EQ(want, got) << what;

    Vec a = gather(x, start), b = a;
    qsort(ptr(a), n, lo, hi, mode);
    literal::qsort(ptr(b), n, lo, hi, std::max(mode, 1));
    ASSERT_EQ(bits::of(b), bits::of(a)) << what;
    // The same moves on values as on positions.
    ASSERT_EQ(bits::of(gather(x, got)), bits::of(a)) << what;
  }
}

// Every position n/mode - 2 ... n/mode + 2 inside lo..hi holds what a full
// sort of lo..hi would put there; positions outside lo..hi are untouched.
TEST(Sort, PartialModeSettlesTheTarget) {
  auto check = [](const Vec& x, int n, int lo, int hi, int mode) {
    Vec want = x;
    std::sort(want.begin() + lo, want.begin() + hi + 1);
    const int q = n / mode;
    Vec a = x;
    qsort(a.data(), n, lo, hi, mode);
    IVec idx = iota(static_cast<int>(x.size()));
    indexsort(idx.data(), x.data(), n, lo, hi, mode);
    const Vec b = gather(x, idx);
    for (int p = 0; p < static_cast<int>(x.size()); ++p) {
      if (p >= lo && p <= hi && (p < q - 2 || p > q + 2)) continue;
      if (a[p] != want[p] || b[p] != want[p]) {
        ADD_FAILURE() << "position " << p << " n " << n << " lo " << lo << " hi " << hi
                      << " mode " << mode << ": want " << want[p] << ", qsort " << a[p]
                      << ", indexsort " << b[p];
        return false;
      }
    }
    // Whatever else moved stayed within lo..hi.
    std::sort(a.begin() + lo, a.begin() + hi + 1);
    EXPECT_EQ(want, a);
    return true;
  };

  // Mode 2 on n = 7 and 8 from every order of distinct and of tied values.
  const Vec bases[] = {{0, 1, 2, 3, 4, 5, 6},    {0, 0, 1, 1, 1, 2, 3},
                       {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 1, 1, 1, 2, 3, 3}};
  for (Vec x : bases) {
    const int n = static_cast<int>(x.size());
    do {
      if (!check(x, n, 0, n - 1, 2)) return;
    } while (std::next_permutation(x.begin(), x.end()));
  }

  std::mt19937 rng(777);
  for (int trial = 0, trials = scale::cases(3000); trial < trials; ++trial) {
    const int len = pick(rng, 1, 60);
    const Vec x = tied(rng, len, false);
    int lo = pick(rng, 0, len - 1), hi = pick(rng, 0, len - 1);
    if (lo > hi) std::swap(lo, hi);
    if (!check(x, len, lo, hi, pick(rng, 2, 9))) return;
  }
}

// Not-a-number keys: the sort ends, NaNs go last, numbers are in order, and
// the arrangement is the literal scheme's on the ranks (NaN ranked top).
TEST(Sort, NaNKeysSortLast) {
  std::vector<Vec> cases = {
      {kNaN},
      {kNaN, kNaN, kNaN, kNaN, kNaN},
      {kNaN, 1},
      {1, kNaN},
      {3, kNaN, 1},  // NaN pivot
      {kNaN, 2, kNaN, 1, kNaN},
      {2, 1, kNaN, kNaN, 0, kNaN, kNaN},
      {kInf, kNaN, -kInf, kNaN, 0, -kNaN, kInf},
      {-0.0, kNaN, 0.0, -kNaN, -0.0, 0.0},
  };
  std::mt19937 rng(4242);
  for (int trial = 0, trials = scale::cases(1500); trial < trials; ++trial) {
    Vec x = tied(rng, pick(rng, 1, trial % 10 == 0 ? 300 : 30));
    const int nans = pick(rng, 0, static_cast<int>(x.size()));
    for (int k = 0; k < nans; ++k)
      x[pick(rng, 0, static_cast<int>(x.size()) - 1)] = pick(rng, 0, 1) ? kNaN : -kNaN;
    cases.push_back(x);
  }

  for (const Vec& x : cases) {
    const int n = static_cast<int>(x.size());
    const Vec r = literal::ranks(x);
    for (int mode : {1, 2, 3}) {
      IVec got = iota(n), want = iota(n);
      indexsort(got.data(), x.data(), n, 0, n - 1, mode);
      literal::indexsort(want.data(), r.data(), n, 0, n - 1, mode);
      ASSERT_EQ(want, got) << "n " << n << " mode " << mode;

      Vec a = x;
      qsort(a.data(), n, 0, n - 1, mode);
      ASSERT_EQ(bits::of(gather(x, got)), bits::of(a)) << "n " << n << " mode " << mode;

      if (mode != 1) continue;
      auto is_nan = [](double v) { return std::isnan(v); };
      const auto first_nan = std::find_if(a.begin(), a.end(), is_nan);
      EXPECT_TRUE(std::all_of(first_nan, a.end(), is_nan)) << "n " << n;
      EXPECT_TRUE(std::is_sorted(a.begin(), first_nan)) << "n " << n;
    }
  }
}

// Inputs that drive the literal scheme's one-sided recursion deep stay
// within log2(n) levels, with the literal arrangement. Two-valued data (a
// binary image) is enough: the literal goes about n/4 deep on it.
TEST(Sort, RecursionDepthIsLogarithmic) {
  struct Case {
    const char* name;
    Vec x;
    int mode;
    int literal_depth_at_least;  // shows the input is adversarial
  };
  std::mt19937 rng(99);
  Vec binary(8000);
  for (double& v : binary) v = static_cast<double>(rng() % 2);
  const int n = 2500;
  const Case cases[] = {
      {"largest pivots", max_pivot_input(n), 1, n - 1},
      {"largest pivots, partial", max_pivot_input(n), 2, n / 2 - 2},
      // Pushes the other side, which the literal loops over.
      {"smallest pivots", min_pivot_input(n), 1, 1},
      {"smallest pivots, partial", min_pivot_input(n), 2, 1},
      {"two values", binary, 1, 8000 / 8},
      {"two values, partial", binary, 3, 8000 / 16},
      {"all equal", Vec(100000, 1.0), 1, 1},
  };
  for (const Case& c : cases) {
    const int len = static_cast<int>(c.x.size());
    const int bound = 1 + static_cast<int>(std::floor(std::log2(len)));

    IVec lib = iota(len), lit = iota(len);
    int lib_depth = 0, lit_depth = 0;
    zavok::detail::partition_sort(zavok::detail::Indexed{lib.data(), c.x.data()}, len, 0,
                                  len - 1, c.mode, &lib_depth);
    literal::indexsort(lit.data(), c.x.data(), len, 0, len - 1, c.mode, &lit_depth);
    EXPECT_GE(lit_depth, c.literal_depth_at_least) << c.name;
    EXPECT_LE(lib_depth, bound) << c.name;
    EXPECT_EQ(lit, lib) << c.name;

    Vec a = c.x;
    lib_depth = 0;
    zavok::detail::partition_sort(zavok::detail::Values{a.data()}, len, 0, len - 1, c.mode,
                                  &lib_depth);
    EXPECT_LE(lib_depth, bound) << c.name;

    // The exported functions take the same path.
    IVec pub = iota(len);
    indexsort(pub.data(), c.x.data(), len, 0, len - 1, c.mode);
    EXPECT_EQ(lit, pub) << c.name;
    Vec b = c.x;
    qsort(b.data(), len, 0, len - 1, c.mode);
    EXPECT_EQ(bits::of(gather(c.x, lit)), bits::of(b)) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Means

TEST(Mean, Examples) {
  Vec x = {1, 2, 3, 4};
  IVec idx = {3, 0};
  EXPECT_EQ(2.5, mean(x.data(), 4));
  EXPECT_EQ(2.5, indexmean(idx.data(), x.data(), 2));
  EXPECT_EQ(3.0, indexmean(idx.data() + 1, x.data() + 2, 1));

  // Nothing is read for n <= 0 (null pointers would fault): 0/n.
  EXPECT_TRUE(std::isnan(mean(nullptr, 0)));
  EXPECT_TRUE(std::isnan(indexmean(nullptr, nullptr, 0)));
  expect_same(-0.0, mean(nullptr, -3), "mean, n < 0");
  expect_same(-0.0, indexmean(nullptr, nullptr, INT_MIN), "indexmean, n < 0");
}

TEST(Mean, SumsInLongDoubleAndDividesOnce) {
  std::mt19937 rng(5);
  for (int trial = 0, trials = scale::cases(500); trial < trials; ++trial) {
    Vec v = tied(rng, pick(rng, 1, 50), false);
    for (double& e : v) e *= std::pow(10.0, pick(rng, -5, 12));
    const int n = static_cast<int>(v.size());
    IVec perm = iota(n);
    std::shuffle(perm.begin(), perm.end(), rng);
    ASSERT_EQ(bits::of(literal::mean(v.data(), n)), bits::of(mean(v.data(), n)));
    ASSERT_EQ(bits::of(literal::indexmean(perm.data(), v.data(), n)),
              bits::of(indexmean(perm.data(), v.data(), n)));
  }

  if (std::numeric_limits<long double>::digits <= std::numeric_limits<double>::digits)
    GTEST_SKIP() << "long double is no wider than double here";
  // In double the two ones vanish against 1e16.
  Vec x = {1e16, 1, 1, -1e16};
  IVec idx = {0, 1, 2, 3};
  EXPECT_EQ(0.5, mean(x.data(), 4));
  EXPECT_EQ(0.5, indexmean(idx.data(), x.data(), 4));
}

// ---------------------------------------------------------------------------
// Least trimmed squares

// Runs lts() and lts_scratch() on an x of exactly n values and a scratch of
// exactly n ints (so that the sanitizer sees any overrun), with mask entries
// past n kept as sentinels. Returns lts()'s result; the mask has n entries.
struct Fit {
  double location;
  IVec mask;
};

Fit fit(const Vec& values, int n, int t) {
  const int kSentinel = -7;
  const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
  Vec x = values;
  Vec x_before = x;
  IVec mask(len + 2, kSentinel), mask2(len + 2, kSentinel);
  IVec scratch(len, INT_MIN);  // garbage on entry must not matter
  const double got = lts(ptr(x), n, t, mask.data());
  const double got2 = zavok::lts_scratch(ptr(x), n, t, mask2.data(), ptr(scratch));
  EXPECT_EQ(bits::of(x_before), bits::of(x)) << "x was written";
  EXPECT_EQ(bits::of(got), bits::of(got2)) << "lts_scratch differs from lts";
  EXPECT_EQ(mask, mask2) << "lts_scratch differs from lts";
  for (std::size_t p = len; p < mask.size(); ++p) EXPECT_EQ(kSentinel, mask[p]) << p;
  mask.resize(len);
  return {got, mask};
}

TEST(Lts, Examples) {
  struct Case {
    const char* name;
    Vec x;
    int n, t;
    double location;
    IVec mask;
  };
  const Case cases[] = {
      {"no trimming", {4, 1, 3, 2}, 4, 0, 2.5, {1, 1, 1, 1}},
      {"negative t is none", {1, 2, 3, 100}, 4, -1, 26.5, {1, 1, 1, 1}},
      {"INT_MIN t is none", {1, 2, 3, 100}, 4, INT_MIN, 26.5, {1, 1, 1, 1}},
      {"outlier above", {1, 2, 3, 100}, 4, 1, 2, {1, 1, 1, 0}},
      {"outlier below", {10, 1, 2}, 3, 1, 1.5, {0, 1, 1}},
      {"equal sums keep the earlier run", {1, 2, 3}, 3, 1, 1.5, {1, 1, 0}},
      {"single survivor is the smallest", {5, 1, 3}, 3, 2, 1, {0, 1, 0}},
      {"NaN trimmed first", {2, kNaN, 1, 3}, 4, 1, 2, {1, 0, 1, 1}},
      // More NaNs than t: NaN. The NaN at 1 is the first pivot and ends
      // before the one at 3, so it is the one retained.
      {"NaNs beyond t", {2, kNaN, 1, kNaN}, 4, 1, kNaN, {1, 1, 1, 0}},
      {"t == n", {1, 2, 3}, 3, 3, kNaN, {0, 0, 0}},
      {"t > n", {1, 2, 3}, 3, 5, kNaN, {0, 0, 0}},
      {"t = INT_MAX", {1, 2, 3}, 3, INT_MAX, kNaN, {0, 0, 0}},
      {"n == 0", {}, 0, 0, kNaN, {}},
      {"n < 0", {}, -2, 1, -0.0, {}},
      {"n = INT_MIN", {}, INT_MIN, INT_MIN, -0.0, {}},
  };
  for (const Case& c : cases) {
    const Fit f = fit(c.x, c.n, c.t);
    expect_same(c.location, f.location, c.name);
    EXPECT_EQ(c.mask, f.mask) << c.name;
  }
}

// Location to the bit and mask against the literal fit, on tied values where
// the arrangement of equal keys decides the mask.
TEST(Lts, AgreesWithTheLiteralFit) {
  std::mt19937 rng(31337);
  for (int trial = 0, trials = scale::cases(3000); trial < trials; ++trial) {
    const int n = pick(rng, 1, trial % 20 == 0 ? 200 : 25);
    const int t = pick(rng, 0, n - 1);
    const Vec x = tied(rng, n);
    IVec want(n);
    const double loc = literal::lts(x.data(), n, t, want.data());
    const Fit f = fit(x, n, t);
    ASSERT_EQ(bits::of(loc), bits::of(f.location)) << "n " << n << " t " << t;
    ASSERT_EQ(want, f.mask) << "n " << n << " t " << t;
  }
}

// A run holding an infinity has a sum that is not a number; it must lose to
// every run without one, also when it is the first run (an -Inf sorts first).
TEST(Lts, InfinitiesAreTrimmedWhenTheyCanBe) {
  struct Case {
    Vec x;
    int t;
    double location;
    IVec mask;
  };
  const std::vector<Case> cases = {
      {{-kInf, 1, 2, 3}, 1, 2, {0, 1, 1, 1}},
      {{2, kInf, 1, -kInf, 3}, 2, 2, {1, 0, 1, 0, 1}},
      {{5, -kInf, -kInf}, 1, -kInf, {0, 1, 1}},  // only runs with an -Inf: run 0
      {{1, kInf, 2}, 1, 1.5, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    const Fit f = fit(c.x, static_cast<int>(c.x.size()), c.t);
    expect_same(c.location, f.location, "t " + std::to_string(c.t));
    EXPECT_EQ(f.mask, c.mask);
  }
}

// Runs whose sums of squares are equal in exact arithmetic, and differ only
// by rounding: evenly spaced values (every run is a shift of the first),
// mirrored sets, and a large offset that leaves the spread a few ulps wide.
// The fit must pick exactly the run the run-by-run comparison picks.
TEST(Lts, NearTiesPickTheLiteralRun) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0, trials = scale::cases(600); trial < trials; ++trial) {
    const int n = pick(rng, 2, trial % 10 == 0 ? 2601 : 60);
    const int t = pick(rng, 1, n - 1);
    const double offset = u(rng) * std::pow(10.0, pick(rng, -3, 12));
    const double step = std::fabs(u(rng)) * std::pow(10.0, pick(rng, -6, 2)) + 1e-300;
    Vec x(n);
    for (int p = 0; p < n; ++p) {
      switch (trial % 3) {
        case 0: x[p] = offset + p * step; break;                  // evenly spaced
        case 1: x[p] = offset + (p % 2 ? 1 : -1) * (p / 2) * step; break;  // mirrored
        default: x[p] = std::nextafter(offset, offset + (p % 5) * step * 1e300); break;
      }
    }
    std::shuffle(x.begin(), x.end(), rng);
    // Some sets far below the normal range, where rounding is absolute.
    if (trial % 7 == 0)
      for (double& v : x) v = std::ldexp(v, -1060 - static_cast<int>(std::log2(std::fabs(offset) + 1)));
    IVec want(n);
    const double loc = literal::lts(x.data(), n, t, want.data());
    const Fit f = fit(x, n, t);
    ASSERT_EQ(bits::of(loc), bits::of(f.location)) << "trial " << trial << " n " << n << " t " << t;
    ASSERT_EQ(want, f.mask) << "trial " << trial << " n " << n << " t " << t;
  }
}

// Subnormal values: squares and means round by an absolute step there.
TEST(Lts, SubnormalValuesPickTheLiteralRun) {
  const int k[30] = {-5,  -10, -15, -20, -25, -30, -35, -40,  -45,  -50,  -55,  -60,  -65,  -70,  -75,
                     -80, -76, -81, -86, -91, -96, -101, -106, -111, -116, -121, -126, -131, -136, -141};
  for (int scale : {-1074, -1040, -540}) {
    Vec x(30);
    for (int i = 0; i < 30; ++i) x[i] = std::ldexp(k[i], scale);
    IVec want(30);
    const double loc = literal::lts(x.data(), 30, 9, want.data());
    const Fit f = fit(x, 30, 9);
    EXPECT_EQ(bits::of(loc), bits::of(f.location)) << scale;
    EXPECT_EQ(want, f.mask) << scale;
  }
}

// Window-sized sets of smooth and of 8-bit values, where the fit skips most
// runs: the choice is still the literal one.
TEST(Lts, LargeWindowsAgreeWithTheLiteralFit) {
  std::mt19937 rng(5);
  for (int n : {441, 1681, 2601}) {
    for (bool eight_bit : {false, true}) {
      Vec x(n);
      for (double& v : x)
        v = eight_bit ? pick(rng, 0, 255) / 255.0
                      : std::normal_distribution<double>(0.3, 0.05)(rng);
      for (int k = 0; k < n / 20; ++k) x[pick(rng, 0, n - 1)] = pick(rng, 0, 1);  // impulses
      for (double trim : {0.05, 0.25, 0.5}) {
        const int t = static_cast<int>(n * trim);
        IVec want(n);
        const double loc = literal::lts(x.data(), n, t, want.data());
        const Fit f = fit(x, n, t);
        ASSERT_EQ(bits::of(loc), bits::of(f.location)) << n << " " << trim;
        ASSERT_EQ(want, f.mask) << n << " " << trim;
      }
    }
  }
}

// With k NaNs among the values: the literal fit on ranks agrees; for k <= t
// the location is a number, every NaN is masked out, and the location is the
// fit of the numbers alone with t - k trimmed.
TEST(Lts, NaNsAreTrimmedFirst) {
  std::mt19937 rng(2718);
  for (int trial = 0, trials = scale::cases(2000); trial < trials; ++trial) {
    const int n = pick(rng, 1, 25);
    const int t = pick(rng, 0, n - 1);
    Vec x = tied(rng, n, false);
    std::vector<bool> is_nan(n, false);
    for (int k = pick(rng, 0, n); k > 0; --k) is_nan[pick(rng, 0, n - 1)] = true;
    Vec numbers;
    for (int p = 0; p < n; ++p) {
      if (is_nan[p])
        x[p] = kNaN;
      else
        numbers.push_back(x[p]);
    }
    const int k = n - static_cast<int>(numbers.size());
    const std::string what = "n " + std::to_string(n) + " t " + std::to_string(t) + " NaNs " +
                             std::to_string(k);

    const Fit f = fit(x, n, t);
    const Vec r = literal::ranks(x);
    IVec want(n);
    const double loc = literal::lts(x.data(), n, t, want.data(), r.data());
    ASSERT_EQ(std::isnan(loc), std::isnan(f.location)) << what;
    if (!std::isnan(loc)) {
      ASSERT_EQ(bits::of(loc), bits::of(f.location)) << what;
    }
    ASSERT_EQ(want, f.mask) << what;

    if (k > t) continue;
    ASSERT_FALSE(std::isnan(f.location)) << what;
    for (int p = 0; p < n; ++p) {
      if (is_nan[p]) {
        ASSERT_EQ(0, f.mask[p]) << what << " position " << p;
      }
    }
    ASSERT_EQ(n - t, std::count(f.mask.begin(), f.mask.end(), 1)) << what;
    const Fit g = fit(numbers, n - k, t - k);
    ASSERT_EQ(bits::of(g.location), bits::of(f.location)) << what;
  }
}

}  // namespace
