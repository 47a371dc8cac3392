// The vectorised kernel's own exp against a long double reference: its
// three general forms within one unit in the last place everywhere, the
// window sums' base-2 form within its stated relative error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "smoothing/api.h"
#include "smoothing/searches.h"

namespace {

// Error of got in units in the last place of the correctly rounded value,
// measured against a long double reference (64-bit significand).
double ulps(double got, long double want) {
  const double w = static_cast<double>(want);
  if (w == 0 && got == 0) return 0;
  int e;
  std::frexp(w == 0 ? DBL_TRUE_MIN : w, &e);
  // ulp of a double in [2^(e-1), 2^e) is 2^(e-53), never below 2^-1074.
  const long double ulp = std::ldexp(1.0L, std::max(e - 53, -1074));
  return static_cast<double>(std::fabs(static_cast<long double>(got) - want) / ulp);
}

TEST(VectorExp, WithinOneUlpEverywhere) {
  if (!zavok::vector_kernel_available()) GTEST_SKIP() << "no AVX2 and FMA on this CPU";
  std::vector<double> in;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> wide(-760, 720);
  std::uniform_real_distribution<double> small(-1, 1);
  std::uniform_real_distribution<double> sub(-745.2, -708);  // subnormal results
  for (int i = 0; i < 200000; ++i) in.push_back(wide(rng));
  for (int i = 0; i < 50000; ++i) in.push_back(small(rng) * std::pow(10.0, -(i % 18)));
  for (int i = 0; i < 50000; ++i) in.push_back(sub(rng));
  // Near the multiples of ln2 / 2, where the reduced argument is largest.
  for (int k = -2150; k <= 2050; ++k)
    for (double off : {-1e-12, 0.0, 1e-12}) in.push_back(k * 0.34657359027997264 + off);
  // The general exp on everything, and the window sums' two forms on the
  // arguments each serves.
  std::vector<double> nonpositive, narrow;
  for (double v : in) {
    if (v <= 0) nonpositive.push_back(v);
    if (v <= 0 && v >= -708) narrow.push_back(v);
  }
  nonpositive.push_back(-INFINITY);
  for (int variant : {0, 1, 2}) {
    const std::vector<double>& args = variant == 0 ? in : variant == 1 ? nonpositive : narrow;
    std::vector<double> out(args.size());
    zavok::kernel::exp_vector(args.data(), out.data(), args.size(), variant);
    double worst = 0, worst_at = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const long double want = std::exp(static_cast<long double>(args[i]));
      const double u = want > static_cast<long double>(DBL_MAX)
                           ? (std::isinf(out[i]) ? 0 : 1e9)
                           : ulps(out[i], want);
      if (u > worst) {
        worst = u;
        worst_at = args[i];
      }
    }
    const char* names[] = {"", ", window form", ", narrow window form"};
    EXPECT_LT(worst, 1.0) << "at " << worst_at << names[variant];
    std::printf("vectorised exp%s: worst error %.3f ulp at %.17g over %zu arguments\n",
                names[variant], worst, worst_at, args.size());
  }

  struct Special {
    double in, want;
  };
  const Special specials[] = {
      {0, 1},       {-0.0, 1},          {INFINITY, INFINITY}, {-INFINITY, 0},
      {710, INFINITY}, {709.8, INFINITY}, {1e300, INFINITY},  {-746, 0},
      {-1e300, 0},  {-745.2, 0},
  };
  for (const Special& s : specials) {
    double got;
    zavok::kernel::exp_vector(&s.in, &got, 1);
    EXPECT_EQ(got, s.want) << s.in;
  }
  const double nan_in[] = {NAN, -NAN, 1.0, NAN, 2.0};
  double nan_out[5];
  zavok::kernel::exp_vector(nan_in, nan_out, 5);
  EXPECT_TRUE(std::isnan(nan_out[0]) && std::isnan(nan_out[1]) && std::isnan(nan_out[3]));
  EXPECT_LT(ulps(nan_out[2], std::exp(1.0L)), 1.0);
  EXPECT_LT(ulps(nan_out[4], std::exp(2.0L)), 1.0);
  // The smallest subnormal, and the largest finite result.
  double got;
  const double tiny_in = -744.44007192138122;  // exp is 4.94e-324 rounded
  zavok::kernel::exp_vector(&tiny_in, &got, 1);
  EXPECT_EQ(got, std::exp(tiny_in));
  const double big_in = 709.78;
  zavok::kernel::exp_vector(&big_in, &got, 1);
  EXPECT_LE(ulps(got, std::exp(static_cast<long double>(big_in))), 1.0);
}

// 2^-z over the whole range the window sums pass (every exponent of a cell
// up to 1019), with the points where the reduction changes its integer and
// where the result's exponent is smallest.
TEST(VectorExp, BaseTwoFormWithinItsBound) {
  if (!zavok::vector_kernel_available()) GTEST_SKIP() << "no AVX2 and FMA on this CPU";
  std::vector<double> in;
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> wide(-1000, 1019);
  std::uniform_real_distribution<double> small(-1, 1);
  for (int i = 0; i < 200000; ++i) in.push_back(wide(rng));
  for (int i = 0; i < 50000; ++i) in.push_back(small(rng) * std::pow(10.0, -(i % 18)));
  for (int k = -1000; k <= 1019; ++k)
    for (double off : {-0.5, -1e-12, 0.0, 1e-12, 0.5})
      if (k + off >= -1000 && k + off <= 1019) in.push_back(k + off);
  in.push_back(-0.0);
  std::vector<double> out(in.size());
  zavok::kernel::exp_vector(in.data(), out.data(), in.size(), 3);
  double worst = 0, worst_at = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const long double want = std::exp2(-static_cast<long double>(in[i]));
    const double rel = static_cast<double>(std::fabs(out[i] / want - 1));
    ASSERT_TRUE(std::isnormal(out[i])) << in[i];
    if (rel > worst) {
      worst = rel;
      worst_at = in[i];
    }
  }
  EXPECT_LT(worst, 2.5e-14) << "at " << worst_at;
  std::printf("base-2 window exp: worst relative error %.3g at %.17g over %zu arguments\n", worst,
              worst_at, in.size());
}

}  // namespace
