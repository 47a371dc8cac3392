// The level-stack engine: its interpolated slope and curvature and its
// spatial filters against direct sums, its results against the exact
// search, and its bits across strips and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bits.h"
#include "smoothing/api.h"
#include "smoothing/levels-climb.h"
#include "smoothing/levels-lanes.h"
#include "smoothing/levels-planes.h"

namespace {

using zavok::levels::Sample;

// Window sums of w, m, q at scaled level s (direct: one exp per cell).
Sample direct(const std::vector<double>& xs, const std::vector<double>& wt, double s) {
  Sample out;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // Values and level are both in units of sigma, so the exponent needs no division by sigma
    // squared.
    const double z = xs[i] - s, e = wt[i] * std::exp(-0.5 * z * z);
    out.w += e;
    out.m += e * z;
    out.q += e * z * z;
    // As s moves, the slope of w is m and the slope of m is q - w. The slope of q - w is c - 3 *
    // m, which is why a level carries a third moment too.
    out.c += e * z * z * z;
  }
  return out;
}

TEST(LevelsInterpolation, SlopeAndCurvatureWithinTheirBoundOfTheDirectSums) {
  // Random windows of values (in sigma) with random spatial weights, and
  // random points between their levels: the errors, relative to the
  // window's total weight, stay below the stated bounds.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 1);
  double worst_slope = 0, worst_curv = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const int n = 1 + static_cast<int>(u(rng) * 40);
    // Odd trials add a narrow random shift to each value and even trials a wide one, on top of a
    // range of 100 sigma.
    const double spread = trial % 2 ? 1.0 : 8.0;
    std::vector<double> xs(static_cast<std::size_t>(n)), wt(xs.size());
    double mass = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      xs[i] = 100 * (u(rng) - 0.5) + spread * u(rng);
      wt[i] = u(rng);
      // The total weight is the yardstick for both errors, which keeps the bounds independent of
      // how many cells a window has.
      mass += wt[i];
    }
    // The point stays within 1.5 sigma of the first value, so that cell's exponential is at least
    // exp(-1.125), about 0.32, and the window is rarely close to empty at s.
    const double s = xs[0] + 3 * (u(rng) - 0.5);
    // Rounding down, also for negative s, puts s between levels base and base + 1, so the position
    // s / h - base handed to hermite lies between 0 and 1.
    const double base = std::floor(s / zavok::levels::level_spacing);
    const double h = zavok::levels::level_spacing;
    const Sample a = direct(xs, wt, base * h), b = direct(xs, wt, (base + 1) * h);
    double slope, curv;
    zavok::levels::hermite(a, b, s / h - base, &slope, &curv);
    const Sample at = direct(xs, wt, s);
    worst_slope = std::max(worst_slope, std::fabs(slope - at.m) / mass);
    // The curvature is the derivative of the slope sum: each term e * z changes by e * z * z - e
    // as s grows, which sums to q - w.
    worst_curv = std::max(worst_curv, std::fabs(curv - (at.q - at.w)) / mass);
  }
  // The worst errors go into the test report even when the test passes, so a slow loss of accuracy
  // can be seen before it reaches the limits.
  RecordProperty("worst_slope", std::to_string(worst_slope));
  RecordProperty("worst_curvature", std::to_string(worst_curv));
  // Measured: 4.6e-6 and 5.4e-5 at a spacing of 3/4 sigma, from four values
  // a level.
  EXPECT_LT(worst_slope, 1e-5) << worst_slope;
  EXPECT_LT(worst_curv, 1e-4) << worst_curv;
  std::printf("interpolation: worst slope %.3g, curvature %.3g of the window's weight\n",
              worst_slope, worst_curv);
}

