// One colour call, of a whole picture or a strip of its rows: check the
// parameters, pad the rows with their channels side by side, size every
// worker's scratch, then search every pixel of the rows the scheduler hands
// out, for the channel count fixed at compile time.
#include "round-as-written.h"

#include "smoothing/testing.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "smoothing/checks.h"
#include "smoothing/cpu.h"
#include "smoothing/density.h"
#include "smoothing/geometry.h"
#include "smoothing/joint-search.h"
#include "smoothing/pool.h"
#include "smoothing/scheduler.h"
#include "smoothing/scratch.h"
#include "smoothing/strip-hooks.h"
#include "smoothing/tables.h"
#include "smoothing/watch-going.h"

namespace zavok {

namespace {

struct alignas(64) Worker {
  joint::Scratch s;
  // Trimmed: each channel's window kept sorted along a span of pixels.
  std::unique_ptr<SlidingSort> sorted[max_joint_channels];
  long long steps = 0;
  long long cells = 0;
};

// Where a strip's channels are: channel a of block cell (q, s) at
// cells[a * plane + cell_index(layout, q, s, rows, cols)], for the input
// rows and for the result alike, and the alpha block (or null) in the
// input's shape.
struct Planes {
  const double* in;
  const double* alpha;
  std::size_t in_rows;
  double* out;
  std::size_t out_rows;
  std::size_t cols;
  Layout layout;

