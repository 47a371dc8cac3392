// Explicit windows, na_rm and strips of rows, against the literal
// evaluation and against the whole image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "oracle.h"
#include "smoothing/api.h"

namespace {

using bits::identical;
using zavok::Kernel;
using zavok::Layout;

// Used for plain missing cells, while na_real supplies a NaN with a different bit pattern, so a
// bitwise comparison can tell which of the two a result kept.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// R's NA: a NaN with its own payload, which a pixel left alone keeps.
double na_real() {
  // All exponent bits are set and the fraction is non-zero, which makes this a NaN; the top
  // fraction bit is clear, unlike in a quiet NaN.
  const std::uint64_t bits = 0x7FF00000000007A2ull;
  double x;
  // Copying the bytes keeps the pattern as it is. Converting the integer would give its numeric
  // value instead, and reading it through a cast pointer would break the aliasing rules.
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Builds parameters for an explicit window. A negative trim means an untrimmed fit, while 0 still
// counts as trimmed. The column radius and column bandwidth are not set here, so tests of
// rectangular windows assign them on the returned value.
zavok::SmoothParams window(double sigma, int radius, double bandwidth, double trim, bool na_rm,
                           int threads = 1) {
  zavok::SmoothParams p;
  p.sigma = sigma;
  p.window = true;
  p.radius = radius;
  p.bandwidth = bandwidth;
  p.trimmed = trim >= 0;
  // The negative marker stops here: trimmed carries the choice and trim itself is stored as 0.
  p.trim = trim >= 0 ? trim : 0;
  p.na_rm = na_rm;
  p.threads = threads;
  return p;
}

// Smooths the entire image in one call with a forced kernel and no joint parameters. The strip
// tests take its result as their reference, the others compare it with the oracle.
std::vector<double> whole(const std::vector<double>& img, int nrow, int ncol,
                          const zavok::SmoothParams& p, Kernel kernel) {
  // Random images hold values from 0 to 4, so a cell the smoother failed to write stands out as
  // -12345 in the comparison.
  std::vector<double> out(img.size(), -12345.0);
  zavok::Knobs knobs;
  knobs.kernel = kernel;
  const zavok::Outcome o =
      zavok::smooth(img.data(), nrow, ncol, p, nullptr, out.data(), zavok::Hooks(), knobs);
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so only
  // compile in functions returning void.
  EXPECT_EQ(o.status, zavok::Status::ok);
  return out;
}

// Takes the generator by reference, so successive calls give different images while the seed in
// each test keeps a run repeatable. Values are multiples of 1/8, which doubles hold exactly: a
// draw of 1.3 becomes 10.4, rounds to 10 and is stored as 1.25.
std::vector<double> random_image(std::mt19937& rng, int nrow, int ncol) {
  std::uniform_real_distribution<double> u(0, 4);
  // The cast comes before the product, so the multiplication is done in std::size_t and not in
  // int.
  std::vector<double> img(static_cast<std::size_t>(nrow) * ncol);
  // A coarse grid of values, so that windows hold ties for the trimmed fit.
  for (double& v : img) v = std::round(u(rng) * 8) / 8;
  return img;
}

// Nodata as rasters have it: a border of NaN rows and columns, dead pixels,
// infinities, and a block of NaN around one finite pixel.
std::vector<double> with_holes(std::vector<double> img, int nrow, int ncol, std::mt19937& rng) {
  // Cells are addressed column-major, row + nrow * column, so this spoils row 0. The next loop
  // spoils the last column with the other NaN and wins in the corner they share.
  for (int k = 0; k < ncol; ++k) img[0 + nrow * k] = nan;
  for (int j = 0; j < nrow; ++j) img[j + nrow * (ncol - 1)] = na_real();
  std::uniform_int_distribution<int> cell(0, nrow * ncol - 1);
  // The three drawn cells may coincide with each other or with the border, and the later write
  // wins. The number of infinities therefore varies, and the block below can overwrite them as
  // well.
  img[cell(rng)] = inf;
  img[cell(rng)] = -inf;
  img[cell(rng)] = nan;
  // Rows 2 to 4 of columns 1 to 3, cut short when the image is smaller.
  for (int j = 2; j < 5 && j < nrow; ++j)
    for (int k = 1; k < 4 && k < ncol; ++k) img[j + nrow * k] = nan;
  // The centre of that block. With radius 1 its window holds no finite value but its own, the
  // smallest sample a fit under na_rm can be given.
  if (nrow > 3 && ncol > 2) img[3 + nrow * 2] = 1.5;
  return img;
}

// Names the failing combination. The cell is a column-major index, so its row is i % nrow and its
// column i / nrow.
std::string where(int nrow, int ncol, int radius, double bw, double trim, std::size_t i) {
  return std::to_string(nrow) + "x" + std::to_string(ncol) + " r=" + std::to_string(radius) +
         " bw=" + std::to_string(bw) + " trim=" + std::to_string(trim) + " cell " +
         std::to_string(i);
}

// Runs the grey search with square windows on finite images and asks the literal and exact kernels
// for the oracle's very bits. The vector kernel is left out because it agrees only up to rounding.
TEST(ExplicitWindow, IsTheLiteralSearchOverTheWindowItNames) {
  std::mt19937 rng(5);
  struct Size {
    int nrow, ncol;
  };
  // The sizes include a single row, and radius 4 spans nine cells, more than some of these images
  // have in either direction, so clamping at the edges is exercised too.
  for (Size s : {Size{7, 5}, Size{6, 9}, Size{8, 8}, Size{1, 6}}) {
    const std::vector<double> img = random_image(rng, s.nrow, s.ncol);
    for (int radius : {0, 1, 2, 4})
      for (double bw : {0.7, 2.5, static_cast<double>(radius)}) {
        // The third bandwidth equals the radius, so at radius 0 it would be zero. The two fixed
        // bandwidths still run there.
        if (bw == 0) continue;
        for (double trim : {-1.0, 0.3}) {
          const zavok::SmoothParams p = window(0.6, radius, bw, trim, false);
          const std::vector<double> want =
              oracle::smooth(img, s.nrow, s.ncol, 0.6, radius, bw, trim, false);
          for (Kernel kernel : {Kernel::literal, Kernel::exact}) {
            const std::vector<double> got = whole(img, s.nrow, s.ncol, p, kernel);
            for (std::size_t i = 0; i < img.size(); ++i)
              ASSERT_TRUE(identical(got[i], want[i]))
                  << where(s.nrow, s.ncol, radius, bw, trim, i) << ": " << got[i] << " vs "
                  << want[i];
          }
        }
      }
  }
}

// Checks windows whose reach and bandwidth differ between rows and columns, first on the grey path
// for all three kernels, then through the joint path with one and three channels.
TEST(RectangularWindow, IsTheLiteralSearchOverTheWindowItNames) {
  std::mt19937 rng(11);
  // rr and bwr apply down the rows, rc and bwc across the columns. With rr = 1 and rc = 3 the
  // window is three rows by seven columns.
  struct Case {
    int nrow, ncol, rr, rc;
    double bwr, bwc, trim;
    bool holes;
  };
  const Case cases[] = {
      {7, 9, 1, 3, 0.8, 2.5, -1, false},
      {9, 6, 3, 0, 2.0, 1.0, 0.3, false},  // one column: a vertical window
      {8, 8, 2, 1, 1.5, 0.6, 0.25, true},
      {5, 11, 0, 4, 1.0, 3.0, -1, true},   // one row, wider than the image
      {6, 7, 2, 5, 1.2, 4.0, 0.2, false},  // beyond the four-pixel groups' width
  };
  for (const Case& c : cases) {
    std::vector<double> img = random_image(rng, c.nrow, c.ncol);
    if (c.holes) img = with_holes(img, c.nrow, c.ncol, rng);
    const oracle::Window w{c.rr, c.rc, c.bwr, c.bwc};
    for (bool na_rm : {false, true}) {
      // A case with holes and trimming thus runs with na_rm only, while the untrimmed case with
      // holes runs both ways.
      if (c.holes && !na_rm && c.trim >= 0) continue;  // the literal fit needs numbers
      zavok::SmoothParams p = window(0.6, c.rr, c.bwr, c.trim, na_rm, 2);
      // Set after window(), which only knows the row direction. Without these two lines the
      // library would not be given the rectangle that the oracle searches.
      p.radius_cols = c.rc;
      p.bandwidth_cols = c.bwc;
      const std::vector<double> want = oracle::smooth(img, c.nrow, c.ncol, 0.6, w, c.trim, na_rm);
      const std::string label = std::to_string(c.nrow) + "x" + std::to_string(c.ncol) + " r=" +
                                std::to_string(c.rr) + "," + std::to_string(c.rc) +
                                (na_rm ? " na_rm" : "");
      for (Kernel kernel : {Kernel::literal, Kernel::exact}) {
        const std::vector<double> got = whole(img, c.nrow, c.ncol, p, kernel);
        // A NaN taking part gives NaN, whose sign the exact search's order
        // of operations need not keep.
        for (std::size_t i = 0; i < img.size(); ++i)
          ASSERT_TRUE(identical(got[i], want[i]) || (std::isnan(got[i]) && std::isnan(want[i])))
              << label << " kernel " << static_cast<int>(kernel) << " cell " << i << ": "
              << got[i] << " vs " << want[i];
      }
      // The vectorised search, equal up to rounding (a stop decided on the
      // other side of tol moves a result by at most one step of tol).
      const std::vector<double> vec = whole(img, c.nrow, c.ncol, p, Kernel::vector);
      // A finite expectation gets a tolerance. For a non-finite one any NaN passes, so an expected
      // infinity may also come back as NaN.
      for (std::size_t i = 0; i < img.size(); ++i) {
        if (std::isfinite(want[i]))
          EXPECT_NEAR(vec[i], want[i], 1e-9 + p.tol) << label << " vector, cell " << i;
        else
          EXPECT_TRUE(identical(vec[i], want[i]) || std::isnan(vec[i])) << label << " " << i;
      }
    }
    // The colour search: the same window for every channel.
    if (c.holes) continue;
    // A single channel goes through the joint code as well, so that path is checked on its own and
    // not only with several planes.
    for (int C : {1, 3}) {
      oracle::joint::Picture pic{img, c.nrow, c.ncol, 1};
      for (int a = 1; a < C; ++a) {
        // Each further channel is appended as a complete column-major plane, so channel a starts
        // at a * nrow * ncol in the input, in got and in want.
        const std::vector<double> more = random_image(rng, c.nrow, c.ncol);
        pic.planes.insert(pic.planes.end(), more.begin(), more.end());
      }
      pic.C = C;
      zavok::SmoothParams p = window(0.6, c.rr, c.bwr, c.trim, false, 2);
      p.radius_cols = c.rc;
      p.bandwidth_cols = c.bwc;
      p.clamp = true;
      zavok::JointParams jp;
      jp.channels = C;
      // The joint oracle gets 0 for an untrimmed case, whereas the grey oracle above is handed the
      // negative value itself.
      const std::vector<double> want = oracle::joint::smooth(
          pic, {}, 0.6, w, c.trim > 0 ? c.trim : 0, p.tol, true);
      // Exact, the literal search (untrimmed only), and vectorised.
      for (int form = 0; form < 3; ++form) {
        // Forms 0 and 1 ask for an exact result and must match bit for bit. Form 2 clears the flag
        // and is held to a tolerance. Only form 1 forces a kernel; the other two leave the choice
        // to the library.
        const bool exact = form < 2;
        p.exact = exact;
        zavok::Knobs knobs;
        knobs.kernel = form == 1 ? zavok::Kernel::literal : zavok::Kernel::chosen;
        std::vector<double> got(pic.planes.size(), -12345.0);
        ASSERT_EQ(zavok::smooth(pic.planes.data(), c.nrow, c.ncol, p, &jp, got.data(),
                                zavok::Hooks(), knobs)
                      .status,
                  zavok::Status::ok);
        for (std::size_t i = 0; i < got.size(); ++i) {
          if (exact)
            ASSERT_TRUE(identical(got[i], want[i]))
                << "colour " << C << " r=" << c.rr << "," << c.rc << " cell " << i;
          else
            EXPECT_NEAR(got[i], want[i], 1e-9 + p.tol) << "colour vector " << C << " " << i;
        }
      }
    }
  }
}

// Compares images full of holes with the oracle under na_rm. The reference is computed once per
// case, outside the thread loop, so runs with one and three threads must both meet the same
// values.
TEST(NaRm, NonFiniteCellsTakeNoPartInAnyKernel) {
  std::mt19937 rng(6);
  struct Case {
    int nrow, ncol, radius;
    double bw, trim;
  };
  for (Case c : {Case{9, 8, 1, 1.0, -1}, Case{9, 8, 2, 1.5, -1}, Case{8, 10, 2, 2.0, 0.25},
                 Case{7, 7, 1, 0.8, 0.5}, Case{10, 6, 3, 3.0, 0.1}}) {
    const std::vector<double> img = with_holes(random_image(rng, c.nrow, c.ncol), c.nrow,
                                               c.ncol, rng);
    const std::vector<double> want =
        oracle::smooth(img, c.nrow, c.ncol, 0.7, c.radius, c.bw, c.trim, true);
    for (int threads : {1, 3}) {
      const zavok::SmoothParams p = window(0.7, c.radius, c.bw, c.trim, true, threads);
      for (Kernel kernel : {Kernel::literal, Kernel::exact, Kernel::vector}) {
        const std::vector<double> got = whole(img, c.nrow, c.ncol, p, kernel);
        for (std::size_t i = 0; i < img.size(); ++i) {
          const std::string at = where(c.nrow, c.ncol, c.radius, c.bw, c.trim, i);
          if (kernel == Kernel::vector) {
            // NaN must appear in exactly the same cells even for the vector kernel. Finite cells
            // are then compared within 1e-9, and for an expected infinity this line is the only
            // check.
            ASSERT_EQ(std::isnan(got[i]), std::isnan(want[i])) << at;
            if (std::isfinite(want[i])) {
              ASSERT_NEAR(got[i], want[i], 1e-9) << at;
            }
          } else {
            // No allowance for differing NaNs here, unlike in the rectangular test: with na_rm the
            // non-finite cells must match the oracle too.
            ASSERT_TRUE(identical(got[i], want[i])) << at << ": " << got[i] << " vs " << want[i];
          }
        }
      }
    }
  }
}

// Shows that na_rm only matters where a window holds a non-finite cell: on a clean image it may
// change nothing, and on a spoiled one nothing outside the reach of the two bad cells.
TEST(NaRm, WindowsWithoutNonFiniteCellsAreUnchanged) {
  std::mt19937 rng(7);
  const int nrow = 24, ncol = 19, radius = 2;
  std::vector<double> clean(static_cast<std::size_t>(nrow) * ncol);
  std::uniform_real_distribution<double> u(0, 4);
  for (double& v : clean) v = u(rng);
  std::vector<double> holed = clean;
  // Both cells lie more than two radii apart and away from the edges, so each spoils its own 5 x 5
  // block of windows, 50 cells in total.
  holed[5 + nrow * 6] = nan;
  holed[17 + nrow * 14] = inf;
  // Pixels whose window, clamped to the image, reaches a spoiled cell.
  auto near = [&](int j, int k) {
    for (int m = -radius; m <= radius; ++m)
      for (int g = -radius; g <= radius; ++g) {
        const double x = oracle::pixel(holed, nrow, ncol, j + m, k + g);
        if (!std::isfinite(x)) return true;
      }
    return false;
  };
  for (double trim : {-1.0, 0.2}) {
    for (Kernel kernel : {Kernel::literal, Kernel::exact, Kernel::vector}) {
      // Without any non-finite value na_rm changes nothing at all.
      const std::vector<double> a = whole(clean, nrow, ncol, window(0.5, radius, 1.3, trim, true),
                                          kernel);
      const std::vector<double> b =
          whole(clean, nrow, ncol, window(0.5, radius, 1.3, trim, false), kernel);
      for (std::size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(identical(a[i], b[i])) << i;
      const std::vector<double> c = whole(holed, nrow, ncol, window(0.5, radius, 1.3, trim, true),
                                          kernel);
      const std::vector<double> d =
          whole(holed, nrow, ncol, window(0.5, radius, 1.3, trim, false), kernel);
      // Guards against a loop that skips everything. Of the 24 x 19 = 456 cells 50 are near a
      // hole, which leaves 406, well above the 228 demanded below.
      int compared = 0;
      for (int j = 0; j < nrow; ++j)
        for (int k = 0; k < ncol; ++k) {
          if (near(j, k)) continue;
          ++compared;
          ASSERT_TRUE(identical(c[j + nrow * k], d[j + nrow * k])) << j << "," << k;
        }
      EXPECT_GT(compared, nrow * ncol / 2);
    }
  }
}

// The rows [first, last) of a column-major image, in the given layout.
std::vector<double> rows_of(const std::vector<double>& img, int nrow, int ncol, int first,
                            int last, Layout layout) {
  // The block has count rows, so cell_index is given count and not nrow. The source stays
  // column-major in both layouts: with nrow = 40 and first = 3, block row 2 of column 1 is read
  // from img[45].
  const int count = last - first;
  std::vector<double> block(static_cast<std::size_t>(count) * ncol);
  for (int q = 0; q < count; ++q)
    for (int k = 0; k < ncol; ++k)
      block[zavok::cell_index(layout, q, k, count, ncol)] = img[(first + q) + nrow * k];
  return block;
}

// Cuts each image into strips of random height, asks strip_rows which input rows a strip needs,
// smooths just that block and puts the parts together again. Both sides use the same kernel, so
// even the vector one must agree bit for bit.
TEST(Strips, GiveTheWholeImageBitForBitWhereverTheyAreCut) {
  std::mt19937 rng(8);
  struct Case {
    int nrow, ncol;
    bool window;  // explicit radius, else spatial
    double spatial_or_bw;
    int radius;
    double trim;
    bool holes;
  };
  const Case cases[] = {
      {40, 6, true, 2.0, 3, -1, false},   // tall, strips shorter than the radius
      {23, 17, false, 0.1, 0, -1, true},  // spatial: radius 2, bandwidth 2.3
      {15, 30, true, 1.5, 2, 0.2, true},
      {9, 9, true, 4.0, 5, 0.3, false},   // windows larger than the image
      {31, 12, true, 1.0, 1, -1, false},
  };
  for (const Case& c : cases) {
    std::vector<double> img = random_image(rng, c.nrow, c.ncol);
    if (c.holes) img = with_holes(img, c.nrow, c.ncol, rng);
    for (bool na_rm : {false, true})
      for (int threads : {1, 3})
        for (Kernel kernel : {Kernel::literal, Kernel::exact, Kernel::vector}) {
          // spatial_or_bw goes in as the bandwidth first. For a spatial case the window flag is
          // then cleared and the same number is stored as spatial.
          zavok::SmoothParams p = window(0.5, c.radius, c.spatial_or_bw, c.trim, na_rm, threads);
          if (!c.window) {
            p.window = false;
            p.spatial = c.spatial_or_bw;
          }
          // Computed before the range fields are filled in, so the whole-image call works without
          // a given range and the strips must still reproduce it.
          const std::vector<double> want = whole(img, c.nrow, c.ncol, p, kernel);
          // The vectorised kernel's range check, of the whole image.
          p.range_given = true;
          // A strip sees only its own rows, whose range may be narrower or free of non-finite
          // values. Giving all strips the whole image's range keeps them from judging by their
          // block alone.
          p.range_finite = true;
          p.range_lo = p.range_hi = img[0];
          for (double v : img) {
            p.range_finite = p.range_finite && std::isfinite(v);
            // fmin and fmax return the other operand when one is NaN, so a NaN in img[0] is
            // replaced by the first number that follows. Infinities do enter the bounds, and
            // range_finite records them.
            p.range_lo = std::fmin(p.range_lo, v);
            p.range_hi = std::fmax(p.range_hi, v);
          }
          for (Layout layout : {Layout::column_major, Layout::row_major}) {
            std::vector<double> got(img.size(), -12345.0);
            std::uniform_int_distribution<int> height(1, 5);
            for (int r0 = 0; r0 < c.nrow;) {
              // Heights run from 1 to 5 and the last strip is cut at the image's end. The
              // generator moves on between runs, so layouts, kernels and thread counts meet
              // different cuts.
              const int r1 = std::min(c.nrow, r0 + height(rng));
              zavok::Strip strip;
              strip.nrow = c.nrow;
              strip.ncol = c.ncol;
              strip.r0 = r0;
              strip.r1 = r1;
              strip.layout = layout;
              int first = -1, last = -1;
              ASSERT_TRUE(zavok::strip_rows(strip, p, &first, &last));
              // The spatial case has 23 rows and a span of 0.1, a bandwidth of 2.3 and so a radius
              // of 2. Changing that case means changing this constant.
              const int reach = c.window ? c.radius : 2;
              // Input rows are the output rows widened by the reach and clipped to the image. With
              // 40 rows and radius 3, output rows 10 and 11 need rows 7 to 14, so first is 7 and
              // last, which is exclusive, is 15.
              EXPECT_EQ(first, std::max(0, r0 - reach));
              EXPECT_EQ(last, std::min(c.nrow, r1 + reach));
              const std::vector<double> block = rows_of(img, c.nrow, c.ncol, first, last, layout);
              // Sized by the output rows alone, whereas block also holds the neighbouring rows the
              // windows read.
              std::vector<double> part(static_cast<std::size_t>(r1 - r0) * c.ncol);
              zavok::Knobs knobs;
              knobs.kernel = kernel;
              ASSERT_EQ(zavok::smooth_strip(block.data(), strip, p, nullptr, part.data(),
                                            zavok::Hooks(), knobs)
                            .status,
                        zavok::Status::ok);
              for (int q = 0; q < r1 - r0; ++q)
                for (int k = 0; k < c.ncol; ++k)
                  got[(r0 + q) + c.nrow * k] =
                      part[zavok::cell_index(layout, q, k, r1 - r0, c.ncol)];
              r0 = r1;
            }
            for (std::size_t i = 0; i < img.size(); ++i)
              ASSERT_TRUE(identical(got[i], want[i]))
                  << c.nrow << "x" << c.ncol << " kernel " << static_cast<int>(kernel)
                  << " na_rm " << na_rm << " threads " << threads << " cell " << i;
          }
        }
  }
}

// channels planes of an nrow x ncol column-major picture (alpha the last
// of them, when there is one), each cut to rows first .. last - 1 in layout.
std::vector<double> planes_of(const std::vector<double>& img, int nrow, int ncol, int planes,
                              int first, int last, Layout layout) {
  // The length of one full plane, and so the distance between the same pixel in neighbouring
  // channels of img.
  const std::size_t plane = static_cast<std::size_t>(nrow) * ncol;
  std::vector<double> block;
  for (int a = 0; a < planes; ++a) {
    const std::vector<double> one(img.begin() + a * plane, img.begin() + (a + 1) * plane);
    const std::vector<double> cut = rows_of(one, nrow, ncol, first, last, layout);
    // In the result each plane takes (last - first) * ncol values, so plane a starts at a times
    // that, not at its offset in the full picture.
    block.insert(block.end(), cut.begin(), cut.end());
  }
  return block;
}

// Repeats the strip comparison for several channels, with and without alpha, and with a column
// reach of its own. No kernel is forced; p.exact alone steers the choice.
TEST(Strips, OfColourPicturesGiveTheWholePictureBitForBit) {
  std::mt19937 rng(9);
  struct Case {
    int nrow, ncol, channels, radius, radius_cols;  // radius_cols < 0: square
    double trim;
    bool alpha, na_rm, exact;
  };
  const Case cases[] = {
      {17, 6, 3, 2, -1, -1, false, false, true},
      {11, 9, 3, 1, 3, 0.2, true, true, true},
      {13, 5, 4, 3, -1, 0.3, false, true, false},  // windows beyond the image
      {9, 8, 2, 1, -1, -1, true, false, false},
      {10, 7, 1, 2, 0, 0.25, true, true, true},
      {12, 6, 3, 4, 1, -1, false, true, true},  // taller than the strips
  };
  for (const Case& c : cases) {
    const int planes = c.channels + (c.alpha ? 1 : 0);
    const std::size_t plane = static_cast<std::size_t>(c.nrow) * c.ncol;
    std::vector<double> img;
    for (int a = 0; a < c.channels; ++a) {
      std::vector<double> one = random_image(rng, c.nrow, c.ncol);
      // Only one channel gets holes: channel 1 when there are several, and channel 0 when there is
      // just one, since 1 % 1 is 0.
      if (c.na_rm && a == 1 % c.channels) one = with_holes(one, c.nrow, c.ncol, rng);
      img.insert(img.end(), one.begin(), one.end());
    }
    // Alpha follows the channels as one more plane, with every fifth pixel at zero and the rest at
    // one.
    if (c.alpha)
      for (std::size_t i = 0; i < plane; ++i) img.push_back(i % 5 == 0 ? 0 : 1);
    for (int threads : {1, 3}) {
      zavok::SmoothParams p = window(0.7, c.radius, 1.5, c.trim, c.na_rm, threads);
      p.radius_cols = c.radius_cols;
      p.bandwidth_cols = 2.5;
      p.exact = c.exact;
      // Made anew for each thread count, because the strip loop below repoints alpha into its
      // blocks and the next whole-picture call must start from img again.
      zavok::JointParams jp;
      jp.channels = c.channels;
      jp.alpha = c.alpha ? img.data() + c.channels * plane : nullptr;
      std::vector<double> want(c.channels * plane, -12345.0);
      ASSERT_EQ(
          zavok::smooth(img.data(), c.nrow, c.ncol, p, &jp, want.data(), zavok::Hooks()).status,
          zavok::Status::ok);
      for (Layout layout : {Layout::column_major, Layout::row_major}) {
        std::vector<double> got(want.size(), -12345.0);
        std::uniform_int_distribution<int> height(1, 4);
        for (int r0 = 0; r0 < c.nrow;) {
          const int r1 = std::min(c.nrow, r0 + height(rng));
          zavok::Strip strip;
          strip.nrow = c.nrow;
          strip.ncol = c.ncol;
          strip.r0 = r0;
          strip.r1 = r1;
          strip.layout = layout;
          int first = -1, last = -1;
          ASSERT_TRUE(zavok::strip_rows(strip, p, &first, &last));
          const std::vector<double> block =
              planes_of(img, c.nrow, c.ncol, planes, first, last, layout);
          const std::size_t in_plane = static_cast<std::size_t>(last - first) * c.ncol;
          // Alpha has to be cut to the same rows and layout as the channels, and it points into
          // block, which lives for this pass only. For 11 x 9 with three channels and input rows 3
          // to 6, in_plane is 36 and alpha starts at 108.
          jp.alpha = c.alpha ? block.data() + c.channels * in_plane : nullptr;
          // Output planes are shorter than input planes, so reading part needs a stride of its
          // own: two output rows of nine columns give 18.
          const std::size_t out_plane = static_cast<std::size_t>(r1 - r0) * c.ncol;
          std::vector<double> part(c.channels * out_plane);
          ASSERT_EQ(
              zavok::smooth_strip(block.data(), strip, p, &jp, part.data(), zavok::Hooks()).status,
              zavok::Status::ok);
          for (int a = 0; a < c.channels; ++a)
            for (int q = 0; q < r1 - r0; ++q)
              for (int k = 0; k < c.ncol; ++k)
                got[a * plane + (r0 + q) + c.nrow * k] =
                    part[a * out_plane + zavok::cell_index(layout, q, k, r1 - r0, c.ncol)];
          // The loop header has no step. Starting the next strip where this one ended covers each
          // row exactly once.
          r0 = r1;
        }
        for (std::size_t i = 0; i < want.size(); ++i)
          ASSERT_TRUE(identical(got[i], want[i]))
              << c.nrow << "x" << c.ncol << "x" << c.channels << " threads " << threads
              << " layout " << static_cast<int>(layout) << " cell " << i;
      }
    }
  }
}

// The row hook sees the whole image's rows; rows outside the image are refused.
bool record(void* context, int row, int nrow) {
  // Packs both arguments into one number, which stays unambiguous while nrow is below 1000. The
  // context must point to a vector of int, and push_back is not synchronised, so the test using
  // this hook runs on one thread.
  static_cast<std::vector<int>*>(context)->push_back(row * 1000 + nrow);
  return true;
}

TEST(Strips, ReportTheirRowsAsRowsOfTheImageAndStayWithinIt) {
  const std::vector<double> img(8 * 3, 1.0);
  zavok::Strip strip;
  strip.nrow = 8;
  strip.ncol = 3;
  strip.r0 = 5;
  strip.r1 = 7;
  const zavok::SmoothParams p = window(1, 1, 1, -1, false);
  std::vector<double> part(6);
  std::vector<int> rows;
  // Rows 4 .. 7 are what output rows 5 and 6 read, 0-based.
  zavok::Hooks hooks;
  hooks.row = record;
  hooks.context = &rows;
  EXPECT_EQ(zavok::smooth_strip(img.data(), strip, p, nullptr, part.data(), hooks).status,
            zavok::Status::ok);
  // The hook counts rows from 1: output rows 5 and 6 arrive as 6 and 7, each with the image's 8
  // rows and not the strip's 2.
  EXPECT_EQ(rows, (std::vector<int>{6008, 7008}));
  for (double v : part) EXPECT_EQ(v, 1.0);
  // 9 reaches past the eight rows and 4 lies before r0 = 5. As part holds only two rows of three
  // values, the refusal has to come before anything is written.
  for (int r1 : {9, 4}) {
    strip.r1 = r1;
    EXPECT_EQ(
        zavok::smooth_strip(img.data(), strip, p, nullptr, part.data(), zavok::Hooks()).status,
        zavok::Status::bad_strip);
  }
}

}  // namespace
