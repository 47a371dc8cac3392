// The colour search: one channel is the grey search, several are the
// literal oracle's, bit for bit, whatever the thread count, kernel form,
// alpha and trimming.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "oracle.h"
#include "smoothing/api.h"
#include "smoothing/cpu.h"
#include "smoothing/newton.h"

namespace {

using zavok::JointParams;
using zavok::Knobs;
using zavok::SmoothParams;
using zavok::Status;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!bits::same(a[i], b[i])) return false;
  return true;
}

std::vector<double> joint(const std::vector<double>& img, int nrow, int ncol, const SmoothParams& p,
                          const JointParams& jp, const Knobs& knobs = Knobs(),
                          Status* status = nullptr) {
  std::vector<double> out(static_cast<size_t>(nrow) * ncol * jp.channels, -12345.0);
  const zavok::Outcome o =
      zavok::smooth(img.data(), nrow, ncol, p, &jp, out.data(), zavok::Hooks(), knobs);
  if (status) {
    *status = o.status;
  } else {
    EXPECT_EQ(o.status, Status::ok);
  }
  return out;
}

TEST(Colour, OneChannelIsTheGreySearch) {
  std::mt19937 rng(16);
  std::uniform_real_distribution<double> u(0, 4);
  for (int trial = 0; trial < 24; ++trial) {
    const int nrow = 6 + trial % 5, ncol = 5 + trial % 4;
    std::vector<double> img(static_cast<size_t>(nrow) * ncol);
    // Whole numbers on odd trials: the grey search then keys cells by value.
    for (double& v : img) v = trial % 2 ? std::floor(u(rng)) : u(rng);
    if (trial % 4 == 2) img[3] = NAN;
    SmoothParams p;
    p.sigma = trial % 3 == 0 ? 0.25 : 1;
    p.spatial = 0.15 + 0.1 * (trial % 3);
    p.trimmed = trial % 4 >= 2;
    p.trim = 0.3;
    p.threads = 1 + trial % 3;
    std::vector<double> grey(img.size());
    ASSERT_EQ(zavok::smooth(img.data(), nrow, ncol, p, nullptr, grey.data(), zavok::Hooks()).status,
              Status::ok);
    JointParams jp;  // one channel
    Knobs literal, scalar;
    literal.kernel = zavok::Kernel::literal;
    scalar.scalar = true;
    const std::string label = "trial " + std::to_string(trial);
    EXPECT_TRUE(same_bits(joint(img, nrow, ncol, p, jp), grey)) << label;
    EXPECT_TRUE(same_bits(joint(img, nrow, ncol, p, jp, scalar), grey)) << label;
    if (!p.trimmed) {
      EXPECT_TRUE(same_bits(joint(img, nrow, ncol, p, jp, literal), grey)) << label;
    }
  }
}

TEST(Colour, EqualsTheLiteralOracle) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0, 1);
  int cases = 0;
  for (int C = 2; C <= 4; ++C)
    for (int trimmed = 0; trimmed < 2; ++trimmed)
      for (int alpha = 0; alpha < 2; ++alpha)
        for (int variant = 0; variant < 2; ++variant) {
          const int nrow = 7 + variant, ncol = 6;
          oracle::joint::Picture pic{std::vector<double>(static_cast<size_t>(nrow) * ncol * C),
                                     nrow, ncol, C};
          for (double& v : pic.planes) v = u(rng);
          // A non-number spoils its windows (the oracle's trimmed fit
          // takes finite values only).
          if (!trimmed && variant) pic.planes[nrow * ncol + 9] = NAN;
          std::vector<double> a;
          if (alpha) {
            a.assign(static_cast<size_t>(nrow) * ncol, 0.5);
            for (int i = 0; i < 10; ++i) a[rng() % a.size()] = 0;
          }
          SmoothParams p;
          p.sigma = variant ? 0.25 : 0.5;
          p.spatial = variant ? 0.3 : 0.2;
          p.trimmed = trimmed;
          p.trim = 0.25;
          JointParams jp;
          jp.channels = C;
          jp.alpha = alpha ? a.data() : nullptr;
          p.tol = variant ? 0.001 : 0.01;
          p.clamp = variant;
          const std::vector<double> want = oracle::joint::smooth(
              pic, a, p.sigma, p.spatial, trimmed ? p.trim : 0, p.tol, p.clamp);
          for (int form = 0; form < 3; ++form) {
            Knobs knobs;
            knobs.scalar = form == 1;
            knobs.kernel = form == 2 ? zavok::Kernel::literal : zavok::Kernel::chosen;
            if (form == 2 && trimmed) continue;
            for (int threads : {1, 4}) {
              p.threads = threads;
              const std::string label = "C " + std::to_string(C) + " trimmed " +
                                        std::to_string(trimmed) + " alpha " +
                                        std::to_string(alpha) + " variant " +
                                        std::to_string(variant) + " form " +
                                        std::to_string(form) + " threads " +
                                        std::to_string(threads);
              EXPECT_TRUE(same_bits(joint(pic.planes, nrow, ncol, p, jp, knobs), want)) << label;
              ++cases;
            }
          }
        }
  EXPECT_GT(cases, 100);
}

