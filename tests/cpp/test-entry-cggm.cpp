// c_cggm() as R calls it: progress lines, the literal evaluation's bits,
// the edge cases of the window, and errors and interrupts through R.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "calls.h"
#include "images.h"
#include "oracle.h"
#include "rconsole.h"

namespace {

using calls::cggm;
using images::uniform;

class Smoother : public ::testing::Test {
 protected:
  void SetUp() override {
    rconsole::take();
    rconsole::interrupt_at(0);
  }
};

TEST_F(Smoother, PrintsOneLinePerRowAndWritesEveryPixel) {
  const std::vector<double> img(12, 1.5);
  const std::vector<double> out = cggm(img, 3, 4, 1, 0.3);
  EXPECT_EQ(rconsole::take(), "Row: 1 / 3\nRow: 2 / 3\nRow: 3 / 3\n");
  for (double v : out) EXPECT_EQ(v, 1.5);
}

TEST_F(Smoother, ImagesWithoutPixels) {
  // No columns: the row lines still come, nothing is written.
  std::vector<double> out(2, 7.0);
  std::vector<double> img(2, 1.0);
  int nrow = 2, ncol = 0;
  double sigma = 1, spatial = 0.5;
  c_cggm(img.data(), &nrow, &ncol, &sigma, &spatial, out.data());
  EXPECT_EQ(rconsole::take(), "Row: 1 / 2\nRow: 2 / 2\n");
  EXPECT_EQ(out[0], 7.0);
  nrow = 0;
  ncol = 5;
  c_cggm(img.data(), &nrow, &ncol, &sigma, &spatial, out.data());
  EXPECT_EQ(rconsole::take(), "");
}

TEST_F(Smoother, WindowOfOnePixelReturnsTheInput) {
  std::mt19937 rng(1);
  const std::vector<double> img = uniform(rng, 10, 10, false);
  // floor(10 * 0.05) = 0.
  EXPECT_EQ(cggm(img, 10, 10, 0.7, 0.05), img);
}

TEST_F(Smoother, StepEdgeStaysSharp) {
  const int n = 12;
  std::vector<double> img(n * n);
  for (int s = 0; s < n; ++s)
    for (int r = 0; r < n; ++r) img[r + n * s] = s < n / 2 ? 0 : 10;
  // radius floor(12 * 0.2) = 2.
  const std::vector<double> out = cggm(img, n, n, 1, 0.2);
  for (std::size_t p = 0; p < img.size(); ++p) EXPECT_NEAR(out[p], img[p], 1e-10) << p;
}

TEST_F(Smoother, EmptyWindowStepsBySigmaThirtyOneTimes) {
  const std::vector<double> img = {0.5, -2, 3, 1e-3};
  const std::vector<double> out = cggm(img, 2, 2, 0.25, -0.5);
  for (std::size_t p = 0; p < img.size(); ++p) {
    double y = img[p];
    for (int s = 0; s < 31; ++s) y += 0.25;
    EXPECT_EQ(out[p], y);
  }
  // A radius so negative that twice it is no int: still just empty windows.
  const std::vector<double> far = cggm(img, 2, 2, 0.25, -1010172417.0);
  EXPECT_EQ(far, out);
  // With sigma at or below the threshold the first step ends the search.
  const std::vector<double> small = cggm(img, 2, 2, 0.01, -0.5);
  for (std::size_t p = 0; p < img.size(); ++p) EXPECT_EQ(small[p], img[p] + 0.01);
}

TEST_F(Smoother, NonNumbersSpreadOverTheirWindows) {
  std::vector<double> img(25, 1.0);
  img[12] = NAN;  // centre of 5 x 5
  img[0] = INFINITY;
  const std::vector<double> out = cggm(img, 5, 5, 1, 0.2);  // radius 1
  for (int s = 0; s < 5; ++s)
    for (int r = 0; r < 5; ++r) {
      const bool near_centre = std::abs(r - 2) <= 1 && std::abs(s - 2) <= 1;
      const bool near_corner = r <= 1 && s <= 1;
      EXPECT_EQ(std::isnan(out[r + 5 * s]), near_centre || near_corner) << r << "," << s;
    }
  // spatial 0: the spatial kernel is 0/0 everywhere.
  for (double v : cggm(std::vector<double>(6, 2.0), 2, 3, 1, 0)) EXPECT_TRUE(std::isnan(v));
}

TEST_F(Smoother, AgreesBitwiseWithTheLiteralEvaluation) {
  std::mt19937 rng(42);
  struct Case {
    int nrow, ncol;
    double sigma, spatial;
  };
  const Case cases[] = {{6, 5, 1, 0.3},     {5, 7, 0.5, 0.45}, {8, 8, 0.3, 0.2},
                        {4, 9, 2, 0.12},    {7, 3, 0.05, 0.5}, {1, 6, 0.8, 0.4},
                        {9, 9, 0.2, 0.25}, {3, 3, 1.5, 1.2}};
  long pixels = 0;
  for (const Case& c : cases) {
    for (bool integers : {false, true}) {
      const std::vector<double> img = uniform(rng, c.nrow, c.ncol, integers);
      const std::vector<double> got = cggm(img, c.nrow, c.ncol, c.sigma, c.spatial);
      const std::vector<double> want = oracle::cggm(img, c.nrow, c.ncol, c.sigma, c.spatial);
      for (std::size_t p = 0; p < img.size(); ++p, ++pixels)
        ASSERT_TRUE(bits::identical(got[p], want[p]))
            << c.nrow << "x" << c.ncol << " sigma " << c.sigma << " spatial " << c.spatial
            << " pixel " << p << ": " << got[p] << " vs " << want[p];
    }
  }
  EXPECT_GT(pixels, 0);
}

// A step that turns back is halved once, never compounded: a literal
// evaluation that halves differently must disagree somewhere on these
// images, while the library agrees with the literal one everywhere.
TEST_F(Smoother, DirectionChangeHalvesOnce) {
  std::mt19937 rng(7);
  int reversals = 0;
  for (int trial = 0; trial < 20; ++trial) {
    const std::vector<double> img = uniform(rng, 6, 6, false);
    const std::vector<double> got = cggm(img, 6, 6, 0.6, 0.34);
    double bw;
    const int radius = oracle::radius_of(6, 6, 0.34, &bw);
    for (int k = 0; k < 6; ++k)
      for (int j = 0; j < 6; ++j) {
        const double y = oracle::mode(img, 6, 6, j, k, 0.6, bw, radius, {}, nullptr, &reversals);
        ASSERT_TRUE(bits::identical(got[j + 6 * k], y)) << trial << ": " << j << "," << k;
      }
  }
  // The images must exercise halving for the comparison to mean anything.
  EXPECT_GT(reversals, 10);
}

TEST_F(Smoother, RepeatedCallsAreIdentical) {
  std::mt19937 rng(3);
  const std::vector<double> img = uniform(rng, 7, 6, false);
  EXPECT_EQ(cggm(img, 7, 6, 0.4, 0.3), cggm(img, 7, 6, 0.4, 0.3));
}

TEST_F(Smoother, FailuresRaiseAnErrorAndWriteNothing) {
  struct Case {
    int nrow, ncol;
    double spatial;
    const char* message;
  };
  const Case cases[] = {
      {3, 3, NAN, "window radius that cannot be represented"},
      {3, 3, INFINITY, "window radius that cannot be represented"},
      {3, 3, -1e12, "window radius that cannot be represented"},
      {3, 3, 4e8, "window radius that cannot be represented"},
      // A side of 2^31 - 1 cells: the padded image needs about 3.7e19 bytes,
      // refused before any allocation.
      {1, 1, 1073741823,
       "`spatial` = 1073741823 gives a window of radius 1073741823, which needs 36.9 EB of "
       "working memory for this 1 x 1 image"},
  };
  for (const Case& c : cases) {
    std::vector<double> img(c.nrow * c.ncol, 1.0), out(img.size(), 9.0);
    int nrow = c.nrow, ncol = c.ncol;
    double sigma = 1, spatial = c.spatial;
    try {
      c_cggm(img.data(), &nrow, &ncol, &sigma, &spatial, out.data());
      ADD_FAILURE() << "no error for spatial " << c.spatial;
    } catch (const rconsole::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(rconsole::take(), "");
    for (double v : out) EXPECT_EQ(v, 9.0);
  }
}

TEST_F(Smoother, InterruptStopsBeforeTheNextRow) {
  std::vector<double> img(20, 1.0), out(20, 4.0);
  int nrow = 4, ncol = 5;
  double sigma = 1, spatial = 0.2, trim = 0.1;
  rconsole::interrupt_at(3);
  EXPECT_THROW(c_cggm_lts(img.data(), &nrow, &ncol, &sigma, &spatial, &trim, out.data()),
               rconsole::Unwind);
  EXPECT_EQ(rconsole::take(), "Row: 1 / 4\nRow: 2 / 4\nRow: 3 / 4\n");
  // Rows 1 and 2 were done, rows 3 and 4 not.
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[2], 4.0);
  EXPECT_EQ(out[3], 4.0);
}

}  // namespace
