// The window every pixel of a call shares, the border-replicated copy of the
// image its windows are read from, and the checked sizes of both.
#ifndef ZAVOK_SMOOTHING_GEOMETRY_H
#define ZAVOK_SMOOTHING_GEOMETRY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zavok {

// Rows and columns of their own: the window reaches radius_rows rows up and
// down and radius_cols columns left and right, and the spatial factor of
// window cell (m, g) is N(m - radius_rows; bandwidth_rows) *
// N(g - radius_cols; bandwidth_cols). A square window has both alike.
struct Geometry {
  int nrow = 0;
  int ncol = 0;
  // From spatial: max(nrow, ncol) * spatial, unrounded, along both.
  double bandwidth_rows = 0;
  double bandwidth_cols = 0;
  // From spatial: floor(max(nrow, ncol) * spatial) along both, or -1 for
  // both when that is negative: empty windows.
  int radius_rows = 0;
  int radius_cols = 0;
  int side_rows = 0;  // 2 * radius_rows + 1, or 0 for empty windows
  int side_cols = 0;

  bool empty() const { return radius_rows < 0; }
  // Cells of one window, exact in a double (each side is an int).
  double cells() const { return static_cast<double>(side_rows) * side_cols; }
};

// Fills *g from the image size and the spatial fraction. Returns false, and
// leaves *g alone, when floor(max(nrow, ncol) * spatial) is not a number, is
// infinite or gives a window side that an int cannot hold.
bool window_geometry(int nrow, int ncol, double spatial, Geometry* g);

// Fills *g for a window of radius_rows rows up and down and radius_cols
// columns each way, with spatial weights of standard deviations
// bandwidth_rows and bandwidth_cols pixels. Returns false, and leaves *g
// alone, when a radius is negative or its side 2 r + 1 has no int.
bool explicit_geometry(int nrow, int ncol, int radius_rows, int radius_cols,
                       double bandwidth_rows, double bandwidth_cols, Geometry* g);

// How an image's (or a strip's) cells are laid out: R's column-major order,
// or row after row as terra holds a raster's values.
enum class Layout { column_major, row_major };

// Cell (q, s) of a block of rows rows x cols columns.
inline std::size_t cell_index(Layout layout, std::size_t q, std::size_t s, std::size_t rows,
                              std::size_t cols) {
  return layout == Layout::row_major ? q * cols + s : q + rows * s;
}

// a * b into *out; false, leaving *out alone, when the product overflows.
inline bool checked_mul(std::size_t a, std::size_t b, std::size_t* out) {
  if (a != 0 && b > static_cast<std::size_t>(-1) / a) return false;
  *out = a * b;
  return true;
}

// Allocates like std::allocator but leaves elements that are value-
// initialised by resize() uninitialised: for storage that is written in full
// right after, by several threads, which then also take the first-touch page
// faults in parallel.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Border-replicated, row-major copy of a picture (or of the rows a strip of
// it needs), radius_rows cells wider at the top and bottom and radius_cols
// at either side, so that every window of every pixel lies inside. The
// channels of a cell lie side by side: channel a of padded cell (i, v) is
// cells[(i * cols + v) * channels + a], so that one channel is the plain
// grey layout. opaque, when not empty, marks the cells that take part in
// windows (1) and those that do not (0: transparent, or with na_rm a
// channel that is not a number); it is left empty when every cell takes
// part, so that such pictures pay nothing for it.
struct PaddedImage {
  std::vector<double, UninitAllocator<double>> cells;
  std::vector<std::uint8_t, UninitAllocator<std::uint8_t>> opaque;
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t channels = 1;

  // Where row m of the window of pixel (j, k) starts: padded cell (j + m, k).
  std::size_t offset(int j, int k, int m) const {
    return (static_cast<std::size_t>(j) + static_cast<std::size_t>(m)) * cols +
           static_cast<std::size_t>(k);
  }
  const double* row(int j, int k, int m) const { return cells.data() + offset(j, k, m); }
};

// Number of cells of the padded image, (nrow + 2 rr) x (ncol + 2 rc), for an
// image of at least one pixel and radii rr, rc >= 0. Returns false when the
// count or its size in bytes overflows size_t.
bool padded_cells(int nrow, int ncol, int rr, int rc, std::size_t* cells);

// Builds the padded image for a window of radii rr (rows) and rc (columns)
// on up to threads threads; needs nrow >= 1, ncol >= 1, rr, rc >= 0
// and a size accepted by padded_cells(). Throws std::bad_alloc when the
// storage cannot be had.
PaddedImage pad_image(const double* image, int nrow, int ncol, int rr, int rc, int threads);

// Image rows first .. first + count - 1 of an image of nrow x ncol pixels,
// as a block of count x ncol cells in the given layout: channels such
// blocks one after the other, and alpha (or null) one more of that shape.
// With alpha, a cell whose alpha is exactly 0 takes part in no window; with
// na_rm, nor does one with a channel that is not finite.
struct RowBlock {
  const double* cells;
  int first;
  int count;
  Layout layout;
  int channels = 1;
  const double* alpha = nullptr;
  bool na_rm = false;
};

// The padded rows that output rows r0 .. r1 - 1 of the whole image read:
// (r1 - r0 + 2 rr) x (ncol + 2 rc) cells, padded row i being the whole
// image's padded row r0 + i, clamped to the whole image as pad_image()
// clamps, with the takes-part marks of the block's alpha and na_rm. The
// block must hold image rows max(0, r0 - rr) .. min(nrow, r1 + rr) - 1.
// Needs 0 <= r0 < r1 <= nrow, ncol >= 1, rr, rc >= 0, 1 <= channels <= 4
// and a size accepted by padded_cells(r1 - r0, ...). Throws std::bad_alloc
// when the storage cannot be had.
PaddedImage pad_rows(const RowBlock& block, int nrow, int ncol, int r0, int r1, int rr, int rc,
                     int threads);

}  // namespace zavok

#endif