TEST(LevelsPlanes, ValuesAreTheDensityTermsAtEachLevel) {
  std::mt19937 rng(4);
  // Values of both signs and far from 0 exercise the rounding of the level numbers on either side
  // of zero.
  std::uniform_real_distribution<double> u(-1e4, 1e4);
  for (int trial = 0; trial < 500; ++trial) {
    const double xs = u(rng);
    long long first, last;
    zavok::levels::levels_of(xs, &first, &last);
    // Both first and last belong to the range, hence the + 1. The check below must come before
    // plane_values, which fills count entries of arrays that hold 32.
    const int count = static_cast<int>(last - first + 1);
    ASSERT_LE(count, 32);
    double w[32], m[32], q[32], c3[32];
    zavok::levels::plane_values(xs, first, count, w, m, q, c3);
    for (int i = 0; i < count; ++i) {
      const double z = xs - static_cast<double>(first + i) * zavok::levels::level_spacing;
      ASSERT_LE(std::fabs(z), zavok::levels::level_reach);
      const double e = std::exp(-0.5 * z * z);
      // The tolerance is absolute because the terms shrink towards the edge of the reach, where a
      // relative bound would ask for digits that do not matter to a sum.
      ASSERT_NEAR(w[i], e, 1e-13);
      ASSERT_NEAR(m[i], e * z, 1e-13);
      ASSERT_NEAR(q[i], e * z * z, 1e-13);
      ASSERT_NEAR(c3[i], e * z * z * z, 1e-13);
    }
  }
}

TEST(LevelsFilter, RowPassIsTheWindowSumsAtEveryLevelWithinTheFittedError) {
  // Rows of scaled values with gaps, at a global offset far from 0, through
  // the cosine form and the taps, by the scalar and the vector kernels:
  // every level's sums of w, m, q and c against direct sums over the window,
  // exact zeros where no cell of the window reaches the level, and the same
  // bits from both kernels.
  struct Case {
    int r;
    double b;
    bool cosine;
  };
  // Radius alone does not decide the form: radius 40 with bandwidth 2 uses the taps, while radius
  // 20 with bandwidth 20 uses the cosine form.
  const Case cases[] = {{3, 3.0, false}, {12, 12.0, false}, {20, 20.0, true}, {12, 4.8, false},
                        {25, 25.0, true}, {50, 20.0, true}, {40, 2.0, false}};
  std::mt19937 rng(6);
  std::uniform_real_distribution<double> u(0, 1);
  namespace lv = zavok::levels;
  for (const Case& c : cases) {
    lv::AxisFilter f = lv::make_axis_filter(c.r, c.b, lv::max_plane_value);
    EXPECT_EQ(f.cosine, c.cosine) << c.r << " " << c.b;
    EXPECT_LE(f.max_error, lv::filter_tolerance);
    // Each output needs r cells on either side, so 37 outputs with r = 12 read 61 values, and
    // output o is centred on xs[o + r].
    const int n = 37, len = n + 2 * c.r;
    const long long g0 = 123456789;
    // The filter is tabulated before its first use, for the same global offset and the same number
    // of cells as the row passes below.
    lv::tabulate(&f, g0, static_cast<std::size_t>(len));
    // Values in two clusters, 30 sigma apart, and gaps; the levels from a
    // little above the lowest, so that cells' levels are cut off below.
    std::vector<double> xs(static_cast<std::size_t>(len));
    // About a fifth of the cells are gaps. The rest fall evenly into 1000 to 1004 and 1030 to
    // 1034, which leaves levels between the clusters that no cell may reach.
    for (double& x : xs) x = u(rng) < 0.2 ? NAN : 1000 + (u(rng) < 0.5 ? 0 : 30) + 4 * u(rng);
    const long long base = 998;
    const int slots = 45;
    // One output position takes s3 floats: the planes of slot 0, then those of slot 1, and so on.
    // It is also the stride between positions.
    const std::size_t s3 = lv::planes * slots;
    // The two buffers start with different values, so an entry that neither kernel writes fails
    // the bit comparison instead of passing as equal.
    std::vector<float> vec(static_cast<std::size_t>(n) * s3, -1.0f), sca(vec.size(), -2.0f);
    lv::RowScratch scratch;
    lv::filter_levels_row(f, lv::lane_kernels(true), xs.data(), n, g0, base, slots, vec.data(), s3,
                          &scratch);
    // The scratch still holds what the first call left in it, so the equal bits also show that the
    // result does not depend on its earlier contents.
    lv::filter_levels_row(f, lv::lane_kernels(false), xs.data(), n, g0, base, slots, sca.data(), s3,
                          &scratch);
    for (int o = 0; o < n; ++o)
      for (int s = 0; s < slots; ++s) {
        const double level = static_cast<double>(base + s) * lv::level_spacing;
        double want[4] = {0, 0, 0, 0}, mass = 0;
        bool reached = false;
        for (int m = 0; m <= 2 * c.r; ++m) {
          const double x = xs[static_cast<std::size_t>(o + m)];
          // The test for NaN has to be there: a comparison with NaN is false, so a gap would pass
          // the distance test and spoil the sums.
          if (std::isnan(x) || std::fabs(x - level) > lv::level_reach) continue;
          // The offset m - r is 0 at the window's centre, where the weight is 1. With r = 3 and b
          // = 3 the outermost cell gets exp(-0.5), about 0.61.
          const double wgt = std::exp(-0.5 * ((m - c.r) / c.b) * ((m - c.r) / c.b));
          const double z = x - level, e = std::exp(-0.5 * z * z);
          want[0] += wgt * e;
          want[1] += wgt * e * z;
          want[2] += wgt * e * z * z;
          want[3] += wgt * e * z * z * z;
          // Cells are counted rather than weighted, since the fitted error is allowed in full for
          // each cell however small its weight. Ten reached cells allow 10 * (max_error + 2e-6) +
          // 1e-6.
          mass += 1;
          reached = true;
        }
        for (int p = 0; p < lv::planes; ++p) {
          const std::size_t at = static_cast<std::size_t>(o) * s3 + lv::planes * s + p;
          ASSERT_TRUE(bits::identical(vec[at], sca[at])) << "r " << c.r << " at " << o << "," << s;
          // No tolerance applies here. A level that nothing in the window reaches must be zero and
          // not a small remainder of cells that have left the window.
          if (!reached) {
            ASSERT_EQ(vec[at], 0.0f) << "r " << c.r << " at " << o << "," << s;
            continue;
          }
          ASSERT_NEAR(vec[at], want[p], (f.max_error + 2e-6) * mass + 1e-6)
              << "r " << c.r << " b " << c.b << " at " << o << " slot " << s << " plane " << p;
        }
      }
  }
}

