// The run-time switch that turns off every SIMD path, SmoothParams::simd
// and the environment variable ZAVOK_SIMD: it changes which kernel runs,
// and nothing in the exact results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "calls.h"
#include "images.h"
#include "oracle.h"
#include "robust/robust.h"
#include "smoothing/api.h"
#include "smoothing/cpu.h"

namespace {

using calls::run;
using images::Data;

// Each test starts without ZAVOK_SIMD and leaves it as it found it, so that
// a run of the whole suite with ZAVOK_SIMD=0 stays one.
class SimdSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* v = std::getenv("ZAVOK_SIMD");
    had_ = v != nullptr;
    if (had_) saved_ = v;
    unsetenv("ZAVOK_SIMD");
  }
  void TearDown() override {
    if (had_)
      setenv("ZAVOK_SIMD", saved_.c_str(), 1);
    else
      unsetenv("ZAVOK_SIMD");
  }

 private:
  bool had_ = false;
  std::string saved_;
};

TEST_F(SimdSwitch, WordsThatTurnItOff) {
  EXPECT_TRUE(zavok::simd_allowed());
  const struct {
    const char* value;
    bool allowed;
  } cases[] = {{"0", false},   {"false", false}, {"FALSE", false}, {"No", false},
               {"off", false}, {"1", true},      {"", true},       {"yes", true},
               {"00", true},   {"falsey", true}, {"offf", true}};
  for (const auto& c : cases) {
    setenv("ZAVOK_SIMD", c.value, 1);
    EXPECT_EQ(zavok::simd_allowed(), c.allowed) << '"' << c.value << '"';
  }
}

// Both smoothers, exact and not, on images that take the value ids, that do
// not, and that hold values which are not numbers: with SIMD allowed the
// kernels this CPU has run; turned off by the parameter or by the
// environment, the exact search runs without its AVX2 passes, and every
// exact result keeps every bit.
TEST_F(SimdSwitch, ChangesTheKernelNotTheResult) {
  const bool avx2 = zavok::cpu_features().avx2;
  std::mt19937 rng(13);
  int simd_ran = 0;
  for (Data data : {Data::eight_bit, Data::continuous})
    for (bool odd : {false, true})
      for (bool trimmed : {false, true}) {
        std::vector<double> img = images::edge(rng, 14, 11, data);
        if (odd) images::sprinkle(rng, img);
        zavok::SmoothParams p;
        p.sigma = 0.15;
        p.spatial = 0.15;  // radius 2
        p.trimmed = trimmed;
        p.trim = 0.2;
        const std::string what = std::string(images::name(data)) + (odd ? ", odd values" : "") +
                                 (trimmed ? ", trimmed" : "");
        const std::vector<double> want =
            trimmed ? oracle::cggm_lts(img, 14, 11, p.sigma, p.spatial, p.trim, nullptr,
                                       [](double* w, int n, int t, int* mask) {
                                         zavok::lts(w, n, t, mask);
                                       })
                    : oracle::cggm(img, 14, 11, p.sigma, p.spatial);
        for (bool exact : {true, false}) {
          p.exact = exact;
          p.simd = true;
          zavok::Counters on, off, env;
          const std::vector<double> with = run(img, 14, 11, p, zavok::Kernel::chosen, 2, &on);
          p.simd = false;
          const std::vector<double> without =
              run(img, 14, 11, p, zavok::Kernel::chosen, 2, &off);
          p.simd = true;
          setenv("ZAVOK_SIMD", "0", 1);
          const std::vector<double> by_env = run(img, 14, 11, p, zavok::Kernel::chosen, 2, &env);
          unsetenv("ZAVOK_SIMD");

          const bool vector = !exact && zavok::vector_kernel_available();
          EXPECT_EQ(on.kernel, vector ? zavok::Kernel::vector : zavok::Kernel::exact) << what;
          EXPECT_EQ(on.simd, vector || avx2) << what;
          simd_ran += on.simd;
          for (const zavok::Counters* c : {&off, &env}) {
            EXPECT_EQ(c->kernel, zavok::Kernel::exact) << what;
            EXPECT_FALSE(c->simd) << what;
          }
          if (!vector) {
            // The same search, step for step.
            EXPECT_EQ(off.steps, on.steps) << what;
            EXPECT_EQ(off.cells, on.cells) << what;
          }
          for (std::size_t i = 0; i < img.size(); ++i) {
            ASSERT_TRUE(bits::same(without[i], want[i])) << what << ", pixel " << i;
            ASSERT_TRUE(bits::identical(by_env[i], without[i])) << what << ", pixel " << i;
            if (!vector) {
              ASSERT_TRUE(bits::identical(with[i], without[i])) << what << ", pixel " << i;
            }
          }
        }
      }
  // Where the CPU has AVX2 the switch really had something to turn off.
  if (avx2) {
    EXPECT_GT(simd_ran, 0);
  }
}

// The joint colour search: its AVX2 sums, exact or vectorised, are SIMD code
// too.
TEST_F(SimdSwitch, TurnsOffTheColourSearchsVectorSums) {
  const bool avx2 = zavok::cpu_features().avx2;
  std::mt19937 rng(31);
  const int nrow = 12, ncol = 9, channels = 3;
  std::vector<double> img;
  for (int c = 0; c < channels; ++c) {
    const std::vector<double> plane = images::edge(rng, nrow, ncol, Data::continuous);
    img.insert(img.end(), plane.begin(), plane.end());
  }
  zavok::JointParams jp;
  jp.channels = channels;
  auto smooth = [&](const zavok::SmoothParams& p, zavok::Counters* counters) {
    std::vector<double> out(img.size(), -777.0);
    zavok::Knobs knobs;
    knobs.counters = counters;
    EXPECT_EQ(
        zavok::smooth(img.data(), nrow, ncol, p, &jp, out.data(), zavok::Hooks(), knobs).status,
        zavok::Status::ok);
    return out;
  };
  for (bool trimmed : {false, true}) {
    zavok::SmoothParams p;
    p.sigma = 0.2;
    p.spatial = 0.2;
    p.trimmed = trimmed;
    p.trim = 0.2;
    p.threads = 2;
    p.simd = false;
    zavok::Counters counted;
    const std::vector<double> exact = smooth(p, &counted);
    for (bool exact_asked : {true, false}) {
      p.exact = exact_asked;
      const std::string what = std::string(trimmed ? "trimmed" : "plain") +
                               (exact_asked ? ", exact" : ", not exact");
      zavok::Counters on, off, env;
      p.simd = true;
      const std::vector<double> with = smooth(p, &on);
      p.simd = false;
      const std::vector<double> without = smooth(p, &off);
      p.simd = true;
      setenv("ZAVOK_SIMD", "off", 1);
      const std::vector<double> by_env = smooth(p, &env);
      unsetenv("ZAVOK_SIMD");
      EXPECT_EQ(on.simd, avx2) << what;
      EXPECT_FALSE(off.simd) << what;
      EXPECT_FALSE(env.simd) << what;
      EXPECT_EQ(off.steps, counted.steps) << what;
      for (std::size_t i = 0; i < img.size(); ++i) {
        ASSERT_TRUE(bits::identical(without[i], exact[i])) << what << ", value " << i;
        ASSERT_TRUE(bits::identical(by_env[i], exact[i])) << what << ", value " << i;
        if (exact_asked) {
          ASSERT_TRUE(bits::identical(with[i], exact[i])) << what << ", value " << i;
        }
      }
    }
  }
}

}  // namespace