TEST(Colour, VectorisedSumsAgreeUpToRounding) {
  std::mt19937 rng(18);
  std::uniform_real_distribution<double> u(0, 1);
  for (int C = 1; C <= 4; ++C)
    for (int spoiled = 0; spoiled < 2; ++spoiled) {
      const int nrow = 13, ncol = 11;
      std::vector<double> img(static_cast<size_t>(nrow) * ncol * C);
      for (double& v : img) v = u(rng);
      // A non-number and an infinity spoil the same windows either way.
      if (spoiled) {
        img[20] = NAN;
        img[img.size() - 30] = INFINITY;
      }
      SmoothParams p;
      p.sigma = 0.3;
      p.spatial = 0.2;
      p.threads = 3;
      JointParams jp;
      jp.channels = C;
      const std::vector<double> exact = joint(img, nrow, ncol, p, jp);
      p.exact = false;
      const std::vector<double> vector = joint(img, nrow, ncol, p, jp);
      for (std::size_t i = 0; i < exact.size(); ++i) {
        ASSERT_EQ(std::isnan(exact[i]), std::isnan(vector[i])) << "C " << C << " cell " << i;
        if (!std::isnan(exact[i])) {
          EXPECT_NEAR(vector[i], exact[i], 1e-9) << "C " << C;
        }
      }
    }
}

TEST(Colour, CountersSayWhatRan) {
  // What the CPU has and the environment (ZAVOK_SIMD) allows.
  const bool allowed = zavok::simd_allowed();
  const bool avx2 = allowed && zavok::cpu_features().avx2;
  const bool fma = allowed && zavok::cpu_features().fma;
  struct Case {
    bool exact, simd, literal, scalar, trimmed;
    zavok::Kernel kernel;
    bool ran_simd;
  };
  using K = zavok::Kernel;
  const Case cases[] = {
      {true, true, false, false, false, K::exact, avx2},
      {true, true, false, true, false, K::exact, false},
      {false, true, false, false, false, avx2 && fma ? K::vector : K::exact, avx2},
      {false, true, false, false, true, avx2 && fma ? K::vector : K::exact, avx2},
      {false, false, false, false, false, K::exact, false},
      {true, true, true, false, false, K::literal, false},
      // The trimmed fit gathers its windows: never the literal search.
      {true, true, true, true, true, K::exact, false},
  };
  const std::vector<double> img = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3,
                                   4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6};
  for (const Case& c : cases) {
    SmoothParams p;
    p.sigma = 2;
    p.spatial = 0.5;
    p.exact = c.exact;
    p.simd = c.simd;
    p.trimmed = c.trimmed;
    p.trim = 0.2;
    JointParams jp;
    jp.channels = 3;
    zavok::Counters counters;
    Knobs knobs;
    knobs.kernel = c.literal ? zavok::Kernel::literal : zavok::Kernel::chosen;
    knobs.scalar = c.scalar;
    knobs.counters = &counters;
    joint(img, 2, 4, p, jp, knobs);
    const std::string label = std::string(c.exact ? "exact" : "vector") +
                              (c.simd ? "" : " no simd") + (c.literal ? " literal" : "") +
                              (c.scalar ? " scalar" : "") + (c.trimmed ? " trimmed" : "");
    EXPECT_EQ(counters.kernel, c.kernel) << label;
    EXPECT_EQ(counters.simd, c.ran_simd) << label;
    EXPECT_EQ(counters.cells > 0, c.kernel != K::literal) << label;
  }
}

// The poll hook's calls, saying stop on the third.
struct Polls {
  std::vector<double> done;
};

bool stop_third(void* context, const zavok::Progress& p) {
  Polls* polls = static_cast<Polls*>(context);
  polls->done.push_back(p.done);
  return polls->done.size() != 3;
}

TEST(Colour, TrimmedSearchOfAHugeWindowStopsWithinItsFirstPixel) {
  // Windows of 801 x 801 cells: sorting and fitting one pixel's three
  // channels takes longer than the poll interval, so the host is polled
  // while the first pixel's trimmed fit (and its sorted windows) run.
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> img(3 * 3);
  for (double& v : img) v = u(rng);
  SmoothParams p;
  p.sigma = 0.1;
  p.window = true;
  p.radius = 400;
  p.bandwidth = 100;
  p.trimmed = true;
  p.trim = 0.2;
  JointParams jp;
  jp.channels = 3;
  for (int threads : {1, 2}) {
    p.threads = threads;
    Polls polls;
    zavok::Hooks hooks;
    hooks.poll = stop_third;
    hooks.context = &polls;
    std::vector<double> out(img.size(), -5.0);
    EXPECT_EQ(zavok::smooth(img.data(), 1, 3, p, &jp, out.data(), hooks).status, Status::stopped)
        << threads;
    ASSERT_EQ(polls.done.size(), 3u) << threads;
    EXPECT_EQ(polls.done[1], 0) << threads;  // polled before any pixel was done
    for (double v : out) EXPECT_EQ(v, -5.0) << threads;
  }
}

