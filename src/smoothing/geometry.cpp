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
  g->bandwidth_rows = g->bandwidth_cols = bandwidth;
  // Every negative radius leaves the windows empty; holding it as -1 keeps
  // the loop bound 2 * radius representable for radii down to INT_MIN.
  g->radius_rows = g->radius_cols = r < 0 ? -1 : static_cast<int>(r);
  g->side_rows = g->side_cols = g->radius_rows >= 0 ? 2 * g->radius_rows + 1 : 0;
  return true;
}

bool explicit_geometry(int nrow, int ncol, int radius_rows, int radius_cols,
                       double bandwidth_rows, double bandwidth_cols, Geometry* g) {
  const int most = (INT_MAX - 1) / 2;
  if (radius_rows < 0 || radius_rows > most || radius_cols < 0 || radius_cols > most)
    return false;
  g->nrow = nrow;
  g->ncol = ncol;
  g->bandwidth_rows = bandwidth_rows;
  g->bandwidth_cols = bandwidth_cols;
  g->radius_rows = radius_rows;
  g->radius_cols = radius_cols;
  g->side_rows = 2 * radius_rows + 1;
  g->side_cols = 2 * radius_cols + 1;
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

bool padded_cells(int nrow, int ncol, int rr, int rc, std::size_t* cells) {
  if (nrow < 1 || ncol < 1 || rr < 0 || rc < 0) return false;
  const std::size_t rows = static_cast<std::size_t>(nrow) + 2 * static_cast<std::size_t>(rr);
  const std::size_t cols = static_cast<std::size_t>(ncol) + 2 * static_cast<std::size_t>(rc);
  std::size_t n = 0, bytes = 0;
  if (!checked_mul(rows, cols, &n) || !checked_mul(n, sizeof(double), &bytes)) return false;
  *cells = n;
  return true;
}

PaddedImage pad_image(const double* image, int nrow, int ncol, int rr, int rc, int threads) {
  return pad_rows(RowBlock{image, 0, nrow, Layout::column_major}, nrow, ncol, 0, nrow, rr, rc,
                  threads);
}

namespace {

// Where the cells of padded coordinates come from: the block's row that
// padded row i repeats, and the block's column that padded column v does.
struct Source {
  const RowBlock* block;
  std::size_t plane;  // cells of one channel's block
  std::size_t top, first, r, c, nrow, ncol;

  std::size_t row(std::size_t i) const { return clamp_index(top + i, r, nrow) - first; }
  std::size_t col(std::size_t v) const { return clamp_index(v, c, ncol); }
  std::size_t cell(std::size_t i, std::size_t v) const {
    return cell_index(block->layout, row(i), col(v), static_cast<std::size_t>(block->count),
                      ncol);
  }
};

// Row by row: a copy with the ends of each row repeated.
template <int C>
void copy_rows(const Source& src, int threads, PaddedImage* p) {
  double* const out = p->cells.data();
  parallel_for(threads, static_cast<long long>(p->rows), [&](long long i) {
    const std::size_t ui = static_cast<std::size_t>(i);
    const double* in = src.block->cells + src.row(ui) * src.ncol;
    double* o = out + ui * p->cols * C;
    for (std::size_t v = 0; v < p->cols; ++v)
      for (int a = 0; a < C; ++a) o[v * C + a] = in[a * src.plane + src.col(v)];
  });
}

// A transpose, column-major in and row-major out: done in tiles, so that
// both sides stay within a few cache lines at a time. Bands of rows are
// independent, and nothing in the loop can throw.
template <int C>
void copy_tiles(const Source& src, int threads, PaddedImage* p) {
  constexpr std::size_t tile = 32;
  double* const out = p->cells.data();
  const std::size_t count = static_cast<std::size_t>(src.block->count);
  const long long bands = static_cast<long long>((p->rows + tile - 1) / tile);
  parallel_for(threads, bands, [&](long long band) {
    const std::size_t i0 = static_cast<std::size_t>(band) * tile;
    const std::size_t i1 = i0 + tile < p->rows ? i0 + tile : p->rows;
    for (std::size_t v0 = 0; v0 < p->cols; v0 += tile) {
      const std::size_t v1 = v0 + tile < p->cols ? v0 + tile : p->cols;
      for (std::size_t v = v0; v < v1; ++v) {
        const double* column = src.block->cells + count * src.col(v);
        for (std::size_t i = i0; i < i1; ++i)
          for (int a = 0; a < C; ++a)
            out[(i * p->cols + v) * C + a] = column[a * src.plane + src.row(i)];
      }
    }
  });
}

template <int C>
void copy_cells(const Source& src, int threads, PaddedImage* p) {
  if (src.block->layout == Layout::row_major)
    copy_rows<C>(src, threads, p);
  else
    copy_tiles<C>(src, threads, p);
}

// Marks the padded cells that take part in windows, from the block's alpha
// and the padded cells' values; frees the marks again when every cell
// takes part.
void mark_cells(const Source& src, int threads, PaddedImage* p) {
  const RowBlock& b = *src.block;
  const std::size_t ch = p->channels, n = p->rows * p->cols;
  p->opaque.resize(n);
  parallel_for(threads, static_cast<long long>(p->rows), [&](long long i) {
    const std::size_t ui = static_cast<std::size_t>(i);
    for (std::size_t v = 0; v < p->cols; ++v) {
      const std::size_t cell = ui * p->cols + v;
      bool part = !b.alpha || b.alpha[src.cell(ui, v)] != 0;
      if (b.na_rm)
        for (std::size_t a = 0; a < ch; ++a) part = part && std::isfinite(p->cells[cell * ch + a]);
      p->opaque[cell] = part ? 1 : 0;
    }
  });
  for (std::uint8_t o : p->opaque)
    if (!o) return;
  p->opaque.clear();
  p->opaque.shrink_to_fit();
}

}  // namespace

PaddedImage pad_rows(const RowBlock& block, int nrow, int ncol, int r0, int r1, int rr, int rc,
                     int threads) {
  PaddedImage p;
  std::size_t n = 0, values = 0;
  if (r0 < 0 || r1 > nrow || r0 >= r1 || block.channels < 1 || block.channels > 4 ||
      !padded_cells(r1 - r0, ncol, rr, rc, &n) ||
      !checked_mul(n, static_cast<std::size_t>(block.channels), &values))
    throw std::bad_alloc();
  const std::size_t r = static_cast<std::size_t>(rr), c = static_cast<std::size_t>(rc);
  const std::size_t nc = static_cast<std::size_t>(ncol);
  const std::size_t count = static_cast<std::size_t>(block.count);
  const Source src{&block, count * nc, static_cast<std::size_t>(r0),
                   static_cast<std::size_t>(block.first), r, c, static_cast<std::size_t>(nrow), nc};
  p.rows = static_cast<std::size_t>(r1 - r0) + 2 * r;
  p.cols = nc + 2 * c;
  p.channels = static_cast<std::size_t>(block.channels);
  p.cells.resize(values);
  switch (block.channels) {
    case 1: copy_cells<1>(src, threads, &p); break;
    case 2: copy_cells<2>(src, threads, &p); break;
    case 3: copy_cells<3>(src, threads, &p); break;
    default: copy_cells<4>(src, threads, &p); break;
  }
  if (block.alpha || block.na_rm) mark_cells(src, threads, &p);
  return p;
}

}  // namespace zavok
