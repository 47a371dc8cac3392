// One colour call: check the parameters, pad the picture with its channels
// side by side, size every worker's scratch, then search every pixel of the
// rows the scheduler hands out, for the channel count fixed at compile time.
#include "round-as-written.h"

#include "smoothing/joint.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "smoothing/cpu.h"
#include "smoothing/density.h"
#include "smoothing/geometry.h"
#include "smoothing/joint-search.h"
#include "smoothing/pool.h"
#include "smoothing/scheduler.h"

namespace zavok {

namespace {

// Untrimmed windows of more cells than this are searched by the literal
// search, which needs no per-worker copy of the window (as for grey ones).
constexpr std::size_t max_gathered = std::size_t(1) << 18;

struct alignas(64) Worker {
  joint::Scratch s;
  long long steps = 0;
  long long cells = 0;
};

struct Call {
  const double* image;
  std::size_t plane;  // nrow * ncol
  int nrow;
  const joint::PaddedColours* padded;
  const joint::Tables* tables;
  const SmoothParams* params;
  const JointParams* joint;
  bool literal;
  double* result;
  std::vector<Worker>* workers;
};

// Whether the pixel at pos takes part in windows, its own included: it is
// not transparent and, with na_rm, every one of its channels is a number.
inline bool takes_part(const double* image, const double* alpha, bool na_rm, std::size_t plane,
                       std::size_t channels, std::size_t pos) {
  if (alpha && alpha[pos] == 0) return false;
  if (na_rm)
    for (std::size_t a = 0; a < channels; ++a)
      if (!std::isfinite(image[a * plane + pos])) return false;
  return true;
}

// Returns the cells evaluated, for the watch.
template <int C>
double smooth_pixel(const Call& c, int j, int k, Worker* w, Watch* watch) {
  const std::size_t pos = static_cast<std::size_t>(j) +
                          static_cast<std::size_t>(c.nrow) * static_cast<std::size_t>(k);
  double y0[C], y[C];
  for (int a = 0; a < C; ++a) y0[a] = c.image[a * c.plane + pos];
  if (!takes_part(c.image, c.joint->alpha, c.params->na_rm, c.plane, C, pos)) {
    // Transparent, or nodata with na_rm: nothing to see, so nothing to change.
    for (int a = 0; a < C; ++a) c.result[a * c.plane + pos] = y0[a];
    return 0;
  }
  int steps, n;
  if (c.literal) {
    steps = joint::search_literal<C>(*c.padded, *c.tables, j, k, y0, c.params->clamp, y, watch);
    // It counted its cells with the watch itself, and may have been cut
    // short: then the pixel is not done.
    if (watch->stopped()) return 0;
    n = 0;
  } else {
    n = joint::gather<C>(*c.padded, *c.tables, j, k, &w->s);
    if (c.params->trimmed) n = joint::trim_cells<C>(n, trimmed_count(n, c.params->trim), &w->s);
    steps = joint::search_gathered<C>(*c.tables, w->s, n, y0, y);
    if (c.params->clamp) joint::clamp_gathered<C>(w->s, n, y);
  }
  for (int a = 0; a < C; ++a) c.result[a * c.plane + pos] = y[a];
  w->steps += steps;
  w->cells += static_cast<long long>(steps) * n;
  return static_cast<double>(steps) * n;
}

template <int C>
void smooth_span(void* work, int worker, int j, int k0, int k1, Watch* watch) {
  const Call& c = *static_cast<const Call*>(work);
  Worker* w = &(*c.workers)[static_cast<std::size_t>(worker)];
  for (int k = k0; k < k1; ++k)
    if (!watch->done(worker, 1, smooth_pixel<C>(c, j, k, w, watch))) return;
}

SpanFn span_for(int channels) {
  switch (channels) {
    case 1: return smooth_span<1>;
    case 2: return smooth_span<2>;
    case 3: return smooth_span<3>;
    default: return smooth_span<4>;
  }
}

// Image row (or column) that padded coordinate i repeats.
inline std::size_t clamp_index(std::size_t i, std::size_t radius, std::size_t n) {
  if (i <= radius) return 0;
  if (i < radius + n) return i - radius;
  return n - 1;
}

// Fills p (storage already sized) from the channel planes and the alpha plane.
void pad_colours(const double* image, const double* alpha, bool na_rm, int nrow, int ncol,
                 int channels, int radius, int threads, joint::PaddedColours* p) {
  const std::size_t r = static_cast<std::size_t>(radius);
  const std::size_t nr = static_cast<std::size_t>(nrow), nc = static_cast<std::size_t>(ncol);
  const std::size_t plane = nr * nc, ch = static_cast<std::size_t>(channels);
  const long long rows = static_cast<long long>(p->rows);
  parallel_for(threads, rows, [&](long long i) {
    const std::size_t src_row = clamp_index(static_cast<std::size_t>(i), r, nr);
    for (std::size_t v = 0; v < p->cols; ++v) {
      const std::size_t src = src_row + nr * clamp_index(v, r, nc);
      const std::size_t cell = static_cast<std::size_t>(i) * p->cols + v;
      for (std::size_t a = 0; a < ch; ++a) p->cells[cell * ch + a] = image[a * plane + src];
      if (alpha || na_rm) p->opaque[cell] = takes_part(image, alpha, na_rm, plane, ch, src);
    }
  });
}

}  // namespace

Outcome smooth_joint(const double* image, int nrow, int ncol, const SmoothParams& params,
                     const JointParams& joint, double* result, const Hooks& hooks) noexcept {
  return smooth_joint_with(image, nrow, ncol, params, joint, JointKnobs(), result, hooks);
}

Outcome smooth_joint(const double* image, int nrow, int ncol, const SmoothParams& params,
                     const JointParams& joint, double* result, RowHook hook,
                     void* context) noexcept {
  Hooks hooks;
  hooks.row = hook;
  hooks.context = context;
  return smooth_joint_with(image, nrow, ncol, params, joint, JointKnobs(), result, hooks);
}

Outcome smooth_joint_with(const double* image, int nrow, int ncol, const SmoothParams& params,
                          const JointParams& joint, const JointKnobs& knobs, double* result,
                          RowHook hook, void* context) noexcept {
  Hooks hooks;
  hooks.row = hook;
  hooks.context = context;
  return smooth_joint_with(image, nrow, ncol, params, joint, knobs, result, hooks);
}

Outcome smooth_joint_with(const double* image, int nrow, int ncol, const SmoothParams& params,
                          const JointParams& joint, const JointKnobs& knobs, double* result,
                          const Hooks& hooks) noexcept {
  Outcome out;
  const int channels = joint.channels;
  if (channels < 1 || channels > max_joint_channels) {
    out.status = Status::bad_channels;
    return out;
  }
  Geometry geo;
  if (!call_geometry(nrow, ncol, params, &geo)) {
    out.status = Status::bad_radius;
    return out;
  }
  std::size_t cells = 0;  // cells of one window
  if (geo.radius >= 0) cells = static_cast<std::size_t>(geo.side) * geo.side;
  if (params.trimmed) {
    if (std::isnan(params.trim)) {
      out.status = Status::bad_trim;
      return out;
    }
    if (cells > static_cast<std::size_t>(INT_MAX)) {
      out.status = Status::window_too_large;
      return out;
    }
  }
  // The trimmed fit needs the window's values side by side in any case.
  const bool literal = (knobs.literal && !params.trimmed) ||
                       (!params.trimmed && cells > max_gathered) || geo.radius < 0;

  const bool pixels = nrow >= 1 && ncol >= 1;
  // Rows in order, each after its hook: one thread.
  const int threads = hooks.row ? 1 : thread_count(params.threads, nrow, ncol);
  try {
    joint::PaddedColours padded;
    joint::Tables tables;
    std::vector<double> fast;
    std::vector<int> ints;
    std::vector<Worker> workers(static_cast<std::size_t>(threads));
    if (pixels && geo.radius >= 0) {
      // Sizes: the padded picture, its opacity, and per worker the gathered
      // window (rounded up to whole blocks of four cells) and the trimmed
      // fit's ints (3 a cell).
      std::size_t n = 0, values = 0, bytes = 0;
      const std::size_t ch = static_cast<std::size_t>(channels);
      const std::size_t per_cell = literal ? 0 : joint::scratch_per_cell(ch);
      const std::size_t cap = (cells + 3) & ~static_cast<std::size_t>(3);
      const std::size_t ints_per_cell = params.trimmed ? 3 : 0;
      std::size_t per_worker = 0, fast_total = 0, int_worker = 0, int_total = 0;
      const double r2 = 2.0 * geo.radius;
      out.bytes = (nrow + r2) * (ncol + r2) * (ch * sizeof(double) + (joint.alpha || params.na_rm ? 1 : 0)) +
                  static_cast<double>(cells) * threads *
                      (per_cell * sizeof(double) + ints_per_cell * sizeof(int));
      if (!padded_cells(nrow, ncol, geo.radius, &n) || !checked_mul(n, ch, &values) ||
          !checked_mul(values, sizeof(double), &bytes) ||
          !checked_mul(cap, per_cell, &per_worker) ||
          !checked_mul(per_worker, static_cast<std::size_t>(threads), &fast_total) ||
          !checked_mul(fast_total, sizeof(double), &bytes) ||
          !checked_mul(cells, ints_per_cell, &int_worker) ||
          !checked_mul(int_worker, static_cast<std::size_t>(threads), &int_total) ||
          !checked_mul(int_total, sizeof(int), &bytes)) {
        out.status = Status::no_memory;
        return out;
      }
      const std::size_t r = static_cast<std::size_t>(geo.radius);
      padded.rows = static_cast<std::size_t>(nrow) + 2 * r;
      padded.cols = static_cast<std::size_t>(ncol) + 2 * r;
      padded.cells.resize(values);
      if (joint.alpha || params.na_rm) padded.opaque.resize(n);
      fast.resize(fast_total);
      ints.resize(int_total);
      for (std::size_t w = 0; w < workers.size(); ++w) {
        joint::Scratch& s = workers[w].s;
        s.cap = cap;
        if (!literal) {
          double* base = fast.data() + w * per_worker;
          s.x = base;
          s.d = base + ch * cap;
          s.z = base + 2 * ch * cap;
          s.a = base + 3 * ch * cap;
          s.b = s.a + cap;
          s.e = s.b + cap;
        }
        if (params.trimmed) {
          int* base = ints.data() + w * int_worker;
          s.mask = base;
          s.idx = base + cells;
          s.keep = base + 2 * cells;
        }
      }
      pad_colours(image, joint.alpha, params.na_rm, nrow, ncol, channels, geo.radius, threads,
                  &padded);
    }
    out.bytes = 0;

    tables.sigma = params.sigma;
    tables.s2 = params.sigma * params.sigma;
    tables.s4 = std::pow(params.sigma, 4);
    tables.inv_s2 = 1 / tables.s2;
    tables.denom = params.sigma * sqrt_2pi;
    tables.tol = params.tol;
    tables.bandwidth = geo.bandwidth;
    tables.radius = geo.radius;
    const CpuFeatures& cpu = cpu_features();
    const bool simd = params.simd && simd_allowed();
    if (simd && !params.exact && cpu.avx2 && cpu.fma && joint::sums_vector(channels))
      tables.sums = joint::sums_vector(channels);
    else if (simd && !knobs.scalar && cpu.avx2 && joint::sums_avx2(channels))
      tables.sums = joint::sums_avx2(channels);
    else
      tables.sums = joint::sums_scalar(channels);
    if (geo.radius >= 0) {
      tables.spatial.resize(static_cast<std::size_t>(geo.side));
      for (int i = 0; i < geo.side; ++i) tables.spatial[i] = normal(i - geo.radius, geo.bandwidth);
    }

    const Call call{image, static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol),
                    nrow, &padded, &tables, &params, &joint, literal, result, &workers};
    if (!run_rows(nrow, ncol, threads, hooks, span_for(channels),
                  const_cast<Call*>(&call))) {
      out.status = Status::stopped;
      return out;
    }
    if (knobs.counters) {
      long long steps = 0, evaluated = 0;
      for (const Worker& w : workers) {
        steps += w.steps;
        evaluated += w.cells;
      }
      knobs.counters->steps = static_cast<double>(steps);
      knobs.counters->cells = literal ? 0 : static_cast<double>(evaluated);
      knobs.counters->kernel = literal ? Kernel::literal : Kernel::exact;
      knobs.counters->simd = !literal && tables.sums != joint::sums_scalar(channels);
    }
  } catch (...) {
    // Only allocations throw in here.
    out.status = Status::no_memory;
    return out;
  }
  return out;
}

}  // namespace zavok
