// The row loop of every call: each pixel of a span searched by the kernel
// the call's plan chose, the grey kernels (which read the padded picture in
// place) or the colour ones (which gather the window first).
#include "round-as-written.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "robust/robust.h"
#include "robust/sliding-sort.h"
#include "robust/window-fit.h"
#include "smoothing/driver.h"
#include "smoothing/joint-search.h"
#include "smoothing/searches.h"
#include "smoothing/watch-going.h"

namespace zavok {
namespace driver {

namespace {

// Whether the input cell at pos takes part in windows, its own included: it
// is not transparent and, with na_rm, every one of its channels is a number.
template <int C>
inline bool takes_part(const Planes& pl, bool na_rm, std::size_t pos) {
  if (pl.alpha && pl.alpha[pos] == 0) return false;
  if (na_rm)
    for (int a = 0; a < C; ++a)
      if (!std::isfinite(pl.in[a * pl.in_plane + pos])) return false;
  return true;
}

// Pixel (j, k)'s own channels into y0, and whether it takes part. From its
// padded cell where there is one: the channels side by side and the mask
// already made, where the input planes lie a whole plane apart (a cache
// miss per channel along a row of a column-major picture). Empty windows
// pad nothing.
template <int C>
inline bool own_cell(const Call& c, int j, int k, double* y0) {
  if (!c.geo->empty()) {
    const PaddedImage& p = *c.padded;
    const std::size_t cell = p.offset(j + c.geo->radius_rows, k + c.geo->radius_cols, 0);
    for (int a = 0; a < C; ++a) y0[a] = p.cells[cell * C + static_cast<std::size_t>(a)];
    return p.opaque.empty() || p.opaque[cell];
  }
  const std::size_t in = c.planes.in_cell(j + c.shift, k);
  for (int a = 0; a < C; ++a) y0[a] = c.planes.in[a * c.planes.in_plane + in];
  return takes_part<C>(c.planes, c.params->na_rm, in);
}

// The trimmed fit of the window of grey pixel (j, k) into w->mask: over
// the finite values alone where the window holds a hole, over the sorted
// window where it is at hand. Returns false when the watch stopped it.
bool grey_fit(const Call& c, int j, int k, bool holes, Worker* w, Watch* watch) {
  const Geometry& geo = *c.geo;
  const Going going = going_of(watch);
  const int rows = geo.side_rows, cols = geo.side_cols, cells = rows * cols;
  double* win = w->window;
  for (int m = 0; m < rows; ++m) {
    const double* row = c.padded->row(j, k, m);
    for (int g = 0; g < cols; ++g) *win++ = row[g];
  }
  const SlidingSort* sorted = w->sorted[0].get();
  if (holes) {
    // The fit over the finite values alone, in window order, and its mask
    // laid back on their cells.
    int n = 0;
    for (int p = 0; p < cells; ++p) {
      if (!std::isfinite(w->window[p])) continue;
      w->window[n] = w->window[p];
      w->pos[n++] = p;
    }
    lts_scratch(w->window, n, trimmed_count(n, c.params->trim), w->sub, w->idx, &going);
    for (int p = 0; p < cells; ++p) w->mask[p] = 0;
    for (int i = 0; i < n; ++i) w->mask[w->pos[i]] = w->sub[i];
  } else if (sorted && !sorted->has_nan()) {
    // A NaN has no place among the sorted values: the full sort places it.
    lts_sorted(w->window, sorted->values(), cells, c.t, w->mask, w->idx, nullptr, &going);
  } else {
    lts_scratch(w->window, cells, c.t, w->mask, w->idx, &going);
  }
  // A fit cut short: the pixel is not done.
  return !watch->stopped();
}

// The cells of grey pixel (j, k)'s window that take part, as an int mask
// (null: all of them). Only windows that hold a cell taking no part are
// thinned; all others run exactly as without na_rm.
bool grey_keep(const Call& c, int j, int k, Worker* w, Watch* watch, const int** keep) {
  const Geometry& geo = *c.geo;
  const int rows = geo.side_rows, cols = geo.side_cols;
  const bool holes = c.holes != nullptr && !geo.empty() && c.holes->in_window(j, k, rows, cols);
  *keep = nullptr;
  if (c.params->trimmed && !geo.empty()) {
    if (!grey_fit(c, j, k, holes, w, watch)) return false;
    *keep = w->mask;
  } else if (holes) {
    int* mask = w->mask;
    for (int m = 0; m < rows; ++m) {
      const std::uint8_t* row = c.padded->opaque.data() + c.padded->offset(j, k, m);
      for (int g = 0; g < cols; ++g) *mask++ = row[g];
    }
    *keep = w->mask;
  }
  return true;
}

// One grey pixel; returns the cells evaluated, for the watch.
double grey_pixel(const Call& c, int j, int k, Worker* w, Watch* watch) {
  const Geometry& geo = *c.geo;
  double y0;
  double* out = c.planes.out + c.planes.out_cell(j, k);
  // Nodata stays nodata.
  if (!own_cell<1>(c, j, k, &y0)) {
    *out = y0;
    return 0;
  }
  const int* keep = nullptr;
  if (!grey_keep(c, j, k, w, watch, &keep)) return 0;
  // A negative radius leaves the window empty: every search steps by sigma.
  int steps = 0, cells = 0;
  double y;
  const kernel::CallTables& t = *c.grey_tables;
  if (c.kernel == Kernel::exact) {
    y = kernel::mode_exact(*c.padded, geo, t, j, k, y0, keep, &w->fast, &steps, &cells);
  } else if (c.kernel == Kernel::vector) {
    y = kernel::mode_vector(*c.padded, geo, t, j, k, y0, keep, &w->fast, &steps, &cells);
  } else {
    // The literal search counts nothing here (the colour calls count its
    // steps); it counted its cells with the watch itself, and may have been
    // cut short: then the pixel is not done.
    joint::search_literal<1>(*c.padded, *c.joint_tables, j, k, &y0, false, &y, watch, keep);
    if (watch->stopped()) return 0;
  }
  if (c.params->clamp)
    joint::clamp_to_window<1>(*c.padded, geo.side_rows, geo.side_cols, j, k, keep, &y);
  *out = y;
  w->steps += steps;
  w->cells += static_cast<long long>(steps) * cells;
  return static_cast<double>(steps) * cells;
}

// Grey pixels (j, k) .. (j, k + 3) searched together by the vectorised
// kernel, the results of those whose bit is set in `write` kept; returns
// the cells evaluated for them.
double grey_four(const Call& c, int j, int k, Worker* w, unsigned write = 0xFu) {
  double y0[4], y[4];
  int steps[4];
  // Every cell takes part here (the four run only where all are numbers).
  for (int i = 0; i < 4; ++i) own_cell<1>(c, j, k + i, &y0[i]);
  kernel::mode_vector4(*c.padded, *c.geo, *c.grey_tables, j, k, y0, y, steps);
  const long long cells = static_cast<long long>(c.geo->side_rows) * c.geo->side_cols;
  long long kept = 0;
  for (int i = 0; i < 4; ++i) {
    if (!(write >> i & 1u)) continue;
    if (c.params->clamp)
      joint::clamp_to_window<1>(*c.padded, c.geo->side_rows, c.geo->side_cols, j, k + i, nullptr,
                                &y[i]);
    c.planes.out[c.planes.out_cell(j, k + i)] = y[i];
    w->steps += steps[i];
    w->cells += steps[i] * cells;
    kept += steps[i];
  }
  return static_cast<double>(kept) * cells;
}

// Grey pixels (j, k) .. (j, k + 3) of a call with settings per pixel, each
// as the call of its own setting searches it: four together where that
// call takes four at a time (the search of every setting among them run
// over the four, its own pixels kept), else one by one.
double grey_four_map(const Call& c, int j, int k, Worker* w, Watch* watch) {
  const Call* of[4];
  for (int i = 0; i < 4; ++i) of[i] = &c.at(j, k + i);
  double evaluated = 0;
  unsigned done = 0;
  for (int i = 0; i < 4; ++i) {
    if (done >> i & 1u) continue;
    if (!of[i]->fours) {
      evaluated += grey_pixel(*of[i], j, k + i, w, watch);
      if (watch->stopped()) return evaluated;
      done |= 1u << i;
      continue;
    }
    unsigned mine = 0;
    for (int m = i; m < 4; ++m)
      if (of[m] == of[i]) mine |= 1u << m;
    evaluated += grey_four(*of[i], j, k, w, mine);
    done |= mine;
  }
  return evaluated;
}

// One colour pixel of C channels; returns the cells evaluated.
template <int C>
double colour_pixel(const Call& c, int j, int k, Worker* w, Watch* watch) {
  const Planes& pl = c.planes;
  const joint::Tables& t = *c.joint_tables;
  double* out = pl.out + pl.out_cell(j, k);
  double y0[C], y[C];
  if (!own_cell<C>(c, j, k, y0)) {
    // Transparent, or nodata with na_rm: nothing to see, so nothing to change.
    for (int a = 0; a < C; ++a) out[a * pl.out_plane] = y0[a];
    return 0;
  }
  int steps, n;
  if (c.kernel == Kernel::literal) {
    steps = joint::search_literal<C>(*c.padded, t, j, k, y0, c.params->clamp, y, watch);
    // It counted its cells with the watch itself, and may have been cut
    // short: then the pixel is not done.
    if (watch->stopped()) return 0;
    n = 0;
  } else {
    n = joint::gather<C>(*c.padded, t, j, k, &w->gathered);
    if (c.params->trimmed) {
      n = joint::trim_cells<C>(n, trimmed_count(n, c.params->trim), &w->gathered, watch,
                               w->sorted[0] ? w->sorted : nullptr);
      // A fit cut short: the pixel is not done.
      if (watch->stopped()) return 0;
    }
    steps = joint::search_gathered<C>(t, w->gathered, n, y0, y);
    if (c.params->clamp) joint::clamp_gathered<C>(w->gathered, n, y);
  }
  for (int a = 0; a < C; ++a) out[a * pl.out_plane] = y[a];
  w->steps += steps;
  w->cells += static_cast<long long>(steps) * n;
  return static_cast<double>(steps) * n;
}

// Each channel's window slides along the row with the pixel, where it is
// kept sorted (trimmed only).
template <int C>
void slide_windows(const Call& c, int j, int k, bool first, Worker* w, Watch* watch) {
  const Going going = going_of(watch);
  const PaddedImage& p = *c.padded;
  for (int a = 0; a < C; ++a) {
    if (first)
      w->sorted[a]->start(p.cells.data() + (static_cast<std::size_t>(j) * p.cols + k) * C + a,
                          p.cols * C, &going);
    else
      w->sorted[a]->slide(&going);
  }
}

// Pixels k0 .. k1 - 1 of row j. The vectorised grey kernel takes small
// untrimmed windows four neighbours at a time, starting at columns
// divisible by 4: which pixels go together depends on nothing but the
// column, so the results do not depend on how the rows are cut into chunks.
template <int C, bool Grey>
void smooth_span(void* work, int worker, int j, int k0, int k1, Watch* watch) {
  const Call& c = *static_cast<const Call*>(work);
  Worker* w = &(*c.workers)[static_cast<std::size_t>(worker)];
  if (w->fast_storage) {
    w->fast = kernel::carve_scratch(w->fast_storage, w->fast_cells);
    w->fast_storage = nullptr;
  }
  if (w->sorted[0]) {
    // Trimmed: along the row each channel's window drops one column and
    // gains one per pixel.
    for (int k = k0; k < k1; ++k) {
      slide_windows<C>(c, j, k, k == k0, w, watch);
      if (watch->stopped()) return;
      const Call& at = c.at(j, k);
      const double evaluated =
          Grey ? grey_pixel(at, j, k, w, watch) : colour_pixel<C>(at, j, k, w, watch);
      if (!watch->done(worker, 1, evaluated)) return;
    }
    return;
  }
  // With settings per pixel, a group of four goes as each pixel's own call
  // would take it.
  const bool fours = Grey && (c.fours || c.map);
  for (int k = k0; k < k1;) {
    if (fours && k % 4 == 0 && k1 - k >= 4) {
      const double evaluated = c.map ? grey_four_map(c, j, k, w, watch) : grey_four(c, j, k, w);
      k += 4;
      if (!watch->done(worker, 4, evaluated)) return;
      continue;
    }
    const Call& at = c.at(j, k);
    const double evaluated =
        Grey ? grey_pixel(at, j, k, w, watch) : colour_pixel<C>(at, j, k, w, watch);
    ++k;
    if (!watch->done(worker, 1, evaluated)) return;
  }
}

}  // namespace

SpanFn span_for(bool grey, int channels) {
  if (grey) return smooth_span<1, true>;
  switch (channels) {
    case 1: return smooth_span<1, false>;
    case 2: return smooth_span<2, false>;
    case 3: return smooth_span<3, false>;
    default: return smooth_span<4, false>;
  }
}

}  // namespace driver
}  // namespace zavok