TEST(LevelsLanes, ClimbKernelsGiveTheScalarBits) {
  // The climb's lane kernels against the scalar ones on random sums, steps
  // of every branch (not concave, capped, halved, ending) and levels that
  // are not finite; and the sixteen-lane column pass against the eight-lane
  // one, lane for lane.
  namespace lv = zavok::levels;
  const lv::LaneKernels& vec = lv::lane_kernels(true);
  const lv::LaneKernels& sca = lv::lane_kernels(false);
  // Both calls return the same table when there are no vector kernels, and comparing it with
  // itself would prove nothing.
  if (&vec == &sca) GTEST_SKIP() << "no vector kernels here";
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> u(-1, 1);
  const double zeros[7] = {0, 0, 0, 0, 0, 0, 0};
  for (int trial = 0; trial < 4000; ++trial) {
    float a[4], b[4];
    for (int i = 0; i < 4; ++i) {
      // The sums at one end vanish in every seventh trial and at the other in every eleventh, so
      // both ends are empty together in every 77th.
      a[i] = static_cast<float>(trial % 7 == 0 ? 0 : 50 * u(rng));
      b[i] = static_cast<float>(trial % 11 == 0 ? 0 : 50 * u(rng));
    }
    double gv[7], gs[7];
    vec.interval(a, b, gv);
    sca.interval(a, b, gs);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(bits::identical(gv[i], gs[i])) << trial << " g" << i;
    lv::ClimbLanes cv, cs;
    for (int l = 0; l < 4; ++l) {
      // The four lanes get consecutive kinds, so ordinary and special lanes share one step. Trial
      // 2 gives kinds 2, 3, 4 and 5: two ordinary lanes, one with zero coefficients and one with
      // an infinite start.
      const int kind = (trial + l) % 6;
      cv.y[l] = kind == 5 ? (l % 2 ? HUGE_VAL : -HUGE_VAL) : 300 * u(rng);
      // The previous step is -1, 0 or 1, so a new step may agree with its sign, oppose it or have
      // nothing to compare with.
      cv.prev[l] = static_cast<double>((trial / 3 + l) % 3) - 1;
      cv.base[l] = 0;
      // Both sides read the scalar coefficients, already shown equal to the vector ones, so a
      // difference further down comes from the step itself.
      cv.g[l] = kind == 4 ? zeros : gs;
    }
    // The copy is taken before either step runs, because climb_step changes the lanes in place.
    cs = cv;
    // The huge tolerance in every fifth trial makes finite steps small enough to end their lanes;
    // otherwise the limit is a hundredth of sigma.
    const double sigma = 2 + 10 * std::fabs(u(rng)), tol = trial % 5 == 0 ? 1e9 : sigma / 100;
    // One level is sigma * level_spacing wide in pixel values, so this factor turns values into
    // level units. Its square does the same for second derivatives.
    const double per_level = 1 / (sigma * lv::level_spacing);
    const int stop_v = vec.climb_step(&cv, per_level, per_level * per_level, sigma, tol);
    const int stop_s = sca.climb_step(&cs, per_level, per_level * per_level, sigma, tol);
    ASSERT_EQ(stop_v, stop_s) << trial;
    for (int l = 0; l < 4; ++l) {
      ASSERT_TRUE(bits::identical(cv.y[l], cs.y[l])) << trial << " lane " << l;
      ASSERT_TRUE(bits::identical(cv.base[l], cs.base[l])) << trial << " lane " << l;
      // Bit l of the mask marks lane l as stopped. The previous step is compared just for lanes
      // that go on, as the two kernels may leave different values there once a lane has ended.
      if (((stop_s >> l) & 1) == 0) {
        ASSERT_TRUE(bits::identical(cv.prev[l], cs.prev[l])) << trial;
      }
    }
  }
  // The ring has 23 rows and the filter 17 taps, so trying every start also covers windows that
  // run past the last row and continue at row 0.
  const int ring = 23, taps = 17;
  const std::size_t stride = 40;
  std::vector<float> x(ring * stride + 16), t(taps);
  for (float& v : x) v = static_cast<float>(u(rng));
  for (float& v : t) v = static_cast<float>(std::fabs(u(rng)));
  for (int start = 0; start < ring; ++start) {
    float wide[16], pair[8], plain[8];
    // One wide call covers lanes 0 to 15, and the two narrow calls at offsets 0 and 8 must
    // reproduce its halves.
    vec.column16(x.data(), stride, start, ring, taps, t.data(), wide);
    for (int h = 0; h < 2; ++h) {
      vec.column(x.data() + 8 * h, stride, start, ring, taps, t.data(), pair);
      sca.column(x.data() + 8 * h, stride, start, ring, taps, t.data(), plain);
      for (int l = 0; l < 8; ++l) {
        ASSERT_TRUE(bits::identical(wide[8 * h + l], pair[l])) << start << " lane " << 8 * h + l;
        ASSERT_TRUE(bits::identical(plain[l], pair[l])) << start << " lane " << 8 * h + l;
      }
    }
  }
}

