// c_cggm_lts() as R calls it: the literal evaluation's bits, outliers and
// values that are not numbers trimmed, and its own errors.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "calls.h"
#include "oracle.h"
#include "rconsole.h"

namespace {

using calls::cggm;
using calls::cggm_lts;

// 3 x 3 zeros with 1 in the centre, or 5 x 5 zeros with 100.
std::vector<double> spike(int n, double value) {
  std::vector<double> img(n * n, 0.0);
  img[(n / 2) + n * (n / 2)] = value;
  return img;
}

class Trimmed : public ::testing::Test {
 protected:
  void SetUp() override { rconsole::take(); }
};

TEST_F(Trimmed, AgreesBitwiseWithTheLiteralEvaluation) {
  std::mt19937 rng(11);
  struct Case {
    int nrow, ncol;
    double sigma, spatial, trim;
  };
  const Case cases[] = {
      {6, 5, 1, 0.3, 0.2},   {5, 7, 0.5, 0.45, 0.5}, {8, 8, 0.3, 0.2, 0.1},
      {4, 9, 2, 0.12, 0.9},  {7, 3, 0.05, 0.5, 0.3}, {9, 9, 0.25, 0.25, 0.05},
      {5, 5, 0.5, 0.2, 1.0}, {4, 4, 0.7, 0.3, 2.5},  {6, 6, 0.6, 0.34, 0.0},
      {3, 8, 0.4, 0.6, 0.75}};
  for (const Case& c : cases) {
    for (bool integers : {false, true}) {
      std::uniform_real_distribution<double> u(0, 4);
      std::vector<double> img(c.nrow * c.ncol);
      for (double& v : img) v = integers ? std::floor(u(rng)) : u(rng);
      const std::vector<double> got = cggm_lts(img, c.nrow, c.ncol, c.sigma, c.spatial, c.trim);
      const std::vector<double> want =
          oracle::cggm_lts(img, c.nrow, c.ncol, c.sigma, c.spatial, c.trim);
      for (std::size_t p = 0; p < img.size(); ++p)
        ASSERT_TRUE(bits::identical(got[p], want[p]))
            << c.nrow << "x" << c.ncol << " trim " << c.trim << (integers ? " integers" : "")
            << " pixel " << p << ": " << got[p] << " vs " << want[p];
    }
  }
}

// Rows wider than the span a worker slides its sorted window along, so
// that windows are sorted afresh at span starts and slid in between, on any
// thread count; on values where the run's edges tie with trimmed values
// (8-bit, few integers with zeros of both signs, infinities) as well as
// continuous ones. Against the literal sort and fit, which sort every window.
TEST_F(Trimmed, SlidingWindowsAgreeWithTheLiteralFit) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> u(0, 1);
  struct Case {
    int nrow, ncol;
    double spatial, trim;
  };
  const Case cases[] = {{6, 530, 2.5 / 530, 0.2}, {9, 300, 4.2 / 300, 0.1}, {5, 270, 0.5 / 270, 0.4}};
  for (const Case& c : cases)
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<double> img(static_cast<std::size_t>(c.nrow) * c.ncol);
      for (double& v : img) {
        const double r = u(rng);
        switch (kind) {
          case 0: v = 0.3 + 0.1 * r; break;
          case 1: v = std::floor(r * 12) / 255; break;
          case 2: v = r < 0.3 ? 0.0 : r < 0.6 ? -0.0 : std::floor(r * 6) - 3; break;
          default: v = r < 0.05 ? INFINITY : r < 0.1 ? -INFINITY : std::floor(r * 4); break;
        }
      }
      const std::vector<double> want = oracle::cggm_lts(img, c.nrow, c.ncol, 0.5, c.spatial, c.trim);
      zavok::SmoothParams p;
      p.sigma = 0.5;
      p.spatial = c.spatial;
      p.trimmed = true;
      p.trim = c.trim;
      for (int threads : {1, 3, 8}) {
        const std::vector<double> got =
            calls::run(img, c.nrow, c.ncol, p, zavok::Kernel::exact, threads);
        for (std::size_t q = 0; q < img.size(); ++q)
          ASSERT_TRUE(bits::same(got[q], want[q]))
              << c.nrow << "x" << c.ncol << " kind " << kind << " threads " << threads
              << " pixel " << q << ": " << got[q] << " vs " << want[q];
      }
    }
}

TEST_F(Trimmed, NoTrimmingIsThePlainSmoother) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> img(8 * 7);
  for (double& v : img) v = u(rng);
  const std::vector<double> plain = cggm(img, 8, 7, 0.4, 0.3);
  const std::string plain_lines = rconsole::take();
  EXPECT_EQ(cggm_lts(img, 8, 7, 0.4, 0.3, 0), plain);
  EXPECT_EQ(rconsole::take(), plain_lines);
  // A negative fraction trims nothing as well.
  EXPECT_EQ(cggm_lts(img, 8, 7, 0.4, 0.3, -0.5), plain);
  // Empty windows (negative radius): no fit, the same steps as the plain one.
  EXPECT_EQ(cggm_lts(img, 8, 7, 0.4, -0.3, 0.5), cggm(img, 8, 7, 0.4, -0.3));
}

