// The window every pixel of a call shares, the border-replicated copy of the
// image its windows are read from, and the checked sizes of both.
#ifndef ZAVOK_SMOOTHING_GEOMETRY_H
#define ZAVOK_SMOOTHING_GEOMETRY_H

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zavok {

struct Geometry {
  int nrow = 0;
  int ncol = 0;
  double bandwidth = 0;  // max(nrow, ncol) * spatial, unrounded: the spatial
                         // kernel width
  int radius = 0;        // floor(bandwidth), or -1 when that is negative:
                         // empty windows
  int side = 0;          // 2 * radius + 1 when radius >= 0, else 0
};

// Fills *g from the image size and the spatial fraction. Returns false, and
// leaves *g alone, when floor(max(nrow, ncol) * spatial) is not a number, is
// infinite or gives a window side that an int cannot hold.
bool window_geometry(int nrow, int ncol, double spatial, Geometry* g);

// Fills *g for a window of radius whole pixels each way and spatial weights
// of standard deviation bandwidth pixels. Returns false, and leaves *g
// alone, when radius is negative or its side 2 * radius + 1 has no int.
bool explicit_geometry(int nrow, int ncol, int radius, double bandwidth, Geometry* g);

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

// Border-replicated, row-major copy of an image (or of the rows a strip of
// it needs), radius cells wider on every side, so that every window of
// every pixel lies inside.
struct PaddedImage {
  std::vector<double, UninitAllocator<double>> cells;
  std::size_t rows = 0;
  std::size_t cols = 0;

  // Where row m of the window of pixel (j, k) starts: padded cell (j + m, k).
  std::size_t offset(int j, int k, int m) const {
    return (static_cast<std::size_t>(j) + static_cast<std::size_t>(m)) * cols +
           static_cast<std::size_t>(k);
  }
  const double* row(int j, int k, int m) const { return cells.data() + offset(j, k, m); }
};

// Number of cells of the padded image, (nrow + 2r) x (ncol + 2r), for an
// image of at least one pixel and radius r >= 0. Returns false when the count
// or its size in bytes overflows size_t.
bool padded_cells(int nrow, int ncol, int radius, std::size_t* cells);

// Builds the padded image on up to threads threads; needs
// nrow >= 1, ncol >= 1, radius >= 0 and a size accepted by padded_cells().
// Throws std::bad_alloc when the storage cannot be had.
PaddedImage pad_image(const double* image, int nrow, int ncol, int radius, int threads);

// Image rows first .. first + count - 1 of an image of nrow x ncol pixels,
// as a block of count x ncol cells in the given layout.
struct RowBlock {
  const double* cells;
  int first;
  int count;
  Layout layout;
};

// The padded rows that output rows r0 .. r1 - 1 of the whole image read:
// (r1 - r0 + 2 radius) x (ncol + 2 radius) cells, padded row i being the
// whole image's padded row r0 + i, clamped to the whole image as
// pad_image() clamps. The block must hold image rows max(0, r0 - radius)
// .. min(nrow, r1 + radius) - 1. Needs 0 <= r0 < r1 <= nrow, ncol >= 1,
// radius >= 0 and a size accepted by padded_cells(r1 - r0, ...). Throws
// std::bad_alloc when the storage cannot be had.
PaddedImage pad_rows(const RowBlock& block, int nrow, int ncol, int r0, int r1, int radius,
                     int threads);

}  // namespace zavok

#endif