// A piecewise smooth picture with noise, as photographs and terrain are:
// a ramp, a step and a bright disc, noise of sd noise.
std::vector<double> picture(std::mt19937& rng, int nrow, int ncol, double noise) {
  std::normal_distribution<double> n(0, noise);
  std::vector<double> img(static_cast<std::size_t>(nrow) * ncol);
  for (int k = 0; k < ncol; ++k)
    for (int j = 0; j < nrow; ++j) {
      double v = 20 + 0.8 * j + (k > ncol / 2 ? 30 : 0);
      const double dj = j - nrow / 3.0, dk = k - ncol / 3.0;
      // The squared radius is a 25th of the picture's area, so the disc scales with it: 61 by 67
      // pixels give a radius of about 12.8.
      if (dj * dj + dk * dk < nrow * ncol / 25.0) v += 45;
      img[static_cast<std::size_t>(j) + static_cast<std::size_t>(nrow) * k] = v + n(rng);
    }
  return img;
}

// Both axes get an explicit radius and bandwidth. Two calls that differ in levels alone share the
// stopping tolerance and the clamp, so their results differ by the engine and nothing else.
zavok::SmoothParams params(double sigma, int rr, int rc, double br, double bc, bool na_rm,
                           bool levels, int threads = 1) {
  zavok::SmoothParams p;
  p.sigma = sigma;
  p.window = true;
  p.radius = rr;
  p.bandwidth = br;
  p.radius_cols = rc;
  p.bandwidth_cols = bc;
  p.na_rm = na_rm;
  p.tol = sigma / 100;
  p.clamp = true;
  p.levels = levels;
  p.threads = threads;
  return p;
}

