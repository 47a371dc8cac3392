// The fast kernels against the literal evaluation: the exact path bit for
// bit (any thread count, with and without value ids and the trimmed fit's
// mask, on the inputs where skipping zero contributions would be wrong), and
// the vectorised path up to rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "calls.h"
#include "images.h"
#include "oracle.h"
#include "robust/robust.h"
#include "smoothing/api.h"

namespace {

using calls::run;
using images::Data;
using images::edge;
using images::sprinkle;

// The trimmed fit of the library, the part not under test here: it also
// takes windows holding values that are not numbers.
void library_fit(double* window, int n, int t, int* mask) { zavok::lts(window, n, t, mask); }

// The oracle's search of every pixel, with the library's trimmed fit when
// trim is given, and the total number of steps.
std::vector<double> literal(const std::vector<double>& img, int nrow, int ncol, double sigma,
                            double spatial, const double* trim, double* steps,
                            oracle::Stop stop = oracle::Stop()) {
  std::vector<int> per_pixel;
  const std::vector<double> out =
      trim ? oracle::cggm_lts(img, nrow, ncol, sigma, spatial, *trim, &per_pixel, library_fit,
                              stop)
           : oracle::cggm(img, nrow, ncol, sigma, spatial, &per_pixel, stop);
  *steps = 0;
  for (int s : per_pixel) *steps += s;
  return out;
}

struct Case {
  int nrow, ncol;
  double sigma, spatial;
};

// sigma 0.002: every value factor of two different values underflows;
// 1e-100: s4 is 0, so the zero factors meet an infinite bracket; 1e-170:
// s2 is 0; 1e160: s2 and s4 are infinite; negative sigma: negative value
// factors; spatial 0 and -0: the spatial factors are NaN, and 1e-311 makes
// them infinite; both also with sigma small enough for zero value factors.
const Case exact_cases[] = {
    {6, 6, 0.002, 0},    {5, 7, 0.01, -0.0},  {6, 6, 0.002, 1e-311}, {6, 5, 0.5, 1e-311},
    {9, 11, 1, 0.3},     {8, 8, 0.3, 0.26},   {11, 7, 0.08, 0.4},  {10, 10, 0.002, 0.25},
    {7, 9, 1e-100, 0.3}, {6, 6, 1e-170, 0.4}, {6, 7, 1e160, 0.3},  {8, 9, -0.7, 0.3},
    {5, 6, 0.5, 0},      {6, 5, 0.5, -0.0},   {1, 9, 0.6, 0.3},    {12, 3, 0.25, 0.1},
    {9, 8, 2.5, 0.12},   {7, 7, NAN, 0.3},
};

TEST(ExactPath, AgreesBitwiseWithTheLiteralEvaluation) {
  std::mt19937 rng(2024);
  long compared = 0;
  for (const Case& c : exact_cases)
    for (Data data : {Data::continuous, Data::eight_bit, Data::integers})
      for (bool odd : {false, true})
        for (bool trimmed : {false, true}) {
          std::vector<double> img = edge(rng, c.nrow, c.ncol, data);
          if (odd) sprinkle(rng, img);
          zavok::SmoothParams p;
          p.sigma = c.sigma;
          p.spatial = c.spatial;
          p.trimmed = trimmed;
          p.trim = 0.2;
          double steps = 0;
          const std::vector<double> want =
              literal(img, c.nrow, c.ncol, c.sigma, c.spatial, trimmed ? &p.trim : nullptr, &steps);
          double bw;
          const int radius = oracle::radius_of(c.nrow, c.ncol, c.spatial, &bw);
          const double side = 2.0 * radius + 1;
          const double kept =
              trimmed ? side * side - zavok::trimmed_count(static_cast<int>(side * side), p.trim)
                      : side * side;
          // Keyed by value ids (asked for even where the exps run four at a
          // time, which otherwise go without); the unkeyed search is what
          // images of many distinct values get.
          for (int threads : {1, 2, 7})
          for (bool value_ids : {true, false}) {
            zavok::Counters counted;
            const std::vector<double> got =
                run(img, c.nrow, c.ncol, p, zavok::Kernel::exact, threads, &counted, value_ids);
            const std::string what = std::to_string(c.nrow) + "x" + std::to_string(c.ncol) +
                                     " sigma " + std::to_string(c.sigma) + " spatial " +
                                     std::to_string(c.spatial) + " " + images::name(data) +
                                     (odd ? " with odd values" : "") +
                                     (trimmed ? " trimmed" : "") + ", threads " +
                                     std::to_string(threads) +
                                     (value_ids ? "" : ", unkeyed");
            for (std::size_t i = 0; i < img.size(); ++i, ++compared)
              ASSERT_TRUE(bits::same(got[i], want[i]))
                  << what << ", pixel " << i << ": " << got[i] << " vs " << want[i];
            EXPECT_EQ(counted.steps, steps) << what;
            // Trimming keeps the same number of cells in every window.
            EXPECT_EQ(counted.cells, steps * kept) << what;
          }
        }
  EXPECT_GT(compared, 10000);
}

// Every kernel stops on the call's tol and clamps alike: the literal and the
// exact ones bit for bit as the oracle does, for thresholds from 0 (31 steps
// unless one is exactly 0) to beyond sigma (one step), the vectorised one
// within rounding and never outside the values of its window.
TEST(ExactPath, ToleranceAndClampAgreeBitwiseWithTheLiteralEvaluation) {
  std::mt19937 rng(15);
  const Case cases[] = {{9, 11, 1, 0.3}, {8, 8, 0.3, 0.26}, {11, 7, 0.08, 0.4},
                        {6, 7, 0.002, 0.3}, {7, 7, 0.6, 0.01}, {10, 12, 0.15, 0.35}};
  long compared = 0, clamped = 0;
  for (const Case& c : cases)
    for (double tol : {0.0, c.sigma / 100, 0.003, 2 * c.sigma})
      for (bool clamp : {false, true})
        for (bool trimmed : {false, true})
          for (bool odd : {false, true}) {
            std::vector<double> img = edge(rng, c.nrow, c.ncol, Data::continuous);
            if (odd) sprinkle(rng, img);
            zavok::SmoothParams p;
            p.sigma = c.sigma;
            p.spatial = c.spatial;
            p.trimmed = trimmed;
            p.trim = 0.2;
            p.tol = tol;
            p.clamp = clamp;
            double steps = 0;
            const double* trim = trimmed ? &p.trim : nullptr;
            const std::vector<double> want = literal(img, c.nrow, c.ncol, c.sigma, c.spatial, trim,
                                                     &steps, oracle::Stop{tol, clamp});
            if (clamp) {
              const std::vector<double> free = literal(img, c.nrow, c.ncol, c.sigma, c.spatial,
                                                       trim, &steps, oracle::Stop{tol, false});
              for (std::size_t i = 0; i < img.size(); ++i)
                clamped += !bits::same(want[i], free[i]);
            }
            const std::string what = std::to_string(c.nrow) + "x" + std::to_string(c.ncol) +
                                     " sigma " + std::to_string(c.sigma) + " tol " +
                                     std::to_string(tol) + (clamp ? " clamped" : "") +
                                     (trimmed ? " trimmed" : "") + (odd ? " odd" : "");
            for (zavok::Kernel kernel : {zavok::Kernel::literal, zavok::Kernel::exact})
              for (int threads : {1, 3}) {
                const std::vector<double> got = run(img, c.nrow, c.ncol, p, kernel, threads);
                for (std::size_t i = 0; i < img.size(); ++i, ++compared)
                  ASSERT_TRUE(bits::same(got[i], want[i]))
                      << what << ", threads " << threads << ", pixel " << i << ": " << got[i]
                      << " vs " << want[i];
              }
            if (!zavok::vector_kernel_available() || odd) continue;
            const std::vector<double> vec = run(img, c.nrow, c.ncol, p, zavok::Kernel::vector, 2);
            double bw;
            const int radius = oracle::radius_of(c.nrow, c.ncol, c.spatial, &bw);
            for (int k = 0; k < c.ncol; ++k)
              for (int j = 0; j < c.nrow; ++j) {
                const std::size_t i = j + static_cast<std::size_t>(c.nrow) * k;
                // A stop decided on the other side of tol moves a result by
                // at most one step of at most tol; otherwise only rounding.
                EXPECT_NEAR(vec[i], want[i], 1e-9 + (tol < c.sigma ? tol : c.sigma)) << what << " " << i;
                if (!clamp || trimmed) continue;
                double lo = INFINITY, hi = -INFINITY;
                for (int m = -radius; m <= radius; ++m)
                  for (int g = -radius; g <= radius; ++g) {
                    const double x = oracle::pixel(img, c.nrow, c.ncol, j + m, k + g);
                    lo = x < lo ? x : lo;
                    hi = x > hi ? x : hi;
                  }
                EXPECT_TRUE(vec[i] >= lo && vec[i] <= hi) << what << " " << i;
              }
          }
  EXPECT_GT(compared, 10000);
  EXPECT_GT(clamped, 0);  // the cases do leave the values without a clamp
}

// smooth() with exact = true is the exact path, and the literal kernel is
// search_literal() itself: both must agree with the oracle too.
TEST(ExactPath, DefaultAndLiteralKernelsAgree) {
  std::mt19937 rng(9);
  const std::vector<double> img = edge(rng, 10, 12, Data::eight_bit);
  zavok::SmoothParams p;
  p.sigma = 0.1;
  p.spatial = 0.2;
  p.threads = 3;
  double steps;
  const std::vector<double> want = literal(img, 10, 12, p.sigma, p.spatial, nullptr, &steps);
  std::vector<double> chosen(img.size());
  ASSERT_EQ(zavok::smooth(img.data(), 10, 12, p, nullptr, chosen.data(), zavok::Hooks()).status,
            zavok::Status::ok);
  const std::vector<double> lit = run(img, 10, 12, p, zavok::Kernel::literal, 2);
  for (std::size_t i = 0; i < img.size(); ++i) {
    ASSERT_TRUE(bits::same(chosen[i], want[i])) << i;
    ASSERT_TRUE(bits::same(lit[i], want[i])) << i;
  }
}

// Images keyed by value ids (at most 4096 distinct values) and images that
// are not must give the same bits; the boundary is where the keying gives up.
// Keyed and unkeyed around max_ids distinct values, on images small enough
// to key on one thread and large enough to key on several; distinct = 0
// gives bands of rows with 1500 values each, so that no thread's share but
// their union has too many.
TEST(ExactPath, ValueKeyingBoundary) {
  for (int n : {65, 260})
    for (int distinct : {1, 2, 4095, 4096, 4097, 4225, 0}) {
      std::vector<double> img(static_cast<std::size_t>(n) * n);
      for (std::size_t i = 0; i < img.size(); ++i) {
        const std::size_t r = i % n, c = i / n;
        img[i] = distinct > 0
                     ? static_cast<double>((i * 2654435761u) % static_cast<unsigned>(distinct)) / 1000
                     : static_cast<double>((r * 7 + c) % 1500 + 1500 * (4 * r / n)) / 1000;
      }
      zavok::SmoothParams p;
      p.sigma = 0.3;
      p.spatial = 1.5 / n;  // radius 1
      double steps;
      const std::vector<double> want = literal(img, n, n, p.sigma, p.spatial, nullptr, &steps);
      for (int threads : {4, 9}) {
        const std::vector<double> got = run(img, n, n, p, zavok::Kernel::exact, threads);
        for (std::size_t i = 0; i < img.size(); ++i)
          ASSERT_TRUE(bits::same(got[i], want[i]))
              << n << "^2, " << distinct << " values, " << threads << " threads, pixel " << i;
      }
    }
}

// The vectorised path: rounding differences only. At most one pixel in
// 10,000 may differ from the exact path by more than 1e-9 relative, none by
// more than sigma, and the non-numbers fall where the exact path puts them.
TEST(VectorPath, DiffersFromTheExactPathOnlyByRounding) {
  if (!zavok::vector_kernel_available()) GTEST_SKIP() << "no AVX2 and FMA on this CPU";
  if (!zavok::simd_allowed()) GTEST_SKIP() << "SIMD turned off by ZAVOK_SIMD";
  struct VCase {
    int n;
    double sigma, spatial;
    Data data;
    bool trimmed;
    // An explicit window (radius > 0): narrow spatial weights that vanish
    // or nearly so off the centre take the kernel's wide form of its exp.
    int radius = 0;
    double bandwidth = 0;
  };
  const VCase cases[] = {
      {160, 0.1, 2.5 / 160, Data::continuous, false}, {160, 0.05, 5.5 / 160, Data::eight_bit, false},
      {96, 0.2, 10.5 / 96, Data::continuous, false},  {120, 0.1, 5.5 / 120, Data::eight_bit, true},
      {64, 0.6, 3.5 / 64, Data::integers, false},     {64, 0.03, 2.5 / 64, Data::continuous, true},
      // Rows that are not whole multiples of the four-pixel groups and of
      // the workers' chunks.
      {75, 0.1, 2.5 / 75, Data::continuous, false},   {37, 0.1, 1.5 / 37, Data::eight_bit, false},
      {48, 0.03, 0, Data::continuous, false, 3, 0.02}, {48, 0.03, 0, Data::continuous, false, 3, 0.2},
      {48, 0.1, 0, Data::eight_bit, true, 4, 0.05},
  };
  std::mt19937 rng(77);
  for (const VCase& c : cases) {
    for (bool odd : {false, true}) {
      std::vector<double> img = edge(rng, c.n, c.n, c.data);
      if (odd) sprinkle(rng, img);
      zavok::SmoothParams p;
      p.sigma = c.sigma;
      p.spatial = c.spatial;
      p.window = c.radius > 0;
      p.radius = c.radius;
      p.bandwidth = c.bandwidth;
      p.trimmed = c.trimmed;
      p.trim = 0.1;
      const std::vector<double> exact = run(img, c.n, c.n, p, zavok::Kernel::exact, 4);
      const std::vector<double> vec = run(img, c.n, c.n, p, zavok::Kernel::vector, 1);
      for (int threads : {3, 4}) {
        const std::vector<double> again = run(img, c.n, c.n, p, zavok::Kernel::vector, threads);
        for (std::size_t i = 0; i < img.size(); ++i)
          ASSERT_TRUE(bits::same(vec[i], again[i])) << threads << " threads changed pixel " << i;
      }
      std::size_t loose = 0;
      double worst = 0;
      for (std::size_t i = 0; i < img.size(); ++i) {
        ASSERT_EQ(std::isnan(vec[i]), std::isnan(exact[i])) << i;
        if (std::isnan(exact[i])) continue;
        if (!std::isfinite(exact[i])) {
          ASSERT_EQ(vec[i], exact[i]) << i;
          continue;
        }
        const double diff = std::fabs(vec[i] - exact[i]);
        worst = std::max(worst, diff);
        if (diff > 1e-9 * std::fabs(exact[i])) ++loose;
      }
      EXPECT_LE(loose * 10000, img.size()) << loose << " loose pixels of " << img.size();
      EXPECT_LE(worst, c.sigma);
    }
  }
}

// The vectorised path must really take part: its results are not all the
// exact path's (else the kernel fell back everywhere and the test above
// proves nothing).
TEST(VectorPath, IsNotTheExactPath) {
  if (!zavok::vector_kernel_available()) GTEST_SKIP() << "no AVX2 and FMA on this CPU";
  if (!zavok::simd_allowed()) GTEST_SKIP() << "SIMD turned off by ZAVOK_SIMD";
  std::mt19937 rng(5);
  const std::vector<double> img = edge(rng, 40, 40, Data::continuous);
  zavok::SmoothParams p;
  p.sigma = 0.1;
  p.spatial = 0.06;
  const std::vector<double> exact = run(img, 40, 40, p, zavok::Kernel::exact, 1);
  const std::vector<double> vec = run(img, 40, 40, p, zavok::Kernel::vector, 1);
  int differ = 0;
  for (std::size_t i = 0; i < img.size(); ++i) differ += !bits::same(exact[i], vec[i]);
  EXPECT_GT(differ, 0);
}

}  // namespace
