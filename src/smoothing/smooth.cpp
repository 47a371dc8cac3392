// One call: check the parameters, choose the kernel, size and allocate the
// scratch, then smooth every pixel of the rows the scheduler hands out.
#include "round-as-written.h"

#include "smoothing/testing.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "robust/robust.h"
#include "robust/sliding-sort.h"
#include "robust/window-fit.h"
#include "smoothing/checks.h"
#include "smoothing/exact.h"
#include "smoothing/geometry.h"
#include "smoothing/scheduler.h"
#include "smoothing/scratch.h"
#include "smoothing/searches.h"
#include "smoothing/strip-hooks.h"
#include "smoothing/tables.h"
#include "smoothing/watch-going.h"

namespace zavok {

namespace {

// Widest window the vectorised kernel searches four pixels at a time for:
// beyond it the window alone keeps the vector units busy.
constexpr int max_side_fours = 7;

// What one worker owns: the trimmed fit's window, mask, index array and
// sorted window (the mask also serves the windows that na_rm thins), the
// positions and mask of the finite values of a trimmed window that na_rm
// thins, and the fast searches' scratch. Each on cache lines of its own, as
// the counts change with every pixel.
struct alignas(64) Worker {
  double* window = nullptr;
  int* mask = nullptr;
  int* idx = nullptr;
  int* pos = nullptr;
  int* sub = nullptr;
  // The window's values kept sorted along a span of pixels (trimmed only).
  std::unique_ptr<SlidingSort> sorted;
  kernel::Scratch fast;
  // Storage for fast, laid out and zeroed by the worker itself on its first
  // span, so that no thread waits on the others' set-up (and each touches
  // its own pages first).
  double* fast_storage = nullptr;
  std::size_t fast_cells = 0;
  long long steps = 0;
  long long cells = 0;
};

// Non-finite cells of the padded rows, counted over every rectangle
// [0, i) x [0, v) at i * stride + v. The counts wrap modulo 2^32, which
// leaves the count of any window exact, as a window has fewer cells.
struct Holes {
  std::vector<std::uint32_t> counts;
  std::size_t stride = 0;

  bool in_window(int j, int k, int rows, int cols) const {
    const std::size_t i0 = static_cast<std::size_t>(j), v0 = static_cast<std::size_t>(k);
    const std::size_t i1 = i0 + static_cast<std::size_t>(rows);
    const std::size_t v1 = v0 + static_cast<std::size_t>(cols);
    const std::uint32_t* c = counts.data();
    return c[i1 * stride + v1] - c[i0 * stride + v1] - c[i1 * stride + v0] +
               c[i0 * stride + v0] != 0;
  }
};

// Counts the padded cells that take no part (padded.opaque); leaves holes
// empty when every cell takes part.
void count_holes(const PaddedImage& padded, Holes* holes) {
  if (padded.opaque.empty()) return;
  const std::size_t stride = padded.cols + 1;
  std::size_t n = 0;
  if (!checked_mul(padded.rows + 1, stride, &n)) throw std::bad_alloc();
  holes->counts.assign(n, 0);
  holes->stride = stride;
  std::uint32_t* c = holes->counts.data();
  for (std::size_t i = 0; i < padded.rows; ++i) {
    const std::uint8_t* row = padded.opaque.data() + i * padded.cols;
    std::uint32_t run = 0;
    for (std::size_t v = 0; v < padded.cols; ++v) {
      run += row[v] ? 0u : 1u;
      c[(i + 1) * stride + v + 1] = c[i * stride + v + 1] + run;
    }
  }
}

struct Call {
  // The strip's input rows: output row j's pixel (j, k) is input cell
  // (j + shift) * in_row + k * in_col; its result goes to result cell
  // j * out_row + k * out_col.
  const double* rows;
  std::size_t in_row, in_col;
  int shift;
  double* result;
  std::size_t out_row, out_col;
  const Geometry* geo;
  const PaddedImage* padded;
  const kernel::CallTables* tables;
  const SmoothParams* params;
  Kernel kernel;
  int t;  // trimmed count of a full window
  const Holes* holes;  // na_rm only: null when no window holds a non-finite cell
  std::vector<Worker>* workers;