std::vector<double> run(const std::vector<double>& img, int nrow, int ncol,
                        const zavok::SmoothParams& p) {
  // The fill value is far from any pixel used here, so a cell left unwritten shows up in the
  // comparisons.
  std::vector<double> out(img.size(), -12345.0);
  const zavok::Outcome o =
      zavok::smooth(img.data(), nrow, ncol, p, nullptr, out.data(), zavok::Hooks());
  // A failure is recorded without leaving the function, since the ASSERT macros cannot be used
  // where a value is returned.
  EXPECT_EQ(o.status, zavok::Status::ok);
  return out;
}

TEST(LevelsEngine, AgreesWithTheExactSearchWithinItsBound) {
  struct Case {
    double sigma;
    int rr, rc;
    double br, bc;
    bool holes;
  };
  // The cases cover windows cut off at one bandwidth and at more than two, unequal axes in both
  // directions, and one image with holes.
  const Case cases[] = {
      {4, 7, 7, 7, 7, false},      {8, 9, 9, 3.6, 3.6, false}, {6, 12, 12, 12, 12, false},
      {5, 6, 14, 6, 6, false},     {10, 14, 5, 5, 3, false},   {4, 8, 8, 8, 8, true},
      {2.5, 10, 10, 10, 10, false}, {3, 25, 25, 25, 25, false},
  };
  std::mt19937 rng(8);
  for (const Case& c : cases) {
    const int nrow = 61, ncol = 67;
    std::vector<double> img = picture(rng, nrow, ncol, c.sigma / 2);
    if (c.holes) {
      // Index nrow * k is the top cell of column k, so the whole first row is missing and windows
      // near that edge find repeated gaps in the padding as well.
      for (int k = 0; k < ncol; ++k) img[static_cast<std::size_t>(nrow) * k] = NAN;
      for (int i = 0; i < 40; ++i) img[(static_cast<std::size_t>(i) * 977) % img.size()] = NAN;
      img[200] = INFINITY;
    }
    for (bool na_rm : {false, true}) {
      // Without holes there is nothing to remove, and a second round would repeat the first.
      if (!c.holes && na_rm) continue;
      const std::vector<double> want =
          run(img, nrow, ncol, params(c.sigma, c.rr, c.rc, c.br, c.bc, na_rm, false));
      const std::vector<double> got =
          run(img, nrow, ncol, params(c.sigma, c.rr, c.rc, c.br, c.bc, na_rm, true));
      std::size_t close = 0, same_nan = 0, n = 0;
      double worst = 0;
      for (std::size_t i = 0; i < img.size(); ++i) {
        // Where the exact search gives NaN the engine must too. Such cells are counted apart and
        // take no part in the share of close results.
        if (std::isnan(want[i])) {
          same_nan += std::isnan(got[i]) ? 1 : 0;
          continue;
        }
        ++n;
        // Equal infinities (an infinite pixel's own result) differ by 0.
        const double d = got[i] == want[i] ? 0 : std::fabs(got[i] - want[i]) / c.sigma;
        // If the engine alone gives NaN, the distance is NaN: the maximum keeps its old value, but
        // the cell fails the test for closeness and lowers the share.
        worst = std::max(worst, d);
        close += d <= 1e-3 ? 1 : 0;
      }
      const std::size_t nans = img.size() - n;
      const std::string label = "sigma " + std::to_string(c.sigma) + " r " +
                                std::to_string(c.rr) + "," + std::to_string(c.rc) +
                                (na_rm ? " na_rm" : "");
      EXPECT_EQ(same_nan, nans) << label;
      // A few cells may end further away. Of 4087 cells without NaN at least 4079 must be close,
      // which leaves room for 8.
      EXPECT_GE(static_cast<double>(close), 0.998 * n) << label << ": worst " << worst;
      std::printf("%s: %.4f%% within 1e-3 sigma, worst %.3g sigma\n", label.c_str(),
                  100.0 * close / n, worst);
    }
  }
}

