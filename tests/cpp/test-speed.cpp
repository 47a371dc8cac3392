// The fast paths against the literal evaluation: the exact path bit for bit
// (any thread count, with and without the trimmed fit's mask, on the inputs
// where skipping zero contributions would be wrong), the vectorised path up
// to rounding, and the vectorised exp against a long double reference.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "oracle.h"
#include "robust/robust.h"
#include "smoothing/searches.h"
#include "smoothing/smooth.h"

namespace {

// Bitwise equality, with any NaN equal to any NaN: when both operands of a
// sum or product are NaN, which one comes out depends on the operand order
// the compiler picks for that commutative operation, and it picks
// differently even for the same literal code at -O0 and -O2.
bool same(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

enum class Data { continuous, eight_bit, integers };

const char* name(Data d) {
  switch (d) {
    case Data::continuous: return "continuous";
    case Data::eight_bit: return "8-bit";
    default: return "integers";
  }
}

std::vector<double> make_image(std::mt19937& rng, int nrow, int ncol, Data data) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> img(static_cast<std::size_t>(nrow) * ncol);
  for (int s = 0; s < ncol; ++s)
    for (int r = 0; r < nrow; ++r) {
      // An edge down the middle with noise on both sides.
      const double level = (s < ncol / 2 ? 0.25 : 0.7) + 0.2 * (u(rng) - 0.5);
      double v = level;
      if (data == Data::eight_bit) v = std::floor(level * 255 + 0.5) / 255;
      if (data == Data::integers) v = std::floor(level * 4 + u(rng));
      img[r + static_cast<std::size_t>(nrow) * s] = v;
    }
  return img;
}

// Values that break the shortcuts: not numbers, infinities, magnitudes
// whose squared differences overflow, and outliers that the trimmed fit
// drops from their own windows, leaving no cell at difference 0.
void sprinkle(std::mt19937& rng, std::vector<double>& img) {
  const double odd[] = {NAN, INFINITY, -INFINITY, 1e200, -1e200, 1e155, 60, -40, 60};
  std::uniform_int_distribution<std::size_t> at(0, img.size() - 1);
  for (double v : odd) img[at(rng)] = v;
}

std::vector<double> run(const std::vector<double>& img, int nrow, int ncol,
                        zavok::SmoothParams p, zavok::Kernel kernel, int threads,
                        zavok::Counters* counters = nullptr, bool value_ids = true) {
  std::vector<double> out(img.size(), -777.0);
  p.threads = threads;
  zavok::Knobs knobs;
  knobs.kernel = kernel;
  knobs.value_ids = value_ids;
  knobs.counters = counters;
  const zavok::Outcome o =
      zavok::smooth_with(img.data(), nrow, ncol, p, knobs, out.data(), nullptr, nullptr);
  EXPECT_EQ(o.status, zavok::Status::ok);
  return out;
}

// The oracle's search of every pixel, with the trimmed fit's mask when trim
// is given (the mask from the library's own fit, the part not under test
// here), and the total number of steps.
std::vector<double> literal(const std::vector<double>& img, int nrow, int ncol, double sigma,
                            double spatial, const double* trim, double* steps) {
  double bw;
  const int radius = oracle::radius_of(nrow, ncol, spatial, &bw);
  const int side = 2 * radius + 1;
  std::vector<double> out(img.size());
  std::vector<double> window;
  std::vector<int> keep;
  *steps = 0;
  for (int k = 0; k < ncol; ++k)
    for (int j = 0; j < nrow; ++j) {
      keep.clear();
      if (trim && radius >= 0) {
        window.clear();
        for (int m = 0; m < side; ++m)
          for (int g = 0; g < side; ++g)
            window.push_back(oracle::pixel(img, nrow, ncol, j + m - radius, k + g - radius));
        keep.assign(window.size(), 0);
        const int n = static_cast<int>(window.size());
        lts(window.data(), n, zavok::trimmed_count(n, *trim), keep.data());
      }
      int s = 0;
      out[j + static_cast<std::size_t>(nrow) * k] =
          oracle::mode(img, nrow, ncol, j, k, sigma, bw, radius, keep, &s);
      *steps += s;
    }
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
          std::vector<double> img = make_image(rng, c.nrow, c.ncol, data);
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
          // Small images are keyed by value ids; the unkeyed search is what
          // images of many distinct values get.
          for (int threads : {1, 2, 7})
          for (bool value_ids : {true, false}) {
            zavok::Counters counted;
            const std::vector<double> got =
                run(img, c.nrow, c.ncol, p, zavok::Kernel::exact, threads, &counted, value_ids);
            const std::string what = std::to_string(c.nrow) + "x" + std::to_string(c.ncol) +
                                     " sigma " + std::to_string(c.sigma) + " spatial " +
                                     std::to_string(c.spatial) + " " + name(data) +
                                     (odd ? " with odd values" : "") +
                                     (trimmed ? " trimmed" : "") + ", threads " +
                                     std::to_string(threads) +
                                     (value_ids ? "" : ", unkeyed");
            for (std::size_t i = 0; i < img.size(); ++i, ++compared)
              ASSERT_TRUE(same(got[i], want[i]))
                  << what << ", pixel " << i << ": " << got[i] << " vs " << want[i];
            EXPECT_EQ(counted.steps, steps) << what;
            // Trimming keeps the same number of cells in every window.
            EXPECT_EQ(counted.cells, steps * kept) << what;
          }
        }
  EXPECT_GT(compared, 10000);
}

