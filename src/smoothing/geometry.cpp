// The window of a call and the padded copy of its image.
#include "round-as-written.h"

#include "smoothing/geometry.h"

#include <climits>
#include <cmath>
#include <new>

#include "smoothing/pool.h"

namespace zavok {

bool window_geometry(int nrow, int ncol, double spatial, Geometry* g) {
  const double dmax = static_cast<double>(ncol >= nrow ? ncol : nrow);
  const double bandwidth = dmax * spatial;
  const double r = std::floor(bandwidth);
  // The int conversion below is only defined for values an int holds; the
  // side 2r + 1 must fit as well.
  if (!(r >= static_cast<double>(INT_MIN) && r <= static_cast<double>((INT_MAX - 1) / 2)))
    return false;
  g->nrow = nrow;
  g->ncol = ncol;
  g->bandwidth = bandwidth;
  // Every negative radius leaves the windows empty; holding it as -1 keeps
  // the loop bound 2 * radius representable for radii down to INT_MIN.
  g->radius = r < 0 ? -1 : static_cast<int>(r);
  g->side = g->radius >= 0 ? 2 * g->radius + 1 : 0;
  return true;
}

bool explicit_geometry(int nrow, int ncol, int radius, double bandwidth, Geometry* g) {
  if (radius < 0 || radius > (INT_MAX - 1) / 2) return false;
  g->nrow = nrow;
  g->ncol = ncol;
  g->bandwidth = bandwidth;
  g->radius = radius;
  g->side = 2 * radius + 1;
  return true;
}

namespace {

// Image row (or column) that padded coordinate i repeats.
inline std::size_t clamp_index(std::size_t i, std::size_t radius, std::size_t n) {
  if (i <= radius) return 0;
  if (i < radius + n) return i - radius;
  return n - 1;
}

}  // namespace

bool padded_cells(int nrow, int ncol, int radius, std::size_t* cells) {
  if (nrow < 1 || ncol < 1 || radius < 0) return false;
  const std::size_t r2 = 2 * static_cast<std::size_t>(radius);
  const std::size_t rows = static_cast<std::size_t>(nrow) + r2;
  const std::size_t cols = static_cast<std::size_t>(ncol) + r2;
  std::size_t n = 0, bytes = 0;
  if (!checked_mul(rows, cols, &n) || !checked_mul(n, sizeof(double), &bytes)) return false;
  *cells = n;
  return true;
}

PaddedImage pad_image(const double* image, int nrow, int ncol, int radius, int threads) {
  return pad_rows(RowBlock{image, 0, nrow, Layout::column_major}, nrow, ncol, 0, nrow, radius,
                  threads);
}

PaddedImage pad_rows(const RowBlock& block, int nrow, int ncol, int r0, int r1, int radius,
                     int threads) {
  PaddedImage p;
  std::size_t n = 0;
  if (r0 < 0 || r1 > nrow || r0 >= r1 || !padded_cells(r1 - r0, ncol, radius, &n))
    throw std::bad_alloc();
  const std::size_t r = static_cast<std::size_t>(radius);
  const std::size_t nr = static_cast<std::size_t>(nrow);
  const std::size_t nc = static_cast<std::size_t>(ncol);
  const std::size_t top = static_cast<std::size_t>(r0);
  const std::size_t first = static_cast<std::size_t>(block.first);
  const std::size_t count = static_cast<std::size_t>(block.count);
  p.rows = static_cast<std::size_t>(r1 - r0) + 2 * r;
  p.cols = nc + 2 * r;
  p.cells.resize(n);
  double* const out = p.cells.data();
  // The block's row that padded row i repeats.
  auto source_row = [&](std::size_t i) { return clamp_index(top + i, r, nr) - first; };
  if (block.layout == Layout::row_major) {
    // Row by row: a copy with the ends of each row repeated.
    const long long rows = static_cast<long long>(p.rows);
    parallel_for(threads, rows, [&](long long i) {
      const std::size_t ui = static_cast<std::size_t>(i);
      const double* in = block.cells + source_row(ui) * nc;
      double* o = out + ui * p.cols;
      for (std::size_t v = 0; v < p.cols; ++v) o[v] = in[clamp_index(v, r, nc)];
    });
    return p;
  }
  // A transpose, column-major in and row-major out: done in tiles, so that
  // both sides stay within a few cache lines at a time. Bands of rows are
  // independent, and nothing in the loop can throw.
  constexpr std::size_t tile = 32;
  const long long bands = static_cast<long long>((p.rows + tile - 1) / tile);
  parallel_for(threads, bands, [&](long long band) {
    const std::size_t i0 = static_cast<std::size_t>(band) * tile;
    const std::size_t i1 = i0 + tile < p.rows ? i0 + tile : p.rows;
    for (std::size_t v0 = 0; v0 < p.cols; v0 += tile) {
      const std::size_t v1 = v0 + tile < p.cols ? v0 + tile : p.cols;
      for (std::size_t v = v0; v < v1; ++v) {
        const double* column = block.cells + count * clamp_index(v, r, nc);
        for (std::size_t i = i0; i < i1; ++i) out[i * p.cols + v] = column[source_row(i)];
      }
    }
  });
  return p;
}

}  // namespace zavok
