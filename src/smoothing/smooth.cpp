#include "smoothing/smoothing.h"

#include "robust/robust.h"
#include "smoothing/kernels.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <thread>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace zavok {

namespace {

// Most threads a call spreads its pixels over; beyond this only overhead grows.
constexpr int max_threads = 256;

// Windows of more cells than this (side 512) are searched by findmode()
// itself, which needs no per-worker copy of the window: the fast paths'
// scratch would be some 13 MB per worker there, where the work per pixel
// dwarfs what the fast paths save.
constexpr std::size_t max_gathered = std::size_t(1) << 18;

// Pixels one worker takes at a time: a chunk never spans two rows, and
// starts at a column divisible by it. Long runs of one row let a worker
// reuse the window rows its previous pixel brought into its caches.
constexpr int chunk = 256;

// Widest window the vectorised kernel searches four pixels at a time for:
// beyond it the window alone keeps the vector units busy.
constexpr int max_side_fours = 7;

int thread_count(int requested, int nrow, int ncol) {
  int n = requested < 1 ? 1 : requested;
  if (n > max_threads) n = max_threads;
  const double pixels = static_cast<double>(nrow) * ncol;
  if (n > pixels) n = pixels < 1 ? 1 : static_cast<int>(pixels);
#ifndef _OPENMP
  n = 1;
#endif
  return n;
}

// What one worker owns: the trimmed fit's window, mask and index array, and
// the fast searches' scratch. Each on cache lines of its own, as the counts
// change with every pixel.
struct alignas(64) Worker {
  double* window = nullptr;
  int* mask = nullptr;
  int* idx = nullptr;
  kernel::Scratch fast;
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
};

void smooth_pixel(const Call& c, int j, int k, Worker* w) {
  const Geometry& geo = *c.geo;
  const std::size_t nrow = static_cast<std::size_t>(geo.nrow);
  const std::size_t pos = static_cast<std::size_t>(j) + nrow * static_cast<std::size_t>(k);
  const double y0 = c.image[pos];
  const int* keep = nullptr;
  if (c.params->trimmed && geo.radius >= 0) {
    const std::size_t side = static_cast<std::size_t>(geo.side);
    double* win = w->window;
    for (std::size_t m = 0; m < side; ++m) {
      const double* row =
          c.padded->cells.data() + (static_cast<std::size_t>(j) + m) * c.padded->cols + k;
      for (std::size_t g = 0; g < side; ++g) *win++ = row[g];
    }
    lts_scratch(w->window, static_cast<int>(side * side), c.t, w->mask, w->idx);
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
      y = findmode(*c.padded, geo, j, k, y0, c.params->sigma, keep);
      break;
  }
  c.result[pos] = y;
  w->steps += steps;
  w->cells += static_cast<long long>(steps) * cells;
}

// Pixels k0 .. k1 - 1 of row j. The vectorised kernel takes small untrimmed
// windows four neighbours at a time, starting at columns divisible by 4:
// which pixels go together depends on nothing but the column, so the
// results do not depend on how the rows are cut into chunks.
void smooth_span(const Call& c, int j, int k0, int k1, Worker* w) {
  const std::size_t nrow = static_cast<std::size_t>(c.geo->nrow);
  const bool fours = c.kernel == Kernel::vector && !c.params->trimmed && c.tables->all_safe &&
                     c.geo->side <= max_side_fours;
  for (int k = k0; k < k1;) {
    if (fours && k % 4 == 0 && k1 - k >= 4) {
      double y0[4], y[4];
      int steps[4];
      for (int i = 0; i < 4; ++i) y0[i] = c.image[static_cast<std::size_t>(j) + nrow * (k + i)];
      kernel::mode_vector4(*c.padded, *c.geo, *c.tables, j, k, y0, y, steps);
      const long long cells = static_cast<long long>(c.geo->side) * c.geo->side;
      for (int i = 0; i < 4; ++i) {
        c.result[static_cast<std::size_t>(j) + nrow * (k + i)] = y[i];
        w->steps += steps[i];
        w->cells += steps[i] * cells;
      }
      k += 4;
    } else {
      smooth_pixel(c, j, k, w);
      ++k;
    }
  }
}

// The pixels in row-major order, rows released one by one: the calling
// thread calls the row hook for a row before any pixel of it may be taken,
// keeping a margin of released pixels ahead of the workers, and works on
// chunks itself in between. Workers take chunks (runs of one row) as they
// come free; there is no barrier but the one at the end, so a worker that the
// system holds up delays only its own chunk. Every pixel is computed alone,
// so the result does not depend on who computed it. Returns false when the
// hook stopped the call: the rows released by then are finished, the others
// untouched.
bool smooth_all(const Call& c, int threads, std::vector<Worker>& workers, RowHook hook,
                void* context) {
  const int nrow = c.geo->nrow, ncol = c.geo->ncol;
  const bool pixels = nrow >= 1 && ncol >= 1;
  if (threads <= 1 || !pixels) {
    for (int j = 0; j < nrow; ++j) {
      if (hook && !hook(context, j + 1, nrow)) return false;
      if (pixels) smooth_span(c, j, 0, ncol, &workers[0]);
    }
    return true;
  }
  // Pixel index p = row * stride + column, with every row rounded up to
  // whole chunks; the columns past ncol are skipped.
  const long long stride = (static_cast<long long>(ncol) + chunk - 1) / chunk * chunk;
  const long long total = static_cast<long long>(nrow) * stride;
  // Enough released work for the others while the calling thread does one
  // chunk of its own, and at least a row.
  const long long margin = std::max<long long>(2LL * threads * chunk, stride);
  std::atomic<long long> next{0};      // first pixel not yet taken
  std::atomic<long long> released{0};  // pixels [0, released) may be taken
  std::atomic<bool> final{false};      // released grows no more
  // The calling thread's alone.
  bool stopped = false;
  int rows = 0;
  auto release_until = [&](long long target) {
    while (!stopped && rows < nrow && static_cast<long long>(rows) * stride < target) {
      if (hook && !hook(context, rows + 1, nrow)) {
        stopped = true;
        break;
      }
      ++rows;
      released.store(static_cast<long long>(rows) * stride, std::memory_order_release);
    }
    if (stopped || rows == nrow) final.store(true, std::memory_order_release);
  };

#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
#endif
  {
    int tid = 0;
#ifdef _OPENMP
    tid = omp_get_thread_num();
#endif
    Worker* w = &workers[static_cast<std::size_t>(tid)];
    for (;;) {
      if (tid == 0) release_until(next.load(std::memory_order_relaxed) + margin);
      const long long p = next.fetch_add(chunk, std::memory_order_relaxed);
      if (p >= total) {
        if (tid == 0) release_until(total);
        break;
      }
      const long long end = p + chunk < total ? p + chunk : total;
      if (tid == 0) {
        release_until(end);
      } else {
        // Wait for the chunk's rows, or for the word that they will not come.
        while (released.load(std::memory_order_acquire) < end &&
               !final.load(std::memory_order_acquire))
          std::this_thread::yield();
      }
      // A chunk lies in one row, which is released whole or not at all.
      if (released.load(std::memory_order_acquire) < end) break;
      const int j = static_cast<int>(p / stride), k0 = static_cast<int>(p % stride);
      if (k0 < ncol) smooth_span(c, j, k0, ncol - k0 > chunk ? k0 + chunk : ncol, w);
    }
  }
  return !stopped;
}

}  // namespace

