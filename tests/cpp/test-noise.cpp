// The noise estimate against its literal evaluation (noise-literal.h), on
// images whose values are multiples of 1/16, so that every mask sums
// exactly whatever the order of its terms; and the same bits on any number
// of threads, refused ones included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "noise-literal.h"
#include "noise/noise.h"
#include "smoothing/pool.h"

namespace {

enum class Kind { noise, edge, ramp };

// One column-major plane: noise, an edge with noise on both sides (the
// gradient gate's work), or a ramp with a few bumps (mostly exact-zero
// responses, the mean's work); with constant rectangles (left out) and,
// when sprinkled, a few non-numbers.
std::vector<double> plane(std::mt19937& rng, int nrow, int ncol, Kind kind, bool sprinkled,
                          int patches = 2) {
  std::uniform_int_distribution<int> k(0, 15), u(0, 9);
  std::vector<double> img(static_cast<std::size_t>(nrow) * ncol);
  for (int j = 0; j < ncol; ++j)
    for (int i = 0; i < nrow; ++i) {
      double v = k(rng) / 16.0;
      if (kind == Kind::edge) v += j < ncol / 2 ? 0 : 4;
      if (kind == Kind::ramp) v = i + 2 * j + (u(rng) == 0 ? 0.5 : 0);
      img[i + static_cast<std::size_t>(nrow) * j] = v;
    }
  std::uniform_int_distribution<int> row(0, nrow - 1), col(0, ncol - 1);
  for (int patch = 0; patch < patches; ++patch) {
    const int i0 = row(rng), j0 = col(rng), h = 1 + row(rng) / 2, w = 1 + col(rng) / 2;
    for (int j = j0; j < std::min(ncol, j0 + w); ++j)
      for (int i = i0; i < std::min(nrow, i0 + h); ++i)
        img[i + static_cast<std::size_t>(nrow) * j] = 1.5;
  }
  if (sprinkled) {
    std::uniform_int_distribution<std::size_t> at(0, img.size() - 1);
    for (double v : {NAN, INFINITY, -INFINITY}) img[at(rng)] = v;
  }
  return img;
}

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

struct ThreadLimit {
  explicit ThreadLimit(int n) { zavok::limit_threads_for_testing(n); }
  ~ThreadLimit() { zavok::limit_threads_for_testing(-1); }
};

// noise_sd_planes() on the planes of a column-major array, with alpha (or
// not) shared by all of them as noise_sd() has it.
std::vector<double> estimates(const std::vector<std::vector<double>>& planes,
                              const std::vector<double>* alpha, int nrow, int ncol, int threads,
                              std::vector<zavok::NoiseStatus>* status,
                              const zavok::Hooks& hooks = zavok::Hooks()) {
  const int n = static_cast<int>(planes.size());
  const std::size_t room =
      nrow < 3 || ncol < 3 ? 1 : static_cast<std::size_t>(nrow - 2) * (ncol - 2);
  std::vector<zavok::NoisePlane> p;
  std::vector<std::vector<double>> r(planes.size(), std::vector<double>(room)),
      g(planes.size(), std::vector<double>(room));
  std::vector<double*> rp, gp;
  for (int q = 0; q < n; ++q) {
    p.push_back(
        zavok::NoisePlane{planes[q].data(), alpha ? alpha->data() : nullptr, 1, nrow, nrow, ncol});
    rp.push_back(r[q].data());
    gp.push_back(g[q].data());
  }
  std::vector<double> out(planes.size());
  status->assign(planes.size(), zavok::NoiseStatus::ok);
  zavok::noise_sd_planes(p.data(), n, threads, rp.data(), gp.data(), out.data(), status->data(),
                         hooks);
  return out;
}

// The host's poll stops an estimate whatever the thread count, and one
// that says go on changes nothing. Planes large enough to take longer
// than the first poll comes.
TEST(Noise, APollStopsTheEstimate) {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 1);
  const int nrow = 1500, ncol = 1400;
  std::vector<std::vector<double>> planes(2, std::vector<double>(std::size_t{nrow} * ncol));
  for (auto& p : planes)
    for (double& v : p) v = noise(rng);
  struct Answer {
    bool go;
    int asked;
  };
  for (int threads : {1, 3}) {
    std::vector<zavok::NoiseStatus> plain, st;
    const std::vector<double> want = estimates(planes, nullptr, nrow, ncol, threads, &plain);
    for (bool go : {true, false}) {
      Answer answer{go, 0};
      zavok::Hooks hooks;
      hooks.context = &answer;
      hooks.poll = [](void* context, const zavok::Progress&) {
        Answer* a = static_cast<Answer*>(context);
        ++a->asked;
        return a->go;
      };
      const std::vector<double> got = estimates(planes, nullptr, nrow, ncol, threads, &st, hooks);
      EXPECT_GT(answer.asked, 0) << threads;
      for (std::size_t q = 0; q < planes.size(); ++q) {
        if (go) {
          EXPECT_EQ(st[q], plain[q]);
          EXPECT_EQ(got[q], want[q]) << threads;
        } else {
          EXPECT_EQ(st[q], zavok::NoiseStatus::stopped) << threads;
          EXPECT_TRUE(std::isnan(got[q]));
          EXPECT_EQ(answer.asked, 1) << "asked again once told to stop";
        }
      }
    }
  }
}