// With radius 15 a window spans 31 rows, about 30,000 sigma from its lowest to its highest value.
TEST(LevelsEngine, WindowsSpanningThousandsOfSigmasKeepTheirBound) {
  // A ramp of 1000 sigma a row: a window's levels are too many for a map of
  // them, and a tile's planes for the budget until it is a few pixels.
  std::mt19937 rng(12);
  std::normal_distribution<double> noise(0, 0.5);
  const int nrow = 40, ncol = 36;
  std::vector<double> img(static_cast<std::size_t>(nrow) * ncol);
  for (int k = 0; k < ncol; ++k)
    for (int j = 0; j < nrow; ++j)
      img[static_cast<std::size_t>(j) + static_cast<std::size_t>(nrow) * k] = 1000.0 * j + noise(rng);
  const std::vector<double> want = run(img, nrow, ncol, params(1, 15, 15, 15, 15, false, false));
  const std::vector<double> got = run(img, nrow, ncol, params(1, 15, 15, 15, 15, false, true, 2));
  // Sigma is 1, so both searches stop at a tolerance of 0.01. The limit is just above that and
  // holds for each cell, not for a share of them.
  for (std::size_t i = 0; i < img.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 0.011) << "cell " << i;
}

TEST(LevelsEngine, SameBitsInStripsAndOnThreads) {
  std::mt19937 rng(9);
  const int nrow = 110, ncol = 90;
  std::vector<double> photo = picture(rng, nrow, ncol, 3);
  // This is row 50 of column 45, well inside the picture, so strips on different sides of it meet
  // the same gap.
  photo[5000] = NAN;
  // A ramp of 100 sigma a row: the whole picture's levels are too many for
  // one tile, its windows' are not, and a strip's may be either.
  std::vector<double> steep(photo.size());
  std::normal_distribution<double> noise(0, 2);
  for (std::size_t i = 0; i < steep.size(); ++i)
    steep[i] = 500.0 * static_cast<double>(i % nrow) + noise(rng);
  const std::pair<int, bool> cases[] = {{7, false}, {20, false}, {7, true}};
  for (const auto& [rr, ramp] : cases) {
    const std::vector<double>& img = ramp ? steep : photo;
    // The axes differ on purpose: radius 7 gives bandwidth 5.6 along the rows' direction and
    // radius 10 with bandwidth 10 across, so swapping them would change the bits.
    const zavok::SmoothParams p = params(5, rr, rr + 3, rr * 0.8, rr + 3.0, true, true, 1);
    // The run on one thread is the reference for the threads, the scalar kernels and the strips
    // alike.
    const std::vector<double> want = run(img, nrow, ncol, p);
    zavok::SmoothParams q = p;
    q.threads = 4;
    const std::vector<double> threaded = run(img, nrow, ncol, q);
    for (std::size_t i = 0; i < img.size(); ++i)
      ASSERT_TRUE(bits::identical(threaded[i], want[i])) << "threads, cell " << i;
    zavok::SmoothParams plain = q;
    plain.simd = false;
    const std::vector<double> scalar = run(img, nrow, ncol, plain);
    for (std::size_t i = 0; i < img.size(); ++i)
      ASSERT_TRUE(bits::identical(scalar[i], want[i])) << "scalar kernels, cell " << i;
    // Heights that do not divide 110 leave a shorter last strip: 7 ends with 5 rows, 64 with 46
    // and 13 with 6. Height 1 makes each row a strip of its own.
    const std::vector<int> heights = ramp ? std::vector<int>{7, 64}
                                     : rr < 10 ? std::vector<int>{1, 7, 64}
                                               : std::vector<int>{13, 70};
    for (int height : heights) {
      for (int r0 = 0; r0 < nrow; r0 += height) {
        zavok::Strip s;
        s.nrow = nrow;
        s.ncol = ncol;
        s.r0 = r0;
        s.r1 = std::min(nrow, r0 + height);
        int first, last;
        // The strip asks for more rows than it returns, because its windows reach beyond it. Rows
        // first to last - 1 have to be supplied.
        ASSERT_TRUE(zavok::strip_rows(s, q, &first, &last));
        // The strip's rows, column-major within the strip.
        const int rows = last - first;
        std::vector<double> block(static_cast<std::size_t>(rows) * ncol);
        for (int k = 0; k < ncol; ++k)
          for (int j = 0; j < rows; ++j)
            block[static_cast<std::size_t>(j) + static_cast<std::size_t>(rows) * k] =
                img[static_cast<std::size_t>(first + j) + static_cast<std::size_t>(nrow) * k];
        // Input and output start at different rows: row j of the block is picture row first + j,
        // while row j of the result is picture row r0 + j.
        const int h = s.r1 - s.r0;
        std::vector<double> out(static_cast<std::size_t>(h) * ncol);
        ASSERT_EQ(
            zavok::smooth_strip(block.data(), s, q, nullptr, out.data(), zavok::Hooks()).status,
            zavok::Status::ok);
        for (int k = 0; k < ncol; ++k)
          for (int j = 0; j < h; ++j)
            ASSERT_TRUE(bits::identical(
                out[static_cast<std::size_t>(j) + static_cast<std::size_t>(h) * k],
                want[static_cast<std::size_t>(r0 + j) + static_cast<std::size_t>(nrow) * k]))
                << "r " << rr << " strip height " << height << " at " << r0 + j << "," << k;
      }
    }
  }
}

