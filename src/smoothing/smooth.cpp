// One call: check the parameters, choose the kernel, size and allocate the
// scratch, then smooth every pixel of the rows the scheduler hands out.
#include "round-as-written.h"

#include "smoothing/smooth.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "robust/robust.h"
#include "robust/sliding-sort.h"
#include "robust/window-fit.h"
#include "smoothing/exact.h"
#include "smoothing/geometry.h"
#include "smoothing/scheduler.h"
#include "smoothing/searches.h"
#include "smoothing/tables.h"

namespace zavok {

namespace {

// Windows of more cells than this (side 512) are searched by find_mode()
// itself, which needs no per-worker copy of the window: the fast paths'
// scratch would be some 13 MB per worker there, where the work per pixel
// dwarfs what the fast paths save.
constexpr std::size_t max_gathered = std::size_t(1) << 18;

// Widest window the vectorised kernel searches four pixels at a time for:
// beyond it the window alone keeps the vector units busy.
constexpr int max_side_fours = 7;

// What one worker owns: the trimmed fit's window, mask, index array and
// sorted window, and the fast searches' scratch. Each on cache lines of its
// own, as the counts change with every pixel.
struct alignas(64) Worker {
  double* window = nullptr;
  int* mask = nullptr;
  int* idx = nullptr;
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

struct Call {
  const double* image;
  const Geometry* geo;
  const PaddedImage* padded;
  const kernel::CallTables* tables;
  const SmoothParams* params;
  Kernel kernel;
  int t;  // trimmed count
  double* result;
  std::vector<Worker>* workers;
};

// The kernel a call runs, decided once before any pixel: find_mode() for
// empty windows and for windows too large to gather, the vectorised search
// where it is asked for, SIMD is allowed, the CPU has it and its tables are
// finite, and the exact search otherwise, with its AVX2 passes where SIMD
// is allowed and the CPU has AVX2. Fills *tables for the fast searches.
Kernel choose_kernel(Kernel asked, const SmoothParams& params, bool simd, const Geometry& geo,
                     std::size_t cells, kernel::CallTables* tables) {
  if (asked == Kernel::chosen) asked = params.exact ? Kernel::exact : Kernel::vector;
  if (asked == Kernel::literal || geo.radius < 0 || cells > max_gathered) return Kernel::literal;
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
  const int side = geo.side;
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  bool below = false, above = false;  // a value <= y, and one >= y, seen
  for (int m = 0; m < side; ++m) {
    const double* row = padded.row(j, k, m);
    const int* kr = keep ? keep + static_cast<std::size_t>(m) * side : nullptr;
    for (int g = 0; g < side; ++g) {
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
  const std::size_t nrow = static_cast<std::size_t>(geo.nrow);
  const std::size_t pos = static_cast<std::size_t>(j) + nrow * static_cast<std::size_t>(k);
  const double y0 = c.image[pos];
  const int* keep = nullptr;
  if (c.params->trimmed && geo.radius >= 0) {
    const int side = geo.side;
    double* win = w->window;
    for (int m = 0; m < side; ++m) {
      const double* row = c.padded->row(j, k, m);
      for (int g = 0; g < side; ++g) *win++ = row[g];
    }
    // A NaN has no place among the sorted values: the full sort places it.
    if (sorted && !sorted->has_nan())
      lts_sorted(w->window, sorted->values(), side * side, c.t, w->mask, w->idx, nullptr);
    else
      lts_scratch(w->window, side * side, c.t, w->mask, w->idx);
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
  c.result[pos] = y;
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
  const std::size_t nrow = static_cast<std::size_t>(c.geo->nrow);
  const bool fours = c.kernel == Kernel::vector && !c.params->trimmed && c.tables->all_safe &&
                     c.geo->side <= max_side_fours;
  SlidingSort* sorted = w->sorted.get();
  if (sorted) {
    // Along the row the window drops one column and gains one per pixel.
    for (int k = k0; k < k1; ++k) {
      if (k == k0)
        sorted->start(c.padded->row(j, k, 0), c.padded->cols);
      else
        sorted->slide();
      if (!watch->done(worker, 1, smooth_pixel(c, j, k, w, sorted, watch))) return;
    }
    return;
  }
  for (int k = k0; k < k1;) {
    if (fours && k % 4 == 0 && k1 - k >= 4) {
      double y0[4], y[4];
      int steps[4];
      for (int i = 0; i < 4; ++i) y0[i] = c.image[static_cast<std::size_t>(j) + nrow * (k + i)];
      kernel::mode_vector4(*c.padded, *c.geo, *c.tables, j, k, y0, y, steps);
      const long long cells = static_cast<long long>(c.geo->side) * c.geo->side;
      for (int i = 0; i < 4; ++i) {
        if (c.params->clamp) y[i] = clamp_to_window(*c.padded, *c.geo, j, k + i, nullptr, y[i]);
        c.result[static_cast<std::size_t>(j) + nrow * (k + i)] = y[i];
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

Outcome smooth_with(const double* image, int nrow, int ncol, const SmoothParams& params,
                    const Knobs& knobs, double* result, const Hooks& hooks) noexcept {
  Outcome out;
  Geometry geo;
  if (!window_geometry(nrow, ncol, params.spatial, &geo)) {
    out.status = Status::bad_radius;
    return out;
  }
  int t = 0;
  std::size_t cells = 0;  // cells of one window
  if (geo.radius >= 0) {
    const std::size_t side = static_cast<std::size_t>(geo.side);
    cells = side * side;  // side < 2^31, so no overflow in size_t
  }
  if (params.trimmed) {
    if (std::isnan(params.trim)) {
      out.status = Status::bad_trim;
      return out;
    }
    if (geo.radius >= 0) {
      if (cells > static_cast<std::size_t>(INT_MAX)) {
        out.status = Status::window_too_large;
        return out;
      }
      t = trimmed_count(static_cast<int>(cells), params.trim);
    }
  }

  const bool pixels = nrow >= 1 && ncol >= 1;
  // Rows in order, each after its hook: one thread.
  const int threads = hooks.row ? 1 : thread_count(params.threads, nrow, ncol);
  const bool simd = params.simd && simd_allowed();
  try {
    PaddedImage padded;
    kernel::CallTables tables;
    const Kernel kernel =
        pixels ? choose_kernel(knobs.kernel, params, simd, geo, cells, &tables) : Kernel::literal;
    // Written in full before they are read: no need to zero them here.
    std::vector<double, UninitAllocator<double>> windows, fast;
    std::vector<int, UninitAllocator<int>> masks, idx;
    std::vector<Worker> workers(static_cast<std::size_t>(threads));
    if (pixels && geo.radius >= 0) {
      std::size_t n = 0;
      if (!padded_cells(nrow, ncol, geo.radius, &n)) {
        const double r2 = 2.0 * geo.radius;
        out.status = Status::no_memory;
        out.bytes = (nrow + r2) * (ncol + r2) * sizeof(double);
        return out;
      }
      out.bytes = static_cast<double>(n) * sizeof(double);
      if (params.trimmed) {
        std::size_t per_call = 0, bytes = 0;
        // The window, mask and index array, and the sorted window's three
        // copies of the values.
        const std::size_t per_cell = 4 * sizeof(double) + 2 * sizeof(int);
        out.bytes += static_cast<double>(cells) * threads * per_cell;
        if (!checked_mul(cells, static_cast<std::size_t>(threads), &per_call) ||
            !checked_mul(per_call, per_cell, &bytes)) {
          out.status = Status::no_memory;
          return out;
        }
        windows.resize(per_call);
        masks.resize(per_call);
        idx.resize(per_call);
      }
      std::size_t per_worker = 0;
      if (kernel != Kernel::literal) {
        // cells <= max_gathered here, so none of this can overflow.
        per_worker = (kernel::scratch_doubles(cells) + 7) & ~static_cast<std::size_t>(7);
        out.bytes += static_cast<double>(per_worker) * threads * sizeof(double);
        fast.resize(per_worker * static_cast<std::size_t>(threads));
      }
      padded = pad_image(image, nrow, ncol, geo.radius, threads);
      if (kernel == Kernel::vector)
        kernel::check_range(image, static_cast<std::size_t>(nrow) * ncol, threads, &tables);
      if (kernel == Kernel::exact && knobs.value_ids) {
        // The ids only save work: without their storage the search is the same.
        try {
          kernel::key_values(padded, threads, &tables);
        } catch (const std::bad_alloc&) {
          tables.ids.clear();
          tables.values.clear();
        }
      }
      for (std::size_t w = 0; w < workers.size(); ++w) {
        if (!windows.empty()) {
          const std::size_t off = w * cells;
          workers[w].window = windows.data() + off;
          workers[w].mask = masks.data() + off;
          workers[w].idx = idx.data() + off;
          workers[w].sorted.reset(new SlidingSort(geo.side));
        }
        if (per_worker) {
          workers[w].fast_storage = fast.data() + w * per_worker;
          workers[w].fast_cells = cells;
        }
      }
    }
    out.bytes = 0;

    Call call{image, &geo, &padded, &tables, &params, kernel, t, result, &workers};
    if (!run_rows(nrow, ncol, threads, hooks, smooth_span, &call)) {
      out.status = Status::stopped;
      return out;
    }
    if (knobs.counters) {
      long long steps = 0, evaluated = 0;
      for (const Worker& w : workers) {
        steps += w.steps;
        evaluated += w.cells;
      }
      // find_mode() counts nothing.
      const bool counted = kernel != Kernel::literal;
      knobs.counters->steps = counted ? static_cast<double>(steps) : 0;
      knobs.counters->cells = counted ? static_cast<double>(evaluated) : 0;
      knobs.counters->kernel = kernel;
      knobs.counters->simd =
          kernel == Kernel::vector ||
          (kernel == Kernel::exact && tables.passes == kernel::exact_passes_avx2());
    }
  } catch (...) {
    // Only allocations throw in here.
    out.status = Status::no_memory;
    return out;
  }
  return out;
}

}  // namespace zavok
