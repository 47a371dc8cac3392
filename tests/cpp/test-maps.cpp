// Settings per pixel: every pixel of a call with a map of sigma, bandwidth
// and tol is, bit for bit, that pixel of the call with its own setting
// alone, whole or in strips, grey or colour, trimmed or not, on every
// kernel and any number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "bits.h"
#include "smoothing/api.h"

namespace {

using zavok::Kernel;

// Runs one table of small calls through the smoother twice, once with a map of settings and once
// with plain settings, and compares the outputs bit by bit. A row of the table fixes the picture's
// planes, the parameters from base() and the kernel. The picture goes from picture() into call(),
// which cuts out a strip's input rows and map rows and returns only the strip's output rows. The
// last test instead calls smooth() directly, with maps it must refuse.
struct Case {
  const char* name;
  int channels;  // 0: grey
  bool trimmed;
  Kernel kernel;
  int radius;
  int threads;
  bool holes;  // NaN cells, with na_rm
};

// The first entry must stay grey: the refusal test builds its parameters from it, but passes a
// single plane and no joint parameters.
const Case cases[] = {
    {"grey exact", 0, false, Kernel::exact, 3, 1, false},
    {"grey vector fours", 0, false, Kernel::vector, 2, 3, false},
    {"grey vector wide", 0, false, Kernel::vector, 4, 2, false},
    {"grey literal na_rm", 0, false, Kernel::literal, 2, 1, true},
    {"grey trimmed na_rm", 0, true, Kernel::exact, 2, 3, true},
    {"colour exact", 3, false, Kernel::exact, 3, 2, false},
    {"colour vector", 3, false, Kernel::vector, 2, 3, false},
    {"colour trimmed", 2, true, Kernel::exact, 2, 1, false},
};

const int nrow = 21, ncol = 26;

// Leaves sigma, bandwidth and tol to the caller, which sets them directly or through a map. The
// window has to be on, since a map without it is refused.
zavok::SmoothParams base(const Case& c) {
  zavok::SmoothParams p;
  p.window = true;
  p.radius = c.radius;
  p.trimmed = c.trimmed;
  p.trim = c.trimmed ? 0.2 : 0;
  p.na_rm = c.holes;
  p.clamp = true;
  p.threads = c.threads;
  p.exact = c.kernel != Kernel::vector;
  return p;
}

// Rows [first, last) of every plane of a column-major nrow x ncol picture.
std::vector<double> rows_of(const std::vector<double>& img, int planes, int first, int last) {
  // The planes stay column-major but with last - first rows to a column, so row j of column k in
  // plane a lands at (a * ncol + k) * (last - first) + (j - first).
  std::vector<double> out;
  for (int a = 0; a < planes; ++a)
    for (int k = 0; k < ncol; ++k)
      for (int j = first; j < last; ++j)
        out.push_back(img[static_cast<std::size_t>(a) * nrow * ncol +
                          static_cast<std::size_t>(k) * nrow + j]);
  return out;
}

// The call over output rows [r0, r1), with its map's rows of index.
std::vector<double> call(const std::vector<double>& img, const Case& c,
                         const zavok::SmoothParams& p, int r0, int r1,
                         const std::vector<int>* index = nullptr) {
  const int planes = c.channels ? c.channels : 1;
  zavok::Strip strip = zavok::whole_picture(nrow, ncol);
  strip.r0 = r0;
  strip.r1 = r1;
  int first = 0, last = 0;
  // first and last bound the input rows this strip needs, which are not necessarily its output
  // rows r0 to r1.
  EXPECT_TRUE(zavok::strip_rows(strip, p, &first, &last));
  const std::vector<double> rows = rows_of(img, planes, first, last);
  zavok::SmoothParams q = p;
  // The whole picture's range, which the vectorised kernel decides from.
  q.range_given = true;
  // Taken over the whole img, not the rows cut out: rows 0 to 3 hold numbers from 0.2 to 0.3 only,
  // while the picture goes up to 0.8, and a strip must decide as the whole does.
  q.range_finite = true;
  q.range_lo = img[0];
  q.range_hi = img[0];
  for (double v : img) {
    q.range_finite = q.range_finite && std::isfinite(v);
    // fmin and fmax pass over a NaN, even one in img[0], so the bounds come from the numbers while
    // range_finite records the hole.
    q.range_lo = std::fmin(q.range_lo, v);
    q.range_hi = std::fmax(q.range_hi, v);
  }
  // Declared outside the branch because q keeps only a pointer to it, which must last until
  // smooth_strip() returns. It has one entry per output pixel, shared by the planes: 4 * 26 = 104
  // for the strip of rows 0 to 3.
  std::vector<int> own;
  if (index) {
    for (int k = 0; k < ncol; ++k)
      for (int j = r0; j < r1; ++j) own.push_back((*index)[static_cast<std::size_t>(k) * nrow + j]);
    q.map_index = own.data();
    q.map_cells = own.size();
  }
  zavok::JointParams joint;
  joint.channels = planes;
  zavok::Knobs knobs;
  knobs.kernel = c.kernel;
  std::vector<double> out(static_cast<std::size_t>(planes) * (r1 - r0) * ncol, -1.0);
  const zavok::Outcome o = zavok::smooth_strip(rows.data(), strip, q, c.channels ? &joint : nullptr,
                                               out.data(), zavok::Hooks(), knobs);
  EXPECT_EQ(o.status, zavok::Status::ok) << c.name;
  return out;
}

std::vector<double> picture(std::mt19937& rng, const Case& c) {
  const int planes = c.channels ? c.channels : 1;
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> img(static_cast<std::size_t>(planes) * nrow * ncol);
  // Two flat halves with noise, so that edges and flat parts both occur.
  for (std::size_t i = 0; i < img.size(); ++i)
    img[i] = (i % static_cast<std::size_t>(nrow) < 10 ? 0.2 : 0.7) + 0.1 * u(rng);
  if (c.holes)
    for (int n = 0; n < 12; ++n) img[static_cast<std::size_t>(u(rng) * img.size())] = NAN;
  return img;
}

TEST(Maps, EveryPixelIsTheCallOfItsOwnSetting) {
  std::mt19937 rng(28);
  const std::vector<double> sigma = {0.05, 0.3, 0.12};
  const std::vector<double> bandwidth = {0.8, 2.5, 1.3};
  const std::vector<double> tol = {0.0005, 0.003, 0.0012};
  for (const Case& c : cases) {
    const std::vector<double> img = picture(rng, c);
    const int planes = c.channels ? c.channels : 1;
    // Halves, and a scatter of the third setting (so that groups of four
    // pixels mix settings).
    std::vector<int> index(static_cast<std::size_t>(nrow) * ncol);
    for (int k = 0; k < ncol; ++k)
      for (int j = 0; j < nrow; ++j)
        index[static_cast<std::size_t>(k) * nrow + j] = rng() % 5 == 0 ? 2 : (k < ncol / 2 ? 0 : 1);
    zavok::SmoothParams p = base(c);
    p.map_count = 3;
    p.map_sigma = sigma.data();
    p.map_bandwidth = bandwidth.data();
    p.map_tol = tol.data();
    // alone[s] is the whole picture under setting s, from which each pixel's expected value is
    // picked.
    std::vector<std::vector<double>> alone;
    for (int s = 0; s < 3; ++s) {
      zavok::SmoothParams one = base(c);
      one.sigma = sigma[s];
      one.bandwidth = bandwidth[s];
      one.tol = tol[s];
      alone.push_back(call(img, c, one, 0, nrow));
    }
    const std::vector<double> mapped = call(img, c, p, 0, nrow, &index);
    // Strips of 4 and 17 rows.
    const std::vector<double> top = call(img, c, p, 0, 4, &index);
    const std::vector<double> rest = call(img, c, p, 4, nrow, &index);
    int wrong = 0, wrong_strips = 0;
    for (int a = 0; a < planes; ++a)
      for (int k = 0; k < ncol; ++k)
        for (int j = 0; j < nrow; ++j) {
          const std::size_t i = static_cast<std::size_t>(k) * nrow + j;
          const std::size_t cell = static_cast<std::size_t>(a) * nrow * ncol + i;
          // The map is looked up by i, without the plane, as all channels of a pixel share its
          // setting.
          const double want = alone[static_cast<std::size_t>(index[i])][cell];
          if (!bits::same(mapped[cell], want)) ++wrong;
          // Each strip has its own column height. Plane 1, column 2, row 3 is top[(26 + 2) * 4 +
          // 3], or top[115]; row 6 there is rest[28 * 17 + 2], or rest[478].
          const double got = j < 4 ? top[(static_cast<std::size_t>(a) * ncol + k) * 4 + j]
                                   : rest[(static_cast<std::size_t>(a) * ncol + k) * (nrow - 4) +
                                          (j - 4)];
          if (!bits::same(got, want)) ++wrong_strips;
        }
    EXPECT_EQ(wrong, 0) << c.name;
    EXPECT_EQ(wrong_strips, 0) << c.name;
  }
}

TEST(Maps, OneSettingIsTheCallWithIt) {
  std::mt19937 rng(7);
  const double sigma = 0.1, bandwidth = 1.5, tol = 0.001;
  for (const Case& c : cases) {
    const std::vector<double> img = picture(rng, c);
    zavok::SmoothParams one = base(c);
    one.sigma = sigma;
    one.bandwidth = bandwidth;
    one.tol = tol;
    // The call's own sigma and bandwidth are not the map's.
    zavok::SmoothParams p = base(c);
    // Values far from the map's, so that a kernel reading these instead would give other bits.
    p.sigma = 9;
    p.bandwidth = 0.3;
    p.map_count = 1;
    // With a count of 1, the address of a single double serves as the whole array.
    p.map_sigma = &sigma;
    p.map_bandwidth = &bandwidth;
    p.map_tol = &tol;
    const std::vector<int> index(static_cast<std::size_t>(nrow) * ncol, 0);
    EXPECT_EQ(bits::of(call(img, c, p, 0, nrow, &index)), bits::of(call(img, c, one, 0, nrow)))
        << c.name;
  }
}

TEST(Maps, MapsThatDoNotFitAreRefused) {
  const double sigma = 0.1, bandwidth = 1.5, tol = 0.001;
  std::vector<double> img(static_cast<std::size_t>(nrow) * ncol, 0.5), out(img.size());
  std::vector<int> index(img.size(), 0);
  zavok::SmoothParams good = base(cases[0]);
  good.map_index = index.data();
  good.map_cells = index.size();
  good.map_count = 1;
  good.map_sigma = &sigma;
  good.map_bandwidth = &bandwidth;
  good.map_tol = &tol;
  auto status = [&](const zavok::SmoothParams& p) {
    return zavok::smooth(img.data(), nrow, ncol, p, nullptr, out.data(), zavok::Hooks()).status;
  };
  // The unchanged parameters must pass first, so that each refusal below comes from the one thing
  // altered.
  EXPECT_EQ(status(good), zavok::Status::ok);
  zavok::SmoothParams p = good;
  p.map_cells = index.size() - 1;
  EXPECT_EQ(status(p), zavok::Status::bad_map);
  p = good;
  // p points at index itself, so writing here changes the map it passes. With map_count 1 the only
  // valid entry is 0, and 1 and -1 try both sides of it.
  index[40] = 1;  // beyond the one setting
  EXPECT_EQ(status(p), zavok::Status::bad_map);
  index[40] = -1;
  EXPECT_EQ(status(p), zavok::Status::bad_map);
  // Mended before the last check, which would otherwise be refused for the bad entry and not for
  // the missing window.
  index[40] = 0;
  p = good;
  p.window = false;  // spatial: the window follows the bandwidth
  EXPECT_EQ(status(p), zavok::Status::bad_map);
}

}  // namespace