TEST(Noise, EstimatesAsWrittenOnAnyThreads) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> side(3, 40);
  struct Shape {
    int nrow, ncol;
  };
  // Random small ones, and wide ones that split into several spans of rows
  // (65536 cells each) with gaps to close between them, the last with
  // enough responses for the selection to share them out too.
  std::vector<Shape> shapes;
  for (int c = 0; c < 24; ++c) shapes.push_back({side(rng), side(rng)});
  shapes.push_back({6, 40000});
  shapes.push_back({8, 140000});  // opaque: most of its responses count
  shapes.push_back({40, 5000});
  for (std::size_t c = 0; c < shapes.size(); ++c) {
    const int nrow = shapes[c].nrow, ncol = shapes[c].ncol;
    const bool sprinkled = c % 3 == 1, with_alpha = c % 2 == 0;
    std::vector<std::vector<double>> planes;
    for (Kind kind : {Kind::noise, Kind::edge, Kind::ramp})
      planes.push_back(plane(rng, nrow, ncol, kind, sprinkled));
    std::vector<double> alpha(planes[0].size(), 1);
    std::uniform_int_distribution<int> a(0, 6);
    for (double& v : alpha) v = a(rng) == 0 ? 0 : a(rng) < 3 ? 0.5 : 1;
    const std::vector<double>* al = with_alpha ? &alpha : nullptr;
    std::vector<zavok::NoiseStatus> status;
    const std::vector<double> one = estimates(planes, al, nrow, ncol, 1, &status);
    for (std::size_t q = 0; q < planes.size(); ++q) {
      SCOPED_TRACE("image " + std::to_string(c) + " (" + std::to_string(nrow) + " x " +
                   std::to_string(ncol) + "), plane " + std::to_string(q));
      bool too_few = false;
      const double want = noise_literal::estimate(
          noise_literal::responses(planes[q], al, nrow, ncol, 1, nrow - 1), &too_few);
      EXPECT_EQ(status[q] == zavok::NoiseStatus::too_few, too_few);
      if (too_few) {
        EXPECT_TRUE(std::isnan(one[q]));
      } else {
        EXPECT_DOUBLE_EQ(one[q], want);
      }
    }
    for (int threads : {2, 3, 8})
      for (int limit : {-1, 0, 1}) {
        ThreadLimit refused(limit);
        std::vector<zavok::NoiseStatus> st;
        const std::vector<double> got = estimates(planes, al, nrow, ncol, threads, &st);
        for (std::size_t q = 0; q < planes.size(); ++q) {
          EXPECT_EQ(bits(got[q]), bits(one[q]))
              << "image " << c << " plane " << q << ", " << threads << " threads, limit " << limit;
          EXPECT_EQ(st[q], status[q]);
        }
      }
  }
}