TEST(Colour, NaRmLeavesOutCellsWithANonNumber) {
  std::mt19937 rng(19);
  std::uniform_real_distribution<double> u(0, 1);
  const int nrow = 9, ncol = 7, C = 3;
  const std::size_t plane = static_cast<std::size_t>(nrow) * ncol;
  oracle::joint::Picture pic{std::vector<double>(plane * C), nrow, ncol, C};
  for (double& v : pic.planes) v = u(rng);
  pic.planes[5] = NAN;
  pic.planes[plane + 30] = INFINITY;
  pic.planes[2 * plane + 44] = -INFINITY;
  // The oracle's way: such pixels are transparent.
  const std::vector<double> alpha = oracle::joint::na_rm_alpha(pic, {});
  for (int trimmed = 0; trimmed < 2; ++trimmed) {
    SmoothParams p;
    p.sigma = 0.3;
    p.spatial = 0.25;
    p.trimmed = trimmed;
    p.trim = 0.2;
    p.na_rm = true;
    p.clamp = true;
    p.threads = 3;
    JointParams jp;
    jp.channels = C;
    const std::vector<double> want =
        oracle::joint::smooth(pic, alpha, p.sigma, p.spatial, trimmed ? p.trim : 0, p.tol, true);
    EXPECT_TRUE(same_bits(joint(pic.planes, nrow, ncol, p, jp), want)) << trimmed;
  }
}

TEST(Colour, EmptyWindowsClimbAlongTheDiagonal) {
  // A negative spatial fraction leaves every window empty: 31 steps of
  // sigma along (1, 1, 1) / sqrt(3), as the grey search climbs by +sigma.
  const std::vector<double> img = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};  // 1 x 2, 3 channels
  SmoothParams p;
  p.sigma = 0.5;
  p.spatial = -1;
  JointParams jp;
  jp.channels = 3;
  oracle::joint::Picture pic{img, 1, 2, 3};
  const std::vector<double> got = joint(img, 1, 2, p, jp);
  EXPECT_TRUE(same_bits(got, oracle::joint::smooth(pic, {}, 0.5, -1, 0, 0.01, false)));
  EXPECT_NEAR(got[0] - img[0], 31 * 0.5 / std::sqrt(3.0), 1e-12);
}

TEST(Colour, RefusesWhatItCannotDo) {
  const std::vector<double> img(5 * 4 * 5, 0.5);
  SmoothParams p;
  JointParams jp;
  Status status;
  for (int channels : {0, 5, -1}) {
    jp.channels = channels;
    std::vector<double> out(img.size(), 7.0);
    status = zavok::smooth(img.data(), 5, 4, p, &jp, out.data(), zavok::Hooks()).status;
    EXPECT_EQ(status, Status::bad_channels) << channels;
    EXPECT_EQ(out, std::vector<double>(img.size(), 7.0));
  }
  jp.channels = 3;
  p.trimmed = true;
  p.trim = NAN;
  joint(img, 5, 4, p, jp, Knobs(), &status);
  EXPECT_EQ(status, Status::bad_trim);
  // A hook that says stop: stopped before the second row.
  p.trimmed = false;
  int rows = 0;
  auto hook = [](void* context, int row, int) {
    ++*static_cast<int*>(context);
    return row < 2;
  };
  std::vector<double> out(5 * 4 * 3);
  EXPECT_EQ(zavok::smooth(img.data(), 5, 4, p, &jp, out.data(), zavok::Hooks{hook, nullptr, &rows})
                .status,
            Status::stopped);
  EXPECT_EQ(rows, 2);
}

TEST(Colour, LengthsNeitherUnderflowNorOverflow) {
  double u[2];
  const double tiny[2] = {3e-310, -4e-310};
  EXPECT_NEAR(zavok::step_length<2>(tiny, u) / 5e-310, 1, 1e-3);  // subnormals
  EXPECT_NEAR(u[0], 0.6, 1e-3);
  const double huge[2] = {3e300, 4e300};
  EXPECT_DOUBLE_EQ(zavok::step_length<2>(huge, u), 5e300);
  const double inf[3] = {INFINITY, 1, -INFINITY};
  double w[3];
  EXPECT_EQ(zavok::step_length<3>(inf, w), INFINITY);
  EXPECT_DOUBLE_EQ(w[0], 1 / std::sqrt(2.0));
  EXPECT_EQ(w[1], 0);
  const double nan[2] = {NAN, 1};
  EXPECT_TRUE(std::isnan(zavok::step_length<2>(nan, u)));
  // The length alone, as the stopping test takes it, is the same number.
  for (const double* v : {tiny, huge, nan})
    EXPECT_TRUE(bits::same((zavok::step_length<2, false>(v, nullptr)), zavok::step_length<2>(v, u)));
  EXPECT_EQ((zavok::step_length<3, false>(inf, nullptr)), INFINITY);
}

}  // namespace