// smooth() with exact = true is the exact path, and the literal kernel is
// find_mode() itself: both must agree with the oracle too.
TEST(ExactPath, DefaultAndLiteralKernelsAgree) {
  std::mt19937 rng(9);
  const std::vector<double> img = make_image(rng, 10, 12, Data::eight_bit);
  zavok::SmoothParams p;
  p.sigma = 0.1;
  p.spatial = 0.2;
  p.threads = 3;
  double steps;
  const std::vector<double> want = literal(img, 10, 12, p.sigma, p.spatial, nullptr, &steps);
  std::vector<double> chosen(img.size());
  ASSERT_EQ(zavok::smooth(img.data(), 10, 12, p, chosen.data(), nullptr, nullptr).status,
            zavok::Status::ok);
  const std::vector<double> lit = run(img, 10, 12, p, zavok::Kernel::literal, 2);
  for (std::size_t i = 0; i < img.size(); ++i) {
    ASSERT_TRUE(same(chosen[i], want[i])) << i;
    ASSERT_TRUE(same(lit[i], want[i])) << i;
  }
}

// Images keyed by value ids (at most 4096 distinct values) and images that
// are not must give the same bits; the boundary is where the keying gives up.
TEST(ExactPath, ValueKeyingBoundary) {
  const int n = 65;  // 4225 pixels
  for (int distinct : {1, 2, 4095, 4096, 4097, 4225}) {
    std::vector<double> img(static_cast<std::size_t>(n) * n);
    for (std::size_t i = 0; i < img.size(); ++i)
      img[i] = static_cast<double>((i * 2654435761u) % static_cast<unsigned>(distinct)) / 1000;
    zavok::SmoothParams p;
    p.sigma = 0.3;
    p.spatial = 0.02;  // radius 1
    double steps;
    const std::vector<double> want = literal(img, n, n, p.sigma, p.spatial, nullptr, &steps);
    const std::vector<double> got = run(img, n, n, p, zavok::Kernel::exact, 4);
    for (std::size_t i = 0; i < img.size(); ++i)
      ASSERT_TRUE(same(got[i], want[i])) << distinct << " values, pixel " << i;
  }
}

// Rows are handed to the workers in blocks; the hook must still see every
// row in order on the calling thread, and a stop must leave exactly the rows
// before it done.
struct HookLog {
  std::vector<int> rows;
  int stop_at;
};

bool log_row(void* context, int row, int) {
  HookLog* log = static_cast<HookLog*>(context);
  if (row == log->stop_at) return false;
  log->rows.push_back(row);
  return true;
}

