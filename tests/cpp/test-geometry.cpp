// The window of a call, the padded copy of its image and the trimmed count:
// the sizes every later step relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "smoothing/api.h"
#include "smoothing/geometry.h"

namespace {

using zavok::Geometry;

// Column-major image whose pixel (r, s) holds 10 * r + s, so every cell of
// a padded copy tells which pixel it repeats.
std::vector<double> coded(int nrow, int ncol) {
  std::vector<double> img(static_cast<std::size_t>(nrow) * ncol);
  for (int s = 0; s < ncol; ++s)
    for (int r = 0; r < nrow; ++r) img[r + nrow * s] = 10 * r + s;
  return img;
}

// The larger dimension times the fraction is kept as the bandwidth, and its floor is the radius:
// 10 by 7 with 0.25 gives 2.5, radius 2 and side 5, and the swapped shape gives the same. A
// negative radius is held at -1 and its side at 0, so -0.1 of 5 gives bandwidth -0.5, radius -1
// and side 0.
TEST(Geometry, DerivedFromLargerDimensionAndUnroundedBandwidth) {
  struct Case {
    int nrow, ncol;
    double spatial;
    double bandwidth;
    int radius, side;
  };
  const Case cases[] = {
      {10, 7, 0.25, 2.5, 2, 5},
      {7, 10, 0.25, 2.5, 2, 5},
      {10, 10, 0.05, 0.5, 0, 1},
      {3, 3, 0.4, 1.2000000000000002, 1, 3},
      {5, 5, -0.2, -1, -1, 0},
      {5, 5, -0.1, -0.5, -1, 0},
      {1, 1, -2020344834, -2020344834, -1, 0},  // 2 * floor(...) would overflow
      {1, 1, -2147483648.0, -2147483648.0, -1, 0},
      {4, 4, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    Geometry g;
    ASSERT_TRUE(zavok::window_geometry(c.nrow, c.ncol, c.spatial, &g)) << c.spatial;
    // A fraction of the larger dimension gives a square window.
    EXPECT_EQ(g.bandwidth_rows, c.bandwidth);
    EXPECT_EQ(g.bandwidth_cols, c.bandwidth);
    EXPECT_EQ(g.radius_rows, c.radius);
    EXPECT_EQ(g.radius_cols, c.radius);
    EXPECT_EQ(g.side_rows, c.side);
    EXPECT_EQ(g.side_cols, c.side);
  }
}

TEST(Geometry, RadiusWithoutIntValueIsRejected) {
  // With a dimension of 10, the last two values give 3e9 and -2.2e9, just beyond either end of an
  // int.
  const double bad[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 3e8, -2.2e8};
  for (double spatial : bad) {
    Geometry g;
    EXPECT_FALSE(zavok::window_geometry(10, 10, spatial, &g)) << spatial;
  }
  Geometry g;
  // Largest radius whose side 2r + 1 still fits an int.
  EXPECT_TRUE(zavok::window_geometry(1, 1, 1073741823.0, &g));
  EXPECT_EQ(g.side_rows, 2147483647);
  // One more would make the side 2 * 1073741824 + 1 = 2147483649, above the largest int.
  EXPECT_FALSE(zavok::window_geometry(1, 1, 1073741824.0, &g));
}

TEST(PaddedImage, RepeatsEdgesAndCorners) {
  struct Case {
    int nrow, ncol, rr, rc;
  };
  // The shapes include a radius of 0 on one or both axes and radii larger than the image, where
  // one pixel fills several padded cells in a row.
  for (const Case& c : {Case{2, 3, 1, 1}, Case{1, 1, 2, 2}, Case{3, 2, 0, 0}, Case{4, 1, 3, 3},
                        Case{3, 4, 0, 2}, Case{2, 5, 3, 1}}) {
    const std::vector<double> img = coded(c.nrow, c.ncol);
    const zavok::PaddedImage p = zavok::pad_image(img.data(), c.nrow, c.ncol, c.rr, c.rc, 1);
    ASSERT_EQ(p.rows, static_cast<std::size_t>(c.nrow + 2 * c.rr));
    ASSERT_EQ(p.cols, static_cast<std::size_t>(c.ncol + 2 * c.rc));
    ASSERT_EQ(p.cells.size(), p.rows * p.cols);
    for (std::size_t i = 0; i < p.rows; ++i) {
      for (std::size_t v = 0; v < p.cols; ++v) {
        // The cast comes before the subtraction because i is unsigned and i - rr would wrap round
        // at the top edge. With 2 rows and rr = 1, padded rows 0 to 3 read image rows 0, 0, 1, 1.
        const int r = std::min(std::max(static_cast<int>(i) - c.rr, 0), c.nrow - 1);
        const int s = std::min(std::max(static_cast<int>(v) - c.rc, 0), c.ncol - 1);
        // The padded copy is stored row by row, unlike the column-major image it is made from.
        EXPECT_EQ(p.cells[i * p.cols + v], 10 * r + s) << i << "," << v;
      }
    }
  }
}

TEST(PaddedImage, TwoByThreeWithRadiusOne) {
  const std::vector<double> img = coded(2, 3);
  const zavok::PaddedImage p = zavok::pad_image(img.data(), 2, 3, 1, 1, 1);
  const double want[4][5] = {{0, 0, 1, 2, 2}, {0, 0, 1, 2, 2}, {10, 10, 11, 12, 12},
                             {10, 10, 11, 12, 12}};
  for (int i = 0; i < 4; ++i)
    for (int v = 0; v < 5; ++v) EXPECT_EQ(p.cells[i * p.cols + v], want[i][v]);
}

TEST(PaddedImage, SizeOverflowIsReported) {
  std::size_t cells = 0;
  EXPECT_TRUE(zavok::padded_cells(3, 4, 2, 2, &cells));
  EXPECT_EQ(cells, 7u * 8u);
  EXPECT_TRUE(zavok::padded_cells(3, 4, 2, 0, &cells));
  EXPECT_EQ(cells, 7u * 4u);
  // Both padded dimensions would be 1 - 2 = -1, whose product 1 looks valid, so each dimension has
  // to be checked by itself.
  EXPECT_FALSE(zavok::padded_cells(1, 1, -1, -1, &cells));
  EXPECT_FALSE(zavok::padded_cells(1, 1, 0, -1, &cells));
  // An empty image is refused even though its padded size, 2 by 6, would be positive.
  EXPECT_FALSE(zavok::padded_cells(0, 4, 1, 1, &cells));
  // (2^31 + 2^30)^2 * 8 bytes overflows 64 bits.
  EXPECT_FALSE(zavok::padded_cells(2147483647, 2147483647, 536870912, 536870912, &cells));
}

TEST(TrimmedCount, FloorOfProductClampedToTheWindow) {
  struct Case {
    int n;
    double trim;
    int t;
  };
  // 9 * 0.25 = 2.25 trims 2 cells. Products below 0 give 0 and those above n give n, so even 1e300
  // or infinity yields an int.
  const Case cases[] = {{9, 0.2, 1}, {9, 0.25, 2},   {9, 0, 0},        {9, -0.5, 0},
                        {9, 1, 9},   {9, 5, 9},      {9, INFINITY, 9}, {1, 0.99, 0},
                        {2147483647, 1e300, 2147483647}, {0, 0.5, 0}};
  for (const Case& c : cases) EXPECT_EQ(zavok::trimmed_count(c.n, c.trim), c.t) << c.trim;
}

}  // namespace