Outcome smooth(const double* image, int nrow, int ncol, const SmoothParams& params,
               double* result, RowHook hook, void* context) noexcept {
  return smooth_with(image, nrow, ncol, params, Kernel::chosen, nullptr, result, hook, context);
}

Outcome smooth_with(const double* image, int nrow, int ncol, const SmoothParams& params,
                    Kernel kernel, Counters* counters, double* result, RowHook hook,
                    void* context) noexcept {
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

  if (kernel == Kernel::chosen) kernel = params.exact ? Kernel::exact : Kernel::vector;
  bool keyed = kernel == Kernel::exact;
  if (kernel == Kernel::exact_unkeyed) kernel = Kernel::exact;
  if (kernel == Kernel::vector && !vector_kernel_available()) kernel = Kernel::exact;
  // Empty windows and huge ones: findmode() itself, which needs no tables.
  if (geo.radius < 0 || cells > max_gathered) kernel = Kernel::literal;

  const bool pixels = nrow >= 1 && ncol >= 1;
  const int threads = thread_count(params.threads, nrow, ncol);
  try {
    PaddedImage padded;
    kernel::CallTables tables;
    std::vector<double> windows, fast;
    std::vector<int> masks, idx;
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
        const std::size_t per_cell = sizeof(double) + 2 * sizeof(int);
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
      padded = padimage(image, nrow, ncol, geo.radius, threads);
      if (kernel != Kernel::literal) {
        kernel::make_tables(geo, params.sigma, kernel == Kernel::vector, &tables);
        // Vectorised sums of non-finite tables would differ from the exact
        // ones in more than rounding.
        bool vector_ok = tables.skip_ok;
        for (double v : tables.weight) vector_ok = vector_ok && std::isfinite(v);
        if (kernel == Kernel::vector && !vector_ok) {
          kernel = Kernel::exact;
          keyed = true;
        }
        if (kernel == Kernel::vector)
          kernel::check_range(image, static_cast<std::size_t>(nrow) * ncol, threads, &tables);
        if (kernel == Kernel::exact && keyed) {
          // The ids only save work: without their storage the search is the same.
          try {
            kernel::key_values(padded, &tables);
          } catch (const std::bad_alloc&) {
            tables.ids.clear();
            tables.values.clear();
          }
        }
      }
      for (std::size_t w = 0; w < workers.size(); ++w) {
        if (!windows.empty()) {
          const std::size_t off = w * cells;
          workers[w].window = windows.data() + off;
          workers[w].mask = masks.data() + off;
          workers[w].idx = idx.data() + off;
        }
        if (per_worker) workers[w].fast = kernel::carve_scratch(fast.data() + w * per_worker, cells);
      }
    }
    out.bytes = 0;

    const Call call{image, &geo, &padded, &tables, &params, kernel, t, result};
    if (!smooth_all(call, threads, workers, hook, context)) {
      out.status = Status::stopped;
      return out;
    }
    if (counters) {
      long long steps = 0, evaluated = 0;
      for (const Worker& w : workers) {
        steps += w.steps;
        evaluated += w.cells;
      }
      // findmode() counts nothing.
      const bool counted = kernel != Kernel::literal;
      counters->steps = counted ? static_cast<double>(steps) : 0;
      counters->cells = counted ? static_cast<double>(evaluated) : 0;
    }
  } catch (...) {
    // Only allocations throw in here.
    out.status = Status::no_memory;
    return out;
  }
  return out;
}

}  // namespace zavok