// The responses of a block of rows of a row-major plane (a raster's block)
// are the literal ones, in row order, so that blocks read one after the
// other give what the whole does.
TEST(Noise, ResponsesOfABlockInRowOrder) {
  std::mt19937 rng(32);
  struct Block {
    int nrow, ncol, r0, r1;
  };
  const Block blocks[] = {{9, 7, 1, 8},     {9, 7, 3, 5},     {12, 3, 1, 11}, {3, 12, 1, 2},
                          {8, 30000, 1, 7}, {8, 30000, 2, 6}, {20, 9, 4, 4}};
  for (const Block& b : blocks) {
    // Column-major for the literal, its transpose row-major for the library.
    const std::vector<double> img = plane(rng, b.nrow, b.ncol, Kind::noise, true);
    std::vector<double> rows(img.size());
    for (int i = 0; i < b.nrow; ++i)
      for (int j = 0; j < b.ncol; ++j)
        rows[static_cast<std::size_t>(i) * b.ncol + j] =
            img[i + static_cast<std::size_t>(b.nrow) * j];
    const noise_literal::Responses want =
        noise_literal::responses(img, nullptr, b.nrow, b.ncol, b.r0, b.r1);
    const zavok::NoisePlane p{rows.data(), nullptr, b.ncol, 1, b.nrow, b.ncol};
    for (int threads : {1, 4}) {
      const std::size_t room = static_cast<std::size_t>(b.r1 - b.r0) * (b.ncol - 2) + 1;
      std::vector<double> r(room, -1), g(room, -1);
      const std::size_t n = zavok::noise_responses(p, b.r0, b.r1, threads, r.data(), g.data());
      r.resize(n);
      g.resize(n);
      EXPECT_EQ(r, want.r) << b.nrow << " x " << b.ncol << " rows " << b.r0 << ".." << b.r1 << ", "
                           << threads << " threads";
      EXPECT_EQ(g, want.g);
    }
  }
}

// Under 25 usable, non-constant windows: NaN, said so; at 25 an estimate,
// 0 where the structure runs along the rows or columns alone.
TEST(Noise, TooLittleLeftGivesNaN) {
  std::mt19937 rng(33);
  const std::vector<double> noise7 = plane(rng, 7, 7, Kind::noise, false, 0);
  std::vector<double> holed = noise7;
  holed[3 + 7 * 3] = NAN;  // the centre: 9 of the 25 windows
  std::vector<double> ramp(8 * 9);
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 8; ++i) ramp[i + 8 * j] = 3 * i - 2 * j;
  const std::vector<double> clear(40 * 40, 0);
  struct Case {
    const char* name;
    std::vector<double> img;
    int nrow, ncol;
    const std::vector<double>* alpha;
    bool nan;
    double value;  // when known without the literal evaluation
  };
  const Case cases[] = {
      {"16 windows", plane(rng, 6, 6, Kind::noise, false, 0), 6, 6, nullptr, true, 0},
      {"25 windows", noise7, 7, 7, nullptr, false, -1},
      {"a non-number in the middle", holed, 7, 7, nullptr, true, 0},
      {"constant", std::vector<double>(40 * 40, 2.5), 40, 40, nullptr, true, 0},
      {"transparent", plane(rng, 40, 40, Kind::noise, false), 40, 40, &clear, true, 0},
      {"all not numbers", std::vector<double>(10 * 10, NAN), 10, 10, nullptr, true, 0},
      {"ramp", ramp, 8, 9, nullptr, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<zavok::NoiseStatus> status;
    const double got = estimates({c.img}, c.alpha, c.nrow, c.ncol, 2, &status)[0];
    bool too_few = false;
    const double want = noise_literal::estimate(
        noise_literal::responses(c.img, c.alpha, c.nrow, c.ncol, 1, c.nrow - 1), &too_few);
    EXPECT_EQ(too_few, c.nan) << c.name;
    EXPECT_EQ(status[0] == zavok::NoiseStatus::too_few, c.nan) << c.name;
    EXPECT_EQ(std::isnan(got), c.nan) << c.name;
    if (!c.nan) {
      EXPECT_DOUBLE_EQ(got, want) << c.name;
      if (c.value >= 0) {
        EXPECT_EQ(got, c.value) << c.name;
      }
    }
  }
  // The responses alone, as a raster's are given: 24 are too few.
  std::vector<double> r(24, 1), g(24, 0);
  zavok::NoiseStatus st;
  EXPECT_TRUE(std::isnan(zavok::noise_from_responses(r.data(), g.data(), 24, 2, &st)));
  EXPECT_EQ(st, zavok::NoiseStatus::too_few);
  r.push_back(1);
  g.push_back(0);
  EXPECT_DOUBLE_EQ(zavok::noise_from_responses(r.data(), g.data(), 25, 2, &st),
                   1 / (6 * 0.674489750196081743));
  EXPECT_EQ(st, zavok::NoiseStatus::ok);
}

}  // namespace