TEST_F(Trimmed, TheOutlierCarriesNoWeight) {
  // radius 1, N = 9, t = 1: wherever the window holds the 100, it is the
  // value trimmed; the centre itself climbs down to 0.
  for (double v : cggm_lts(spike(5, 100), 5, 5, 50, 0.2, 0.2)) EXPECT_EQ(v, 0.0);
}

TEST_F(Trimmed, CentreWithoutItsOwnValue) {
  // radius 1, bandwidth 1.2, N = 9, t = 2: the centre's own 1 is trimmed
  // from its window, so its search sees only zeros.
  const std::vector<double> img = spike(3, 1);
  struct Case {
    double sigma;
    double lo, hi;
    int max_steps;
  };
  double climbed = 1;
  for (int s = 0; s < 31; ++s) climbed += 0.02;
  const Case cases[] = {
      {0.02, climbed, climbed, 31},  // every weight underflows: +sigma each step
      {0.03, 0.06, 0.08, 31},        // convex there: fixed steps down
      {0.05, -0.01, 0.01, 21},       // reaches 0
  };
  for (const Case& c : cases) {
    std::vector<int> steps;
    const std::vector<double> got = cggm_lts(img, 3, 3, c.sigma, 0.4, 0.25);
    const std::vector<double> want = oracle::cggm_lts(img, 3, 3, c.sigma, 0.4, 0.25, &steps);
    EXPECT_TRUE(bits::identical(got[4], want[4])) << c.sigma;
    EXPECT_GE(got[4], c.lo) << c.sigma;
    EXPECT_LE(got[4], c.hi) << c.sigma;
    EXPECT_LE(steps[4], c.max_steps) << c.sigma;
    EXPECT_EQ(cggm(img, 3, 3, c.sigma, 0.4)[4], 1.0) << c.sigma;
  }
}

TEST_F(Trimmed, SingleCellWindows) {
  const std::vector<double> img = {0.5, -1, 2, 7, 3, 1};
  // floor(3 * 0.1) = 0: N = 1.
  EXPECT_EQ(cggm_lts(img, 2, 3, 0.3, 0.1, 0.99), img);
  for (double trim : {1.0, 3.0, double(INFINITY)}) {
    const std::vector<double> out = cggm_lts(img, 2, 3, 0.3, 0.1, trim);
    for (std::size_t p = 0; p < img.size(); ++p) {
      double y = img[p];
      for (int s = 0; s < 31; ++s) y += 0.3;
      EXPECT_EQ(out[p], y) << trim;
    }
  }
}

TEST_F(Trimmed, NonNumbersAreTrimmedFirst) {
  // 5 x 5 ones with two NaNs; radius 1, N = 9, t = floor(9 * 0.25) = 2.
  std::vector<double> img(25, 1.0);
  img[6] = NAN;   // (1, 1)
  img[12] = NAN;  // (2, 2)
  // Every window holds at most two: only the two pixels that start from a
  // NaN end there.
  const std::vector<double> out = cggm_lts(img, 5, 5, 0.5, 0.2, 0.25);
  for (std::size_t p = 0; p < out.size(); ++p) {
    if (p == 6 || p == 12)
      EXPECT_TRUE(std::isnan(out[p]));
    else
      EXPECT_EQ(out[p], 1.0) << p;
  }
  // With t = 1 the windows holding both NaNs keep one and give NaN.
  const std::vector<double> fewer = cggm_lts(img, 5, 5, 0.5, 0.2, 0.15);
  for (int s = 0; s < 5; ++s)
    for (int r = 0; r < 5; ++r) {
      const bool both = std::abs(r - 1) <= 1 && std::abs(s - 1) <= 1 && std::abs(r - 2) <= 1 &&
                        std::abs(s - 2) <= 1;
      const double v = fewer[r + 5 * s];
      if (both)
        EXPECT_TRUE(std::isnan(v)) << r << "," << s;
      else
        EXPECT_FALSE(std::isnan(v)) << r << "," << s;
    }
}

TEST_F(Trimmed, BadTrimIsAnErrorAndWritesNothing) {
  std::vector<double> img(4, 1.0), out(4, 5.0);
  int nrow = 2, ncol = 2;
  double sigma = 1, spatial = 0.5, trim = NAN;
  EXPECT_THROW(
      {
        try {
          c_cggm_lts(img.data(), &nrow, &ncol, &sigma, &spatial, &trim, out.data());
        } catch (const rconsole::Error& e) {
          EXPECT_STREQ(e.what(), "zavok: trim is not a number");
          throw;
        }
      },
      rconsole::Error);
  EXPECT_EQ(out, std::vector<double>(4, 5.0));
  EXPECT_EQ(rconsole::take(), "");
}

TEST_F(Trimmed, WindowTooLargeToCountIsAnError) {
  // radius 23170: side 46341, whose square passes INT_MAX.
  std::vector<double> img(1, 1.0), out(1, 5.0);
  int nrow = 1, ncol = 1;
  double sigma = 1, spatial = 23170, trim = 0.1;
  EXPECT_THROW(c_cggm_lts(img.data(), &nrow, &ncol, &sigma, &spatial, &trim, out.data()),
               rconsole::Error);
  EXPECT_EQ(out[0], 5.0);
}

}  // namespace