  double input(int j, int k) const {
    return rows[static_cast<std::size_t>(j + shift) * in_row + static_cast<std::size_t>(k) * in_col];
  }
  double* output(int j, int k) const {
    return result + static_cast<std::size_t>(j) * out_row + static_cast<std::size_t>(k) * out_col;
  }
};

// The kernel a call runs, decided once before any pixel: find_mode() for
// empty windows and for windows too large to gather, the vectorised search
// where it is asked for, SIMD is allowed, the CPU has it and its tables are
// finite, and the exact search otherwise, with its AVX2 passes where SIMD
// is allowed and the CPU has AVX2. Fills *tables for the fast searches.
Kernel choose_kernel(Kernel asked, const SmoothParams& params, bool simd, const Geometry& geo,
                     std::size_t cells, kernel::CallTables* tables) {
  if (asked == Kernel::chosen) asked = params.exact ? Kernel::exact : Kernel::vector;
  if (asked == Kernel::literal || geo.empty() || cells > max_gathered) return Kernel::literal;
  const bool vector = asked == Kernel::vector && simd && vector_kernel_available();
  kernel::make_tables(geo, params.sigma, vector, tables);
  tables->tol = params.tol;
  tables->passes = &kernel::exact_passes(simd);
  return vector && tables->vector_ok ? Kernel::vector : Kernel::exact;
}

// y within the smallest and largest value taking part in the search of
// pixel (j, k): where a search that stopped early may have left it, but no
// mode of their density lies. Only finite values count: any other taking
// part makes the result not a number, which stays one. An empty window
// (negative radius, or a mask without a 1) leaves y alone. Most results
// lie between two values near the start of the window, which ends the
// scan; only one outside them needs the whole window's bound.
double clamp_to_window(const PaddedImage& padded, const Geometry& geo, int j, int k,
                       const int* keep, double y) {
  if (std::isnan(y)) return y;
  const int rows = geo.side_rows, cols = geo.side_cols;
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  bool below = false, above = false;  // a value <= y, and one >= y, seen
  for (int m = 0; m < rows; ++m) {
    const double* row = padded.row(j, k, m);
    const int* kr = keep ? keep + static_cast<std::size_t>(m) * cols : nullptr;
    for (int g = 0; g < cols; ++g) {
      const double x = row[g];
      if ((kr && kr[g] != 1) || !std::isfinite(x)) continue;
      below = below || x <= y;
      above = above || x >= y;
      if (below && above) return y;
      lo = x < lo ? x : lo;
      hi = x > hi ? x : hi;
    }
  }
  if (!below && !above) return y;
  return below ? hi : lo;
}

// sorted: the window's values in order (SlidingSort), when at hand.
// Returns the cells evaluated, for the watch.
double smooth_pixel(const Call& c, int j, int k, Worker* w, const SlidingSort* sorted,
                    Watch* watch) {
  const Geometry& geo = *c.geo;
  const double y0 = c.input(j, k);
  double* out = c.output(j, k);
  // Nodata stays nodata.
  if (c.params->na_rm && !std::isfinite(y0)) {
    *out = y0;
    return 0;
  }
  // Only windows that hold a non-finite cell are thinned; all others run
  // exactly as without na_rm.
  const int rows = geo.side_rows, cols = geo.side_cols;
  const bool holes = c.holes != nullptr && !geo.empty() && c.holes->in_window(j, k, rows, cols);
  const int* keep = nullptr;
  if (c.params->trimmed && !geo.empty()) {
    const Going going = going_of(watch);
    const int cells = rows * cols;
    double* win = w->window;
    for (int m = 0; m < rows; ++m) {
      const double* row = c.padded->row(j, k, m);
      for (int g = 0; g < cols; ++g) *win++ = row[g];
    }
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
    if (watch->stopped()) return 0;
    keep = w->mask;
  } else if (holes) {
    int* mask = w->mask;
    for (int m = 0; m < rows; ++m) {
      const std::uint8_t* row = c.padded->opaque.data() + c.padded->offset(j, k, m);
      for (int g = 0; g < cols; ++g) *mask++ = row[g];
    }
    keep = w->mask;
  }
  // A negative radius leaves the window empty: every search steps by sigma.
  int steps = 0, cells = 0;
  double y;
  switch (c.kernel) {
    case Kernel::exact:
      y = kernel::mode_exact(*c.padded, geo, *c.tables, j, k, y0, keep, &w->fast, &steps, &cells);
      break;
    case Kernel::vector:
      y = kernel::mode_vector(*c.padded, geo, *c.tables, j, k, y0, keep, &w->fast, &steps, &cells);
      break;
    default:
      y = kernel::find_mode(*c.padded, geo, j, k, y0, c.params->sigma, c.params->tol, keep,
                            watch);
      // It counted its cells with the watch itself, and may have been cut
      // short: then the pixel is not done.
      if (watch->stopped()) return 0;
      break;
  }
  if (c.params->clamp) y = clamp_to_window(*c.padded, geo, j, k, keep, y);
  *out = y;
  w->steps += steps;
  w->cells += static_cast<long long>(steps) * cells;
  return static_cast<double>(steps) * cells;
}

// Pixels k0 .. k1 - 1 of row j. The vectorised kernel takes small untrimmed
// windows four neighbours at a time, starting at columns divisible by 4:
// which pixels go together depends on nothing but the column, so the
// results do not depend on how the rows are cut into chunks.
void smooth_span(void* work, int worker, int j, int k0, int k1, Watch* watch) {
  const Call& c = *static_cast<const Call*>(work);
  Worker* w = &(*c.workers)[static_cast<std::size_t>(worker)];
  if (w->fast_storage) {
    w->fast = kernel::carve_scratch(w->fast_storage, w->fast_cells);
    w->fast_storage = nullptr;
  }
  // all_safe: every pixel is finite, so na_rm changes nothing here.
  const bool fours = c.kernel == Kernel::vector && !c.params->trimmed && c.tables->all_safe &&
                     c.geo->side_rows <= max_side_fours && c.geo->side_cols <= max_side_fours;
  SlidingSort* sorted = w->sorted.get();
  if (sorted) {
    // Along the row the window drops one column and gains one per pixel.
    const Going going = going_of(watch);
    for (int k = k0; k < k1; ++k) {
      if (k == k0)
        sorted->start(c.padded->row(j, k, 0), c.padded->cols, &going);
      else
        sorted->slide(&going);
      if (watch->stopped()) return;
      if (!watch->done(worker, 1, smooth_pixel(c, j, k, w, sorted, watch))) return;
    }
    return;
  }
  for (int k = k0; k < k1;) {
    if (fours && k % 4 == 0 && k1 - k >= 4) {
      double y0[4], y[4];
      int steps[4];
      for (int i = 0; i < 4; ++i) y0[i] = c.input(j, k + i);
      kernel::mode_vector4(*c.padded, *c.geo, *c.tables, j, k, y0, y, steps);
      const long long cells = static_cast<long long>(c.geo->side_rows) * c.geo->side_cols;
      for (int i = 0; i < 4; ++i) {
        if (c.params->clamp) y[i] = clamp_to_window(*c.padded, *c.geo, j, k + i, nullptr, y[i]);
        *c.output(j, k + i) = y[i];
        w->steps += steps[i];
        w->cells += steps[i] * cells;
      }
      k += 4;
      if (!watch->done(worker, 4, static_cast<double>(steps[0] + steps[1] + steps[2] + steps[3]) *
                                      cells))
        return;
    } else {
      const double evaluated = smooth_pixel(c, j, k, w, nullptr, watch);
      ++k;
      if (!watch->done(worker, 1, evaluated)) return;
    }
  }
}

}  // namespace

int trimmed_count(int n, double trim) {
  if (!(trim > 0) || n <= 0) return 0;
  const double t = std::floor(static_cast<double>(n) * trim);
  if (t >= static_cast<double>(n)) return n;
  return static_cast<int>(t);
}

Outcome smooth(const double* image, int nrow, int ncol, const SmoothParams& params,
               double* result, const Hooks& hooks) noexcept {
  return smooth_with(image, nrow, ncol, params, Knobs(), result, hooks);
}

Outcome smooth(const double* image, int nrow, int ncol, const SmoothParams& params,
               double* result, RowHook hook, void* context) noexcept {
  Hooks hooks;
  hooks.row = hook;
  hooks.context = context;
  return smooth_with(image, nrow, ncol, params, Knobs(), result, hooks);
}

Outcome smooth_with(const double* image, int nrow, int ncol, const SmoothParams& params,
                    const Knobs& knobs, double* result, RowHook hook, void* context) noexcept {
  Hooks hooks;
  hooks.row = hook;
  hooks.context = context;
  return smooth_with(image, nrow, ncol, params, knobs, result, hooks);
}

bool call_geometry(int nrow, int ncol, const SmoothParams& params, Geometry* g) {
  if (params.window) {
    const bool square = params.radius_cols < 0;
    return explicit_geometry(nrow, ncol, params.radius, square ? params.radius : params.radius_cols,
                             params.bandwidth, square ? params.bandwidth : params.bandwidth_cols,
                             g);
  }
  return window_geometry(nrow, ncol, params.spatial, g);
}

bool strip_rows(const Strip& strip, const SmoothParams& params, int* first, int* last) {
  Geometry geo;
  if (!call_geometry(strip.nrow, strip.ncol, params, &geo)) return false;
  // Every output row reads its own row for its start value, whatever the
  // radius; long long keeps r1 + radius from overflowing.
  const long long reach = geo.radius_rows > 0 ? geo.radius_rows : 0;
  const long long top = static_cast<long long>(strip.r0) - reach;
  const long long bottom = static_cast<long long>(strip.r1) + reach;
  *first = top < 0 ? 0 : static_cast<int>(top);
  *last = bottom > strip.nrow ? strip.nrow : static_cast<int>(bottom);
  return true;
}

Outcome smooth_with(const double* image, int nrow, int ncol, const SmoothParams& params,
                    const Knobs& knobs, double* result, const Hooks& hooks) noexcept {
  // An image of no rows, or of a negative count from .C, has no row to visit.
  Strip whole;
  whole.nrow = nrow;
  whole.ncol = ncol;
  whole.r1 = nrow > 0 ? nrow : 0;
  return smooth_strip_with(image, whole, params, knobs, result, hooks);
}

Outcome smooth_strip(const double* rows, const Strip& strip, const SmoothParams& params,
                     double* result, const Hooks& hooks) noexcept {
  return smooth_strip_with(rows, strip, params, Knobs(), result, hooks);
}

namespace {

// The call's checks (check_call()); *cells gets the cells of one window,
// *t the trimmed count of a full one.
Status validate(const Strip& strip, const SmoothParams& params, Geometry* geo,
                std::size_t* cells, int* t) {
  const Status status = check_call(strip, params, geo);
  if (status != Status::ok) return status;
  // Sides below 2^31, so no overflow in a 64-bit size_t.
  *cells = geo->empty() ? 0
                        : static_cast<std::size_t>(geo->side_rows) *
                              static_cast<std::size_t>(geo->side_cols);
  *t = params.trimmed && !geo->empty() ? trimmed_count(static_cast<int>(*cells), params.trim) : 0;
  return Status::ok;
}

// The storage of a call: the padded rows, the counts of their holes, the
// tables and every worker's scratch. Written in full before they are read:
// no need to zero them.
struct Storage {
  PaddedImage padded;
  Holes holes;
  kernel::CallTables tables;
  std::vector<double, UninitAllocator<double>> windows, fast;
  std::vector<int, UninitAllocator<int>> masks, idx, pos, sub;
  std::vector<Worker> workers;
};

// Sizes the workers' scratch (within scratch_bytes(), checked to fit by the
// caller, so that no count overflows) and lays it out. Throws
// std::bad_alloc.
void allocate(const SmoothParams& params, const Geometry& geo, std::size_t cells, Kernel kernel,
              Storage* st) {
  const std::size_t threads = st->workers.size();
  // Trimmed: the window, mask and index array and the sorted window; with
  // na_rm the positions and mask of the finite values too. Untrimmed, na_rm
  // needs the mask alone.
  if (params.trimmed || params.na_rm) {
    const std::size_t per_call = cells * threads;
    st->masks.resize(per_call);
    if (params.trimmed) {
      st->windows.resize(per_call);
      st->idx.resize(per_call);
      if (params.na_rm) {
        st->pos.resize(per_call);
        st->sub.resize(per_call);
      }
    }
  }
  std::size_t per_worker = 0;
  if (kernel != Kernel::literal) {
    // cells <= max_gathered here, so none of this can overflow.
    per_worker = (kernel::scratch_doubles(cells) + 7) & ~static_cast<std::size_t>(7);
    st->fast.resize(per_worker * threads);
  }
  for (std::size_t w = 0; w < threads; ++w) {
    Worker& wk = st->workers[w];
    const std::size_t off = w * cells;
    if (!st->masks.empty()) wk.mask = st->masks.data() + off;
    if (!st->windows.empty()) {
      wk.window = st->windows.data() + off;
      wk.idx = st->idx.data() + off;
      wk.sorted.reset(new SlidingSort(geo.side_rows, geo.side_cols));
    }
    if (!st->pos.empty()) {
      wk.pos = st->pos.data() + off;
      wk.sub = st->sub.data() + off;
    }
    if (per_worker) {
      wk.fast_storage = st->fast.data() + w * per_worker;
      wk.fast_cells = cells;
    }
  }
}

// What the tables need from the padded rows: the whole image's range for
// the vectorised kernel (decided for the whole image, so that no result
// depends on where it is cut into strips), and value ids where the exact
// search's exps run one at a time (they only save work: without them the
// search is the same).
void finish_tables(const double* rows, const Strip& strip, const SmoothParams& params,
                   const Knobs& knobs, Kernel kernel, Storage* st) {
  const int threads = static_cast<int>(st->workers.size());
  kernel::CallTables* tables = &st->tables;
  if (kernel == Kernel::vector) {
    if (params.range_given)
      kernel::set_range(params.range_finite, params.range_lo, params.range_hi, tables);
    else if (strip.r0 == 0 && strip.r1 == strip.nrow)
      kernel::check_range(rows, static_cast<std::size_t>(strip.nrow) * strip.ncol, threads,
                          tables);
    else
      kernel::set_range(false, 0, 0, tables);
  }
  if (kernel == Kernel::exact && knobs.value_ids &&
      (knobs.value_ids_always || tables->passes->exps == kernel::exps_scalar)) {
    try {
      kernel::key_values(st->padded, threads, tables);
    } catch (const std::bad_alloc&) {
      tables->ids.clear();
      tables->values.clear();
    }
  }
}

// The rows a call reads and writes: output row j's pixel (j, k) is input
// cell (j + r0 - first, k) of the strip's rows and result cell (j, k), in
// the strip's layout.
Call make_call(const double* rows, const Strip& strip, int first, double* result,
               const Geometry& geo, Storage& st, const SmoothParams& params, Kernel kernel,
               int t) {
  int last = 0, unused = 0;
  strip_rows(strip, params, &unused, &last);
  const std::size_t in_rows = static_cast<std::size_t>(last - first);
  const std::size_t out_rows = static_cast<std::size_t>(strip.r1 - strip.r0);
  const std::size_t cols = strip.ncol > 0 ? static_cast<std::size_t>(strip.ncol) : 0;
  const bool by_row = strip.layout == Layout::row_major;
  return Call{rows,
              by_row ? cols : 1,
              by_row ? 1 : in_rows,
              strip.r0 - first,
              result,
              by_row ? cols : 1,
              by_row ? 1 : out_rows,
              &geo,
              &st.padded,
              &st.tables,
              &params,
              kernel,
              t,
              st.holes.counts.empty() ? nullptr : &st.holes,
              &st.workers};
}

void count(const std::vector<Worker>& workers, Kernel kernel, const kernel::CallTables& tables,
           Counters* counters) {
  long long steps = 0, evaluated = 0;
  for (const Worker& w : workers) {
    steps += w.steps;
    evaluated += w.cells;
  }
  // find_mode() counts nothing.
  const bool counted = kernel != Kernel::literal;
  counters->steps = counted ? static_cast<double>(steps) : 0;
  counters->cells = counted ? static_cast<double>(evaluated) : 0;
  counters->kernel = kernel;
  counters->simd = kernel == Kernel::vector ||
                   (kernel == Kernel::exact && tables.passes == kernel::exact_passes_avx2());
}

}  // namespace

Outcome smooth_strip_with(const double* rows, const Strip& strip, const SmoothParams& params,
                          const Knobs& knobs, double* result, const Hooks& hooks) noexcept {
  Outcome out;
  Geometry geo;
  std::size_t cells = 0;
  int t = 0;
  out.status = validate(strip, params, &geo, &cells, &t);
  if (out.status != Status::ok) return out;
  int first = 0, last = 0;
  strip_rows(strip, params, &first, &last);
  const int height = strip.r1 - strip.r0, ncol = strip.ncol;
  const bool pixels = height >= 1 && ncol >= 1;
  // Rows in order, each after its hook: one thread.
  const int threads = hooks.row ? 1 : thread_count(params.threads, height, ncol);
  const bool simd = params.simd && simd_allowed();
  try {
    Storage st;
    st.workers.resize(static_cast<std::size_t>(threads));
    const Kernel kernel = pixels ? choose_kernel(knobs.kernel, params, simd, geo, cells, &st.tables)
                                 : Kernel::literal;
    if (pixels && !geo.empty()) {
      ScratchShape shape;
      shape.rows = height;
      shape.ncol = ncol;
      shape.trimmed = params.trimmed;
      shape.na_rm = params.na_rm;
      shape.literal = knobs.kernel == Kernel::literal;
      shape.threads = threads;
      if (!fits(shape, geo, &out)) return out;
      allocate(params, geo, cells, kernel, &st);
      RowBlock block{rows, first, last - first, strip.layout};
      block.na_rm = params.na_rm;
      st.padded = pad_rows(block, strip.nrow, ncol, strip.r0, strip.r1, geo.radius_rows,
                           geo.radius_cols, threads);
      // Counts of the non-finite cells, only when there are any.
      count_holes(st.padded, &st.holes);
      finish_tables(rows, strip, params, knobs, kernel, &st);
    }
    out.bytes = 0;
    const Call call = make_call(rows, strip, first, result, geo, st, params, kernel, t);
    StripHooks shifted;
    if (!run_rows(height, ncol, threads, strip_hooks(hooks, strip, &shifted), smooth_span,
                  const_cast<Call*>(&call))) {
      out.status = Status::stopped;
      return out;
    }
    if (knobs.counters) count(st.workers, kernel, st.tables, knobs.counters);
  } catch (...) {
    // Only allocations throw in here.
    out.status = Status::no_memory;
    return out;
  }
  return out;
}

}  // namespace zavok