TEST(LevelsEngine, RowHookStopsBeforeItsRow) {
  std::mt19937 rng(10);
  const int nrow = 90, ncol = 30;
  const std::vector<double> img = picture(rng, nrow, ncol, 2);
  const zavok::SmoothParams p = params(5, 6, 6, 6, 6, false, true);
  const std::vector<double> want = run(img, nrow, ncol, p);
  struct Ctx {
    int calls = 0;
  } ctx;
  // The lambda captures nothing so that it can serve as a plain function pointer, and its counter
  // travels through the context pointer.
  auto hook = [](void* c, int row, int) {
    ++static_cast<Ctx*>(c)->calls;
    return row < 70;
  };
  // The picture's values lie around 20 and above, so -1 marks cells that were not written.
  std::vector<double> out(img.size(), -1);
  const zavok::Outcome o = zavok::smooth(img.data(), nrow, ncol, p, nullptr, out.data(),
                                         zavok::Hooks{hook, nullptr, &ctx});
  EXPECT_EQ(o.status, zavok::Status::stopped);
  // Rows are numbered from 1 in the hook: the 70th call gets row 70 and is the first to return
  // false, and no call follows it.
  EXPECT_EQ(ctx.calls, 70);
  for (int k = 0; k < ncol; ++k)
    for (int j = 0; j < nrow; ++j) {
      const std::size_t i = static_cast<std::size_t>(j) + static_cast<std::size_t>(nrow) * k;
      // The 69 calls that returned true cover rows 0 to 68. These hold the full run's bits, and
      // from row 69 on the output is untouched.
      if (j < 69)
        ASSERT_TRUE(bits::identical(out[i], want[i])) << j << "," << k;
      else
        ASSERT_EQ(out[i], -1) << j << "," << k;
    }
}

}  // namespace