TEST(Threads, RowHookOrderAndStopWithBlocks) {
  std::mt19937 rng(4);
  const int nrow = 150, ncol = 20;
  const std::vector<double> img = make_image(rng, nrow, ncol, Data::continuous);
  zavok::SmoothParams p;
  p.sigma = 0.3;
  p.spatial = 0.01;  // radius 1: many rows per block
  for (zavok::Kernel kernel : {zavok::Kernel::exact, zavok::Kernel::vector}) {
    const std::vector<double> full = run(img, nrow, ncol, p, kernel, 1);
    zavok::Knobs knobs;
    knobs.kernel = kernel;
    for (int stop_at : {1, 2, 70, 150, 151}) {
      for (int threads : {1, 4}) {
        p.threads = threads;
        HookLog log{{}, stop_at};
        std::vector<double> out(img.size(), -5.0);
        const zavok::Outcome o =
            zavok::smooth_with(img.data(), nrow, ncol, p, knobs, out.data(), log_row, &log);
        EXPECT_EQ(o.status, stop_at <= nrow ? zavok::Status::stopped : zavok::Status::ok);
        ASSERT_EQ(log.rows.size(), static_cast<std::size_t>(stop_at - 1));
        for (int r = 0; r < stop_at - 1; ++r) EXPECT_EQ(log.rows[r], r + 1);
        for (int k = 0; k < ncol; ++k)
          for (int j = 0; j < nrow; ++j) {
            const std::size_t i = j + static_cast<std::size_t>(nrow) * k;
            if (j + 1 < stop_at)
              ASSERT_TRUE(same(out[i], full[i])) << stop_at << " " << threads << " " << i;
            else
              ASSERT_EQ(out[i], -5.0) << stop_at << " " << threads << " " << i;
          }
      }
    }
  }
}

// The vectorised path: rounding differences only. At most one pixel in
// 10,000 may differ from the exact path by more than 1e-9 relative, none by
// more than sigma, and the non-numbers fall where the exact path puts them.
TEST(VectorPath, DiffersFromTheExactPathOnlyByRounding) {
  if (!zavok::vector_kernel_available()) GTEST_SKIP() << "no AVX2 and FMA on this CPU";
  struct VCase {
    int n;
    double sigma, spatial;
    Data data;
    bool trimmed;
  };
  const VCase cases[] = {
      {160, 0.1, 2.5 / 160, Data::continuous, false}, {160, 0.05, 5.5 / 160, Data::eight_bit, false},
      {96, 0.2, 10.5 / 96, Data::continuous, false},  {120, 0.1, 5.5 / 120, Data::eight_bit, true},
      {64, 0.6, 3.5 / 64, Data::integers, false},     {64, 0.03, 2.5 / 64, Data::continuous, true},
      // Rows that are not whole multiples of the four-pixel groups and of
      // the workers' chunks.
      {75, 0.1, 2.5 / 75, Data::continuous, false},   {37, 0.1, 1.5 / 37, Data::eight_bit, false},
  };
  std::mt19937 rng(77);
  for (const VCase& c : cases) {
    for (bool odd : {false, true}) {
      std::vector<double> img = make_image(rng, c.n, c.n, c.data);
      if (odd) sprinkle(rng, img);
      zavok::SmoothParams p;
      p.sigma = c.sigma;
      p.spatial = c.spatial;
      p.trimmed = c.trimmed;
      p.trim = 0.1;
      const std::vector<double> exact = run(img, c.n, c.n, p, zavok::Kernel::exact, 4);
      const std::vector<double> vec = run(img, c.n, c.n, p, zavok::Kernel::vector, 1);
      for (int threads : {3, 4}) {
        const std::vector<double> again = run(img, c.n, c.n, p, zavok::Kernel::vector, threads);
        for (std::size_t i = 0; i < img.size(); ++i)
          ASSERT_TRUE(same(vec[i], again[i])) << threads << " threads changed pixel " << i;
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
  std::mt19937 rng(5);
  const std::vector<double> img = make_image(rng, 40, 40, Data::continuous);
  zavok::SmoothParams p;
  p.sigma = 0.1;
  p.spatial = 0.06;
  const std::vector<double> exact = run(img, 40, 40, p, zavok::Kernel::exact, 1);
  const std::vector<double> vec = run(img, 40, 40, p, zavok::Kernel::vector, 1);
  int differ = 0;
  for (std::size_t i = 0; i < img.size(); ++i) differ += !same(exact[i], vec[i]);
  EXPECT_GT(differ, 0);
}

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

}  // namespace