  std::size_t in_plane() const { return in_rows * cols; }
  std::size_t out_plane() const { return out_rows * cols; }
  std::size_t in_cell(std::size_t q, std::size_t s) const {
    return cell_index(layout, q, s, in_rows, cols);
  }
  std::size_t out_cell(std::size_t q, std::size_t s) const {
    return cell_index(layout, q, s, out_rows, cols);
  }
};

struct Call {
  Planes planes;
  int shift;  // output row j is input row j + shift
  const joint::PaddedColours* padded;
  const joint::Tables* tables;
  const SmoothParams* params;
  bool literal;
  std::vector<Worker>* workers;
};

// Whether the input cell at pos takes part in windows, its own included: it
// is not transparent and, with na_rm, every one of its channels is a number.
inline bool takes_part(const Planes& pl, bool na_rm, std::size_t channels, std::size_t pos) {
  if (pl.alpha && pl.alpha[pos] == 0) return false;
  if (na_rm)
    for (std::size_t a = 0; a < channels; ++a)
      if (!std::isfinite(pl.in[a * pl.in_plane() + pos])) return false;
  return true;
}

// Returns the cells evaluated, for the watch.
template <int C>
double smooth_pixel(const Call& c, int j, int k, Worker* w, Watch* watch) {
  const Planes& pl = c.planes;
  const std::size_t in = pl.in_cell(static_cast<std::size_t>(j + c.shift), k);
  double* out = pl.out + pl.out_cell(static_cast<std::size_t>(j), k);
  double y0[C], y[C];
  for (int a = 0; a < C; ++a) y0[a] = pl.in[a * pl.in_plane() + in];
  if (!takes_part(pl, c.params->na_rm, C, in)) {
    // Transparent, or nodata with na_rm: nothing to see, so nothing to change.
    for (int a = 0; a < C; ++a) out[a * pl.out_plane()] = y0[a];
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
    if (c.params->trimmed) {
      n = joint::trim_cells<C>(n, trimmed_count(n, c.params->trim), &w->s, watch,
                               w->sorted[0] ? w->sorted : nullptr);
      // A fit cut short: the pixel is not done.
      if (watch->stopped()) return 0;
    }
    steps = joint::search_gathered<C>(*c.tables, w->s, n, y0, y);
    if (c.params->clamp) joint::clamp_gathered<C>(w->s, n, y);
  }
  for (int a = 0; a < C; ++a) out[a * pl.out_plane()] = y[a];
  w->steps += steps;
  w->cells += static_cast<long long>(steps) * n;
  return static_cast<double>(steps) * n;
}

// Each channel's window slides along the row with the pixel, where it is
// kept sorted (trimmed only).
template <int C>
void slide_windows(const Call& c, int j, int k, bool first, Worker* w, Watch* watch) {
  const Going going = going_of(watch);
  const joint::PaddedColours& p = *c.padded;
  for (int a = 0; a < C; ++a) {
    if (first)
      w->sorted[a]->start(p.cells.data() + (static_cast<std::size_t>(j) * p.cols + k) * C + a,
                          p.cols * C, &going);
    else
      w->sorted[a]->slide(&going);
  }
}

template <int C>
void smooth_span(void* work, int worker, int j, int k0, int k1, Watch* watch) {
  const Call& c = *static_cast<const Call*>(work);
  Worker* w = &(*c.workers)[static_cast<std::size_t>(worker)];
  for (int k = k0; k < k1; ++k) {
    if (w->sorted[0]) {
      slide_windows<C>(c, j, k, k == k0, w, watch);
      if (watch->stopped()) return;
    }
    if (!watch->done(worker, 1, smooth_pixel<C>(c, j, k, w, watch))) return;
  }
}

SpanFn span_for(int channels) {
  switch (channels) {
    case 1: return smooth_span<1>;
    case 2: return smooth_span<2>;
    case 3: return smooth_span<3>;
    default: return smooth_span<4>;
  }
}

// The call's checks: check_call()'s, and the channel count first.
Status validate(const Strip& strip, const SmoothParams& params, const JointParams& joint,
                Geometry* geo) {
  if (joint.channels < 1 || joint.channels > max_joint_channels) return Status::bad_channels;
  return check_call(strip, params, geo);
}

// The storage of a call: the padded rows and every worker's scratch.
struct Storage {
  joint::PaddedColours padded;
  std::vector<double> fast;
  std::vector<int> ints;
  std::vector<Worker> workers;
};

// Sizes (within scratch_bytes(), checked to fit by the caller, so that no
// count overflows) and lays out the storage. Throws std::bad_alloc.
void allocate(const ScratchShape& shape, const Geometry& geo, bool literal, Storage* st) {
  const std::size_t cells = static_cast<std::size_t>(geo.cells());
  const std::size_t ch = static_cast<std::size_t>(shape.channels);
  const std::size_t threads = static_cast<std::size_t>(shape.threads);
  // The gathered window in whole blocks of four cells, and the trimmed fit's
  // ints (3 a cell).
  const std::size_t cap = (cells + 3) & ~static_cast<std::size_t>(3);
  const std::size_t per_worker = literal ? 0 : cap * joint::scratch_per_cell(ch);
  const std::size_t int_worker = shape.trimmed ? 3 * cells : 0;
  st->fast.resize(per_worker * threads);
  st->ints.resize(int_worker * threads);
  for (std::size_t w = 0; w < threads; ++w) {
    joint::Scratch& s = st->workers[w].s;
    s.cap = cap;
    if (!literal) {
      double* base = st->fast.data() + w * per_worker;
      s.x = base;
      s.d = base + ch * cap;
      s.z = base + 2 * ch * cap;
      s.a = base + 3 * ch * cap;
      s.b = s.a + cap;
      s.e = s.b + cap;
    }
    if (shape.trimmed) {
      int* base = st->ints.data() + w * int_worker;
      s.mask = base;
      s.idx = base + cells;
      s.keep = base + 2 * cells;
      for (int a = 0; a < shape.channels; ++a)
        st->workers[w].sorted[a].reset(new SlidingSort(geo.side_rows, geo.side_cols,
                                                       shape.channels));
    }
  }
}

// The constants of the search and the sums it runs: the vectorised ones
// where asked for and allowed, the AVX2 exact ones, or the scalar ones.
void make_tables(const SmoothParams& params, const JointKnobs& knobs, int channels,
                 const Geometry& geo, joint::Tables* tables) {
  tables->sigma = params.sigma;
  tables->s2 = params.sigma * params.sigma;
  tables->s4 = std::pow(params.sigma, 4);
  tables->inv_s2 = 1 / tables->s2;
  tables->denom = params.sigma * sqrt_2pi;
  tables->tol = params.tol;
  tables->bandwidth_rows = geo.bandwidth_rows;
  tables->bandwidth_cols = geo.bandwidth_cols;
  tables->radius_rows = geo.radius_rows;
  tables->radius_cols = geo.radius_cols;
  const CpuFeatures& cpu = cpu_features();
  const bool simd = params.simd && simd_allowed();
  if (simd && !params.exact && cpu.avx2 && cpu.fma && joint::sums_vector(channels))
    tables->sums = joint::sums_vector(channels);
  else if (simd && !knobs.scalar && cpu.avx2 && joint::sums_avx2(channels))
    tables->sums = joint::sums_avx2(channels);
  else
    tables->sums = joint::sums_scalar(channels);
  if (!geo.empty()) {
    kernel::spatial_factors(geo.radius_rows, geo.bandwidth_rows, &tables->rows);
    kernel::spatial_factors(geo.radius_cols, geo.bandwidth_cols, &tables->cols);
  }
}

void count(const std::vector<Worker>& workers, bool literal, int channels,
           const joint::Tables& tables, Counters* counters) {
  long long steps = 0, evaluated = 0;
  for (const Worker& w : workers) {
    steps += w.steps;
    evaluated += w.cells;
  }
  counters->steps = static_cast<double>(steps);
  counters->cells = literal ? 0 : static_cast<double>(evaluated);
  // What ran: the vectorised sums are no exact search.
  counters->kernel = literal                                        ? Kernel::literal
                     : tables.sums == joint::sums_vector(channels) ? Kernel::vector
                                                                   : Kernel::exact;
  counters->simd = !literal && tables.sums != joint::sums_scalar(channels);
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
  // An image of no rows, or of a negative count, has no row to visit.
  Strip whole;
  whole.nrow = nrow;
  whole.ncol = ncol;
  whole.r1 = nrow > 0 ? nrow : 0;
  return smooth_joint_strip_with(image, whole, params, joint, knobs, result, hooks);
}

Outcome smooth_joint_strip(const double* rows, const Strip& strip, const SmoothParams& params,
                           const JointParams& joint, double* result,
                           const Hooks& hooks) noexcept {
  return smooth_joint_strip_with(rows, strip, params, joint, JointKnobs(), result, hooks);
}

Outcome smooth_joint_strip_with(const double* rows, const Strip& strip,
                                const SmoothParams& params, const JointParams& joint,
                                const JointKnobs& knobs, double* result,
                                const Hooks& hooks) noexcept {
  Outcome out;
  Geometry geo;
  out.status = validate(strip, params, joint, &geo);
  if (out.status != Status::ok) return out;
  const double cells = geo.empty() ? 0 : geo.cells();
  // The trimmed fit needs the window's values side by side in any case.
  const bool literal = geo.empty() || (!params.trimmed && (knobs.literal ||
                                                               cells > max_gathered));
  int first = 0, last = 0;
  strip_rows(strip, params, &first, &last);
  const int height = strip.r1 - strip.r0;
  // Rows in order, each after its hook: one thread.
  const int threads = hooks.row ? 1 : thread_count(params.threads, height, strip.ncol);
  const std::size_t cols = strip.ncol > 0 ? static_cast<std::size_t>(strip.ncol) : 0;
  const Planes planes{rows,   joint.alpha, static_cast<std::size_t>(last - first),
                      result, static_cast<std::size_t>(height), cols, strip.layout};
  try {
    Storage st;
    st.workers.resize(static_cast<std::size_t>(threads));
    if (height >= 1 && strip.ncol >= 1 && !geo.empty()) {
      ScratchShape shape;
      shape.rows = height;
      shape.ncol = strip.ncol;
      shape.channels = joint.channels;
      shape.joint = true;
      shape.trimmed = params.trimmed;
      shape.na_rm = params.na_rm;
      shape.alpha = joint.alpha != nullptr;
      shape.literal = knobs.literal;
      shape.threads = threads;
      if (!fits(shape, geo, &out)) return out;
      allocate(shape, geo, literal, &st);
      RowBlock block{rows, first, last - first, strip.layout, joint.channels, joint.alpha,
                     params.na_rm};
      st.padded = pad_rows(block, strip.nrow, strip.ncol, strip.r0, strip.r1, geo.radius_rows,
                           geo.radius_cols, threads);
    }
    out.bytes = 0;
    joint::Tables tables;
    make_tables(params, knobs, joint.channels, geo, &tables);
    const Call call{planes, strip.r0 - first, &st.padded, &tables, &params, literal, &st.workers};
    StripHooks shifted;
    if (!run_rows(height, strip.ncol, threads, strip_hooks(hooks, strip, &shifted),
                  span_for(joint.channels), const_cast<Call*>(&call))) {
      out.status = Status::stopped;
      return out;
    }
    if (knobs.counters) count(st.workers, literal, joint.channels, tables, knobs.counters);
  } catch (...) {
    // Only allocations throw in here.
    out.status = Status::no_memory;
    return out;
  }
  return out;
}

}  // namespace zavok
