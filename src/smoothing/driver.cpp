// The one driver of every call, grey or colour, whole picture or strip:
// check the parameters, plan (which kernel runs, decided once), size the
// storage, pad the rows with their channels side by side, then smooth every
// pixel of the rows the scheduler hands out (pixels.cpp) and add up what the
// workers counted. A grey picture is a picture of one channel whose plan
// takes the grey kernels.
#include "round-as-written.h"

#include "smoothing/api.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "robust/sliding-sort.h"
#include "smoothing/checks.h"
#include "smoothing/cpu.h"
#include "smoothing/density.h"
#include "smoothing/driver.h"
#include "smoothing/exact.h"
#include "smoothing/geometry.h"
#include "smoothing/joint-sums.h"
#include "smoothing/levels.h"
#include "smoothing/scheduler.h"
#include "smoothing/scratch.h"
#include "smoothing/strip-hooks.h"
#include "smoothing/tables.h"

namespace zavok {

namespace {

using driver::Call;
using driver::Holes;
using driver::Planes;
using driver::Worker;

// Widest window the vectorised grey kernel searches four pixels at a time
// for: beyond it the window alone keeps the vector units busy.
constexpr int max_side_fours = 7;

// What an entry point asks for: the strip's rows of channels planes (and
// alpha), the grey kernels or the colour ones, and the knobs of either.
struct Request {
  const double* rows;
  const Strip& strip;
  const SmoothParams& params;
  int channels;
  const double* alpha;
  bool grey;
  const Knobs& knobs;
  double* result;
  const Hooks& hooks;
};

// What is decided before any storage is had.
struct Plan {
  Geometry geo;
  std::size_t cells = 0;  // of one window
  int t = 0;              // trimmed count of a full window
  int first = 0, last = 0;  // the image rows the strip reads
  int height = 0;
  int threads = 1;
  bool pixels = false;  // rows and columns to visit
  Kernel kernel = Kernel::literal;
  bool levels = false;  // the level-stack engine runs instead of the kernel
};

// The storage of a call, laid out as its plan (scratch_plan()) says: the
// padded rows, the counts of their holes, the tables and every worker's
// scratch.
struct Storage {
  PaddedImage padded;
  Holes holes;
  kernel::CallTables grey;
  joint::Tables joint_tables;  // the colour kernels', and the literal search's constants
  std::vector<double, UninitAllocator<double>> windows, fast;
  std::vector<int, UninitAllocator<int>> ints, finite;
  std::vector<Worker> workers;
  // Settings per pixel: each setting's parameters, plan and tables, made as
  // a call of that setting alone makes them, and its call over the shared
  // padded rows, holes and workers.
  struct Setting {
    SmoothParams params;
    Plan plan;
    kernel::CallTables grey;
    joint::Tables joint_tables;
  };
  std::vector<Setting> settings;
  std::vector<Call> calls;
};

// The parameters of setting s of a call with settings per pixel.
SmoothParams setting_params(const SmoothParams& params, int s) {
  SmoothParams p = params;
  p.sigma = params.map_sigma[s];
  p.bandwidth = params.map_bandwidth[s];
  if (p.radius_cols >= 0) p.bandwidth_cols = params.map_bandwidth[s];
  p.tol = params.map_tol[s];
  p.levels = false;
  p.map_index = nullptr;
  p.map_cells = 0;
  p.map_count = 0;
  return p;
}

// Settings per pixel that fit the strip: an explicit window, settings whose
// windows are the call's, and an index of every output pixel within them.
Status check_map(const Strip& strip, const SmoothParams& params, const Geometry& geo) {
  if (!params.map_index) return Status::ok;
  const std::size_t rows = static_cast<std::size_t>(strip.r1 - strip.r0);
  const std::size_t cols = strip.ncol > 0 ? static_cast<std::size_t>(strip.ncol) : 0;
  std::size_t cells = 0;
  if (!params.window || params.map_count < 1 || !params.map_sigma || !params.map_bandwidth ||
      !params.map_tol || !checked_mul(rows, cols, &cells) || cells != params.map_cells)
    return Status::bad_map;
  for (int s = 0; s < params.map_count; ++s) {
    Geometry g;
    if (!call_geometry(strip.nrow, strip.ncol, setting_params(params, s), &g) ||
        g.radius_rows != geo.radius_rows || g.radius_cols != geo.radius_cols)
      return Status::bad_map;
  }
  for (std::size_t i = 0; i < cells; ++i)
    if (params.map_index[i] < 0 || params.map_index[i] >= params.map_count)
      return Status::bad_map;
  return Status::ok;
}

// The call's checks (check_call(), and a colour call's channel count
// first); fills the plan's window, its cells and the trimmed count.
Status validate(const Request& req, Plan* plan) {
  if (!req.grey && (req.channels < 1 || req.channels > max_joint_channels))
    return Status::bad_channels;
  const Status status = check_call(req.strip, req.params, &plan->geo);
  if (status != Status::ok) return status;
  const Geometry& geo = plan->geo;
  // Sides below 2^31, so no overflow in a 64-bit size_t.
  plan->cells = geo.empty() ? 0
                            : static_cast<std::size_t>(geo.side_rows) *
                                  static_cast<std::size_t>(geo.side_cols);
  plan->t = req.params.trimmed && !geo.empty()
                ? trimmed_count(static_cast<int>(plan->cells), req.params.trim)
                : 0;
  return check_map(req.strip, req.params, geo);
}

// The grey kernel a call runs: the literal search for empty windows and
// for windows too large to gather, the vectorised search where it is asked for,
// SIMD is allowed, the CPU has it and its tables are finite, and the exact
// search otherwise, with its AVX2 passes where SIMD is allowed and the CPU
// has AVX2. Fills *tables for the fast searches.
Kernel grey_kernel(Kernel asked, const SmoothParams& params, const Plan& plan,
                   kernel::CallTables* tables) {
  const bool simd = params.simd && simd_allowed();
  if (asked == Kernel::chosen) asked = params.exact ? Kernel::exact : Kernel::vector;
  if (asked == Kernel::literal || plan.geo.empty() || plan.cells > max_gathered)
    return Kernel::literal;
  const bool vector = asked == Kernel::vector && simd && vector_kernel_available();
  kernel::make_tables(plan.geo, params.sigma, vector, tables);
  tables->tol = params.tol;
  tables->passes = &kernel::exact_passes(simd);
  return vector && tables->vector_ok ? Kernel::vector : Kernel::exact;
}

// The constants of the literal search, grey or colour, and of the colour
// kernels' sums, formed as the literal search writes them.
void literal_constants(const SmoothParams& params, const Geometry& geo, joint::Tables* t) {
  t->sigma = params.sigma;
  t->s2 = params.sigma * params.sigma;
  t->s4 = std::pow(params.sigma, 4);
  t->inv_s2 = 1 / t->s2;
  t->denom = params.sigma * sqrt_2pi;
  t->tol = params.tol;
  t->bandwidth_rows = geo.bandwidth_rows;
  t->bandwidth_cols = geo.bandwidth_cols;
  t->radius_rows = geo.radius_rows;
  t->radius_cols = geo.radius_cols;
}

// The colour kernel a call runs, and its tables: the literal search for
// empty windows and, untrimmed, for windows too large to gather (the
// trimmed fit needs the window's values side by side in any case); else
// the sums, vectorised where asked for and allowed, AVX2 exact ones, or
// scalar ones.
Kernel colour_kernel(const Request& req, const Plan& plan, joint::Tables* t) {
  const SmoothParams& params = req.params;
  const Geometry& geo = plan.geo;
  const CpuFeatures& cpu = cpu_features();
  const bool simd = params.simd && simd_allowed();
  const int ch = req.channels;
  if (simd && !params.exact && cpu.avx2 && cpu.fma && joint::sums_vector(ch))
    t->sums = joint::sums_vector(ch);
  else if (simd && !req.knobs.scalar && cpu.avx2 && joint::sums_exact_simd(ch))
    t->sums = joint::sums_exact_simd(ch);
  else
    t->sums = joint::sums_scalar(ch);
  const bool asked_literal = req.knobs.kernel == Kernel::literal;
  const bool literal =
      geo.empty() || (!params.trimmed && (asked_literal || plan.cells > max_gathered));
  if (literal) return Kernel::literal;
  return t->sums == joint::sums_vector(ch) ? Kernel::vector : Kernel::exact;
}

// The rows, threads and kernel of the call. Throws std::bad_alloc.
void plan_call(const Request& req, Plan* plan, Storage* st) {
  strip_rows(req.strip, req.params, &plan->first, &plan->last);
  plan->height = req.strip.r1 - req.strip.r0;
  plan->pixels = plan->height >= 1 && req.strip.ncol >= 1;
  // Rows in order, each after its hook: one thread.
  plan->threads =
      req.hooks.row ? 1 : thread_count(req.params.threads, plan->height, req.strip.ncol);
  st->workers.resize(static_cast<std::size_t>(plan->threads));
  literal_constants(req.params, plan->geo, &st->joint_tables);
  if (req.grey)
    plan->kernel = plan->pixels ? grey_kernel(req.knobs.kernel, req.params, *plan, &st->grey)
                                : Kernel::literal;
  else
    plan->kernel = colour_kernel(req, *plan, &st->joint_tables);
  // One channel, grey or with alpha, whose marks the padded picture holds;
  // small windows keep the kernel chosen above.
  plan->levels = (req.grey || req.channels == 1) && req.params.levels && !req.params.trimmed &&
                 !req.params.map_index &&
                 plan->pixels && levels::applies(req.params, plan->geo) &&
                 plan->geo.cells() > levels::small_window_cells;
}

// The shape of the call's storage, once its kernel is planned.
ScratchShape shape_of(const Request& req, const Plan& plan) {
  ScratchShape shape;
  shape.rows = plan.height;
  shape.ncol = req.strip.ncol;
  shape.channels = req.grey ? 1 : req.channels;
  shape.joint = !req.grey;
  shape.trimmed = req.params.trimmed;
  shape.na_rm = req.params.na_rm;
  shape.alpha = req.alpha != nullptr;
  shape.literal = plan.kernel == Kernel::literal;
  shape.threads = plan.threads;
  return shape;
}

// A count of the storage plan, once fits() has passed: exact in size_t.
std::size_t count_of(double n) { return static_cast<std::size_t>(n); }

// Lays out the grey kernels' scratch as the storage plan says (written in
// full before it is read: no need to zero it): the trimmed window and its
// ints (mask, then index array; the mask alone for a window that na_rm
// thins), the finite values' positions and mask, and the fast searches'
// scratch, which each worker carves on its first span.
void allocate_grey(const ScratchPlan& sp, const Plan& plan, Storage* st) {
  const std::size_t threads = st->workers.size(), cells = plan.cells;
  const std::size_t window = count_of(sp.window), ints = count_of(sp.ints);
  const std::size_t finite = count_of(sp.finite), fast = count_of(sp.fast);
  st->windows.resize(window * threads);
  st->ints.resize(ints * threads);
  st->finite.resize(finite * threads);
  st->fast.resize(fast * threads);
  for (std::size_t w = 0; w < threads; ++w) {
    Worker& wk = st->workers[w];
    if (ints) wk.mask = st->ints.data() + w * ints;
    if (window) {
      wk.window = st->windows.data() + w * window;
      wk.idx = wk.mask + cells;
    }
    if (sp.sorted) wk.sorted[0].reset(new SlidingSort(plan.geo.side_rows, plan.geo.side_cols));
    if (finite) {
      wk.pos = st->finite.data() + w * finite;
      wk.sub = wk.pos + cells;
    }
    if (fast) {
      wk.fast_storage = st->fast.data() + w * fast;
      wk.fast_cells = cells;
    }
  }
}

// Lays out the colour kernels' scratch as the storage plan says, zeroed:
// the gathered window in whole blocks of four cells, and the trimmed fit's
// ints (mask, index array, kept marks) and sorted windows.
void allocate_colour(const ScratchPlan& sp, int channels, const Plan& plan, Storage* st) {
  const std::size_t cells = plan.cells, ch = static_cast<std::size_t>(channels);
  const std::size_t threads = st->workers.size(), cap = count_of(sp.cap);
  const std::size_t fast = count_of(sp.fast), ints = count_of(sp.ints);
  // The gather's spatial factors, only now that the window is known to fit:
  // a side of 2 radius + 1 factors each, which for the window of a call
  // refused for its size could alone be more than the memory there is.
  joint::Tables& t = st->joint_tables;
  if (fast) {
    kernel::spatial_factors(plan.geo.radius_rows, plan.geo.bandwidth_rows, &t.rows);
    kernel::spatial_factors(plan.geo.radius_cols, plan.geo.bandwidth_cols, &t.cols);
  }
  st->fast.assign(fast * threads, 0.0);
  st->ints.assign(ints * threads, 0);
  for (std::size_t w = 0; w < threads; ++w) {
    joint::Gathered& s = st->workers[w].gathered;
    s.cap = cap;
    if (fast) {
      double* base = st->fast.data() + w * fast;
      s.x = base;
      s.d = base + ch * cap;
      s.z = base + 2 * ch * cap;
      s.a = base + 3 * ch * cap;
      s.b = s.a + cap;
      s.e = s.b + cap;
    }
    if (ints) {
      int* base = st->ints.data() + w * ints;
      s.mask = base;
      s.idx = base + cells;
      s.keep = base + 2 * cells;
    }
    for (int a = 0; a < sp.sorted; ++a)
      st->workers[w].sorted[a].reset(
          new SlidingSort(plan.geo.side_rows, plan.geo.side_cols, channels));
  }
}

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

// What the grey tables need from the padded rows: the whole image's range
// for the vectorised kernel (decided for the whole image, so that no result
// depends on where it is cut into strips), and value ids where the exact
// search's exps run one at a time (they only save work: without them the
// search is the same).
// `known`: tables of the same rows whose range is found already (a call
// with settings per pixel finds it once), or null.
void finish_grey_tables(const Request& req, const Plan& plan, const PaddedImage& padded,
                        kernel::CallTables* tables, const kernel::CallTables* known = nullptr) {
  const Strip& strip = req.strip;
  const SmoothParams& params = req.params;
  if (plan.kernel == Kernel::vector) {
    if (known)
      kernel::set_range(known->finite, known->lo, known->hi, tables);
    else if (params.range_given)
      kernel::set_range(params.range_finite, params.range_lo, params.range_hi, tables);
    else if (strip.r0 == 0 && strip.r1 == strip.nrow)
      kernel::check_range(req.rows, static_cast<std::size_t>(strip.nrow) * strip.ncol,
                          plan.threads, tables);
    else
      kernel::set_range(false, 0, 0, tables);
  }
  if (plan.kernel == Kernel::exact && req.knobs.value_ids &&
      (req.knobs.value_ids_always || tables->passes->exps == kernel::exps_scalar)) {
    try {
      kernel::key_values(padded, plan.threads, tables);
    } catch (const std::bad_alloc&) {
      tables->ids.clear();
      tables->values.clear();
    }
  }
}

// The one padded picture of the strip, with the marks of the cells that
// take part; for the grey kernels also the counts of the holes and the
// tables that read the padded rows. Throws std::bad_alloc.
void pad(const Request& req, const Plan& plan, Storage* st) {
  RowBlock block{req.rows,     plan.first,         plan.last - plan.first, req.strip.layout,
                 req.channels, req.alpha, req.params.na_rm};
  st->padded = pad_rows(block, req.strip.nrow, req.strip.ncol, req.strip.r0, req.strip.r1,
                        plan.geo.radius_rows, plan.geo.radius_cols, plan.threads);
  if (!req.grey || plan.levels) return;
  count_holes(st->padded, &st->holes);
  finish_grey_tables(req, plan, st->padded, &st->grey);
}

// The rows a call reads and writes: output row j's pixel (j, k) is input
// cell (j + r0 - first, k) of the strip's rows and result cell (j, k), in
// the strip's layout.
Call make_call(const Request& req, const Plan& plan, Storage& st,
               const kernel::CallTables& grey, const joint::Tables& joint_tables) {
  const std::size_t in_rows = static_cast<std::size_t>(plan.last - plan.first);
  const std::size_t out_rows = static_cast<std::size_t>(plan.height);
  const std::size_t cols = req.strip.ncol > 0 ? static_cast<std::size_t>(req.strip.ncol) : 0;
  const bool by_row = req.strip.layout == Layout::row_major;
  const Planes planes{req.rows,          req.alpha,         by_row ? cols : 1,
                      by_row ? 1 : in_rows, in_rows * cols, req.result,
                      by_row ? cols : 1, by_row ? 1 : out_rows, out_rows * cols};
  const Geometry& geo = plan.geo;
  // all_safe: every pixel is finite, so na_rm changes nothing there.
  const bool fours = req.grey && plan.kernel == Kernel::vector && !req.params.trimmed &&
                     grey.all_safe && geo.side_rows <= max_side_fours &&
                     geo.side_cols <= max_side_fours;
  return Call{planes,      req.strip.r0 - plan.first,
              req.channels, &plan.geo,
              &st.padded,  &req.params,
              plan.kernel, req.grey,
              fours,       plan.t,
              &grey,       &joint_tables,
              st.holes.counts.empty() ? nullptr : &st.holes,
              &st.workers};
}

Call make_call(const Request& req, const Plan& plan, Storage& st) {
  return make_call(req, plan, st, st.grey, st.joint_tables);
}

// Each setting of a call with settings per pixel, planned and tabled as a
// call of that setting alone (the same steps on the same padded rows), and
// its call; `factors`: the colour kernels gather with spatial factors.
// Throws std::bad_alloc.
void plan_settings(const Request& req, const Plan& plan, bool factors, Storage* st) {
  const std::size_t n = static_cast<std::size_t>(req.params.map_count);
  st->settings.resize(n);
  st->calls.reserve(n);
  // The range of the rows, once, for every setting the vectorised kernel
  // searches: the whole call's when it found it.
  const kernel::CallTables* known = plan.kernel == Kernel::vector ? &st->grey : nullptr;
  for (std::size_t s = 0; s < n; ++s) {
    Storage::Setting& set = st->settings[s];
    set.params = setting_params(req.params, static_cast<int>(s));
    set.plan = plan;
    call_geometry(req.strip.nrow, req.strip.ncol, set.params, &set.plan.geo);
    const Geometry& geo = set.plan.geo;
    const Request one{req.rows,  req.strip, set.params, req.channels, req.alpha,
                      req.grey,  req.knobs, req.result, req.hooks};
    literal_constants(set.params, geo, &set.joint_tables);
    if (req.grey) {
      set.plan.kernel = plan.pixels ? grey_kernel(req.knobs.kernel, set.params, set.plan, &set.grey)
                                    : Kernel::literal;
      if (plan.pixels && !geo.empty()) {
        finish_grey_tables(one, set.plan, st->padded, &set.grey, known);
        if (!known && set.plan.kernel == Kernel::vector) known = &set.grey;
      }
    } else {
      set.plan.kernel = colour_kernel(one, set.plan, &set.joint_tables);
      if (factors) {
        kernel::spatial_factors(geo.radius_rows, geo.bandwidth_rows, &set.joint_tables.rows);
        kernel::spatial_factors(geo.radius_cols, geo.bandwidth_cols, &set.joint_tables.cols);
      }
    }
    st->calls.push_back(make_call(one, set.plan, *st, set.grey, set.joint_tables));
  }
}

// The workers' totals. The grey literal search counts nothing, the colour
// one its steps alone.
void count(const Request& req, const Plan& plan, const Storage& st, Counters* counters) {
  long long steps = 0, evaluated = 0;
  for (const Worker& w : st.workers) {
    steps += w.steps;
    evaluated += w.cells;
  }
  const bool literal = plan.kernel == Kernel::literal;
  counters->steps = literal && req.grey ? 0 : static_cast<double>(steps);
  counters->cells = literal ? 0 : static_cast<double>(evaluated);
  counters->kernel = plan.kernel;
  const bool avx2_passes = st.grey.passes == kernel::exact_passes_avx2();
  if (req.grey)
    counters->simd =
        plan.kernel == Kernel::vector || (plan.kernel == Kernel::exact && avx2_passes);
  else
    counters->simd = !literal && st.joint_tables.sums != joint::sums_scalar(req.channels);
}

// Plans, checks and lays out the storage, pads and runs the rows; out keeps
// the bytes planned should an allocation throw std::bad_alloc.
void run(const Request& req, const Plan& plan, Storage* st, Outcome* out) {
  bool factors = false;
  if (plan.pixels && !plan.geo.empty()) {
    const ScratchShape shape = shape_of(req, plan);
    const ScratchPlan sp = scratch_plan(shape, plan.geo.radius_rows, plan.geo.radius_cols);
    const double available = req.knobs.memory >= 0 ? req.knobs.memory : memory_available();
    if (!fits(sp, shape, plan.geo, available, out)) return;
    // The level-stack engine lays out its own scratch.
    if (!plan.levels && req.grey)
      allocate_grey(sp, plan, st);
    else if (!plan.levels)
      allocate_colour(sp, req.channels, plan, st);
    pad(req, plan, st);
    factors = count_of(sp.fast) != 0;
  }
  if (req.params.map_index) plan_settings(req, plan, factors, st);
  StripHooks shifted;
  if (plan.levels) {
    const Call call = make_call(req, plan, *st);
    const levels::Job job{&st->padded, &plan.geo, &req.params, &st->joint_tables,
                          req.result, call.planes.out_row, call.planes.out_col,
                          plan.height, req.strip.ncol, req.strip.r0, plan.threads,
                          strip_hooks(req.hooks, req.strip, &shifted)};
    out->status = levels::run(job);
    if (out->status == Status::ok) out->bytes = 0;
    return;
  }
  Call call = make_call(req, plan, *st);
  if (req.params.map_index) {
    call.map = st->calls.data();
    call.index = req.params.map_index;
  }
  if (!run_rows(plan.height, req.strip.ncol, plan.threads,
                strip_hooks(req.hooks, req.strip, &shifted),
                driver::span_for(req.grey, req.channels), const_cast<Call*>(&call))) {
    out->status = Status::stopped;
    return;
  }
  out->bytes = 0;
  if (req.knobs.counters) count(req, plan, *st, req.knobs.counters);
}

Outcome smooth_call(const Request& req) noexcept {
  Outcome out;
  Plan plan;
  out.status = validate(req, &plan);
  if (out.status != Status::ok) return out;
  try {
    Storage st;
    plan_call(req, &plan, &st);
    run(req, plan, &st, &out);
  } catch (...) {
    // Only allocations throw in here (std::bad_alloc, or std::system_error
    // for a thread that could not start).
    out.status = Status::no_memory;
  }
  return out;
}

}  // namespace

int trimmed_count(int n, double trim) {
  if (!(trim > 0) || n <= 0) return 0;
  const double t = std::floor(static_cast<double>(n) * trim);
  if (t >= static_cast<double>(n)) return n;
  return static_cast<int>(t);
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

Strip whole_picture(int nrow, int ncol) {
  Strip s;
  s.nrow = nrow;
  s.ncol = ncol;
  s.r1 = nrow > 0 ? nrow : 0;
  return s;
}

Outcome smooth_strip(const double* rows, const Strip& strip, const SmoothParams& params,
                     const JointParams* colour, double* result, const Hooks& hooks,
                     const Knobs& knobs) noexcept {
  const Request req{rows,   strip,  params, colour ? colour->channels : 1,
                    colour ? colour->alpha : nullptr, colour == nullptr,
                    knobs,  result, hooks};
  return smooth_call(req);
}

Outcome smooth(const double* image, int nrow, int ncol, const SmoothParams& params,
               const JointParams* colour, double* result, const Hooks& hooks,
               const Knobs& knobs) noexcept {
  return smooth_strip(image, whole_picture(nrow, ncol), params, colour, result, hooks, knobs);
}

}  // namespace zavok
