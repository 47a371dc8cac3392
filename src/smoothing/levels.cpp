// The level-stack engine's driver: tiles of output pixels over the
// package's threads, each tile's level planes, filtered, then its pixels'
// climbs. See levels.h.
#include "round-as-written.h"

#include "smoothing/levels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "smoothing/levels-climb.h"
#include "smoothing/levels-planes.h"
#include "smoothing/scheduler.h"

namespace zavok {
namespace levels {

namespace {

// Output pixels of a tile, before it is split for its memory.
constexpr int tile_rows = 128;
constexpr int tile_cols = 128;
// Bytes of planes the tiles of all threads may hold together, and one tile
// at least; a tile needing more is halved, down to min_tile pixels a side.
constexpr double tiles_budget = 48.0 * (1 << 20);
constexpr double tile_budget = 8.0 * (1 << 20);
constexpr int min_tile = 1;
// Level ranges up to this many levels are marked in a map; wider ones are
// sorted.
constexpr long long mapped_levels = 1 << 16;
// How many levels a cell enters on either side of its centre level.
const int reach = static_cast<int>(std::ceil(level_reach / level_spacing));

// The levels of a tile, sorted, with the slot of each.
struct LevelSet {
  std::vector<long long> levels;
  std::vector<int> slot_of;  // level - base -> slot or -1 (mapped ranges)
  std::vector<unsigned char> marks;
  long long base = 0;
  bool mapped = false;

  int slot(long long i) const {
    if (mapped) {
      const long long d = i - base;
      if (d < 0 || d >= static_cast<long long>(slot_of.size())) return -1;
      return slot_of[static_cast<std::size_t>(d)];
    }
    const auto it = std::lower_bound(levels.begin(), levels.end(), i);
    if (it == levels.end() || *it != i) return -1;
    return static_cast<int>(it - levels.begin());
  }
};

// What one worker owns.
struct Scratch {
  std::vector<double> xs;  // the region's scaled values, NaN where none
  std::vector<long long> centres;
  LevelSet set;
  // [slot][region column][4]: w, m, q and a lane of zeros, all zero
  // between rows.
  std::vector<double> raw;
  std::vector<int> lo, hi;  // each slot's written columns in the current row
  std::vector<unsigned char> used;       // [slot][region row]
  std::vector<unsigned char> slot_used;  // [slot]
  std::vector<int> first_col, last_col;  // [slot]: its columns that can be other than 0
  std::vector<float> H, F;  // [slot][row][column][3]: w, m, q
  std::vector<double> hrow;
  PassScratch pass;
};

struct Engine {
  const Job* job;
  AxisFilter along_cols;  // the first pass, along each row
  AxisFilter along_rows;  // the second, along each column
  // Cells taking part whose value the planes cannot take, counted over
  // every rectangle [0, i) x [0, v) of the padded rows; empty when none.
  std::vector<std::uint32_t> special;
  std::size_t stride = 0;
  std::vector<Scratch> scratch;
  int tiles_down = 0, tiles_across = 0;
  double budget = tile_budget;  // of one tile
  // A row hook said stop before output row stop_row.
  std::atomic<bool> hook_stop{false};
  int stop_row = 0;
};

bool takes_part(const PaddedImage& p, std::size_t cell) {
  return p.opaque.empty() || p.opaque[cell] != 0;
}

// x / sigma where the planes take x, NaN otherwise.
double scaled(double x, double sigma) {
  const double xs = x / sigma;
  return std::isfinite(xs) && std::fabs(xs) <= max_scaled_value ? xs : NAN;
}

void count_special(Engine* e) {
  const PaddedImage& p = *e->job->padded;
  const double sigma = e->job->params->sigma;
  bool any = false;
  for (std::size_t c = 0; c < p.cells.size() && !any; ++c)
    any = takes_part(p, c) && std::isnan(scaled(p.cells[c], sigma));
  if (!any) return;
  e->stride = p.cols + 1;
  e->special.assign((p.rows + 1) * e->stride, 0);
  std::uint32_t* c = e->special.data();
  for (std::size_t i = 0; i < p.rows; ++i) {
    std::uint32_t run = 0;
    for (std::size_t v = 0; v < p.cols; ++v) {
      const std::size_t cell = i * p.cols + v;
      run += takes_part(p, cell) && std::isnan(scaled(p.cells[cell], sigma)) ? 1u : 0u;
      c[(i + 1) * e->stride + v + 1] = c[i * e->stride + v + 1] + run;
    }
  }
}

bool window_special(const Engine& e, int j, int k) {
  if (e.special.empty()) return false;
  const Geometry& g = *e.job->geo;
  const std::size_t i0 = static_cast<std::size_t>(j), v0 = static_cast<std::size_t>(k);
  const std::size_t i1 = i0 + static_cast<std::size_t>(g.side_rows);
  const std::size_t v1 = v0 + static_cast<std::size_t>(g.side_cols);
  const std::uint32_t* c = e.special.data();
  const std::size_t s = e.stride;
  return c[i1 * s + v1] - c[i0 * s + v1] - c[i1 * s + v0] + c[i0 * s + v0] != 0;
}

// The region's scaled values into w->xs; false when no cell has one.
bool read_region(const Engine& e, int o0, int rows_in, int c0, int cols_in, Scratch* w,
                 double* lo, double* hi) {
  const PaddedImage& p = *e.job->padded;
  const double sigma = e.job->params->sigma;
  w->xs.resize(static_cast<std::size_t>(rows_in) * cols_in);
  double mn = HUGE_VAL, mx = -HUGE_VAL;
  for (int i = 0; i < rows_in; ++i) {
    const std::size_t row = p.offset(o0, c0, i);
    double* dst = w->xs.data() + static_cast<std::size_t>(i) * cols_in;
    for (int v = 0; v < cols_in; ++v) {
      const double xs = takes_part(p, row + v) ? scaled(p.cells[row + v], sigma) : NAN;
      dst[v] = xs;
      if (xs < mn) mn = xs;
      if (xs > mx) mx = xs;
    }
  }
  *lo = mn;
  *hi = mx;
  return mn <= mx;
}

long long centre_of(double xs) { return static_cast<long long>(std::floor(xs / level_spacing)); }

// The levels any cell of the region enters (a superset: every level within
// reach of a cell's centre level), in a map when the range is narrow.
void find_levels(double lo, double hi, Scratch* w) {
  LevelSet& s = w->set;
  s.levels.clear();
  const long long first = centre_of(lo) - reach, last = centre_of(hi) + reach;
  s.mapped = last - first + 1 <= mapped_levels;
  if (s.mapped) {
    const std::size_t n = static_cast<std::size_t>(last - first + 1);
    s.base = first;
    s.marks.assign(n, 0);
    for (double xs : w->xs)
      if (!std::isnan(xs)) s.marks[static_cast<std::size_t>(centre_of(xs) - first)] = 1;
    s.slot_of.assign(n, -1);
    // A level is in when a marked centre lies within reach of it.
    long long near = -1;  // the last marked centre at or before i + reach
    for (long long i = 0; i < static_cast<long long>(n); ++i) {
      const long long ahead = i + reach;
      for (long long a = std::max<long long>(near + 1, i - reach); a <= ahead && a < static_cast<long long>(n); ++a)
        if (s.marks[static_cast<std::size_t>(a)]) near = a;
      if (near >= 0 && near >= i - reach) {
        s.slot_of[static_cast<std::size_t>(i)] = static_cast<int>(s.levels.size());
        s.levels.push_back(first + i);
      }
    }
    return;
  }
  w->centres.clear();
  for (double xs : w->xs)
    if (!std::isnan(xs)) w->centres.push_back(centre_of(xs));
  std::sort(w->centres.begin(), w->centres.end());
  w->centres.erase(std::unique(w->centres.begin(), w->centres.end()), w->centres.end());
  for (long long c : w->centres)
    for (long long i = std::max(c - reach, s.levels.empty() ? c - reach : s.levels.back() + 1);
         i <= c + reach; ++i)
      s.levels.push_back(i);
}

// The first pass over every row of the region: each cell's plane values
// added into its levels' rows, each level row that got any filtered into H.
void row_pass(const Engine& e, int rows_in, int c0, int cols_in, int tw, Scratch* w) {
  const std::size_t slots = w->set.levels.size();
  const std::size_t ci = static_cast<std::size_t>(cols_in), t = static_cast<std::size_t>(tw);
  const std::size_t ri = static_cast<std::size_t>(rows_in);
  if (w->raw.size() < slots * 4 * ci) w->raw.assign(slots * 4 * ci, 0);
  w->lo.assign(slots, cols_in);
  w->hi.assign(slots, -1);
  w->used.assign(slots * ri, 0);
  w->slot_used.assign(slots, 0);
  w->first_col.assign(slots, tw);
  w->last_col.assign(slots, -1);
  w->H.resize(slots * ri * 3 * t);
  w->hrow.resize(4 * t);
  const int span = 2 * e.along_cols.radius;
  double v3[3][32];
  for (int i = 0; i < rows_in; ++i) {
    const double* xs = w->xs.data() + static_cast<std::size_t>(i) * ci;
    for (int v = 0; v < cols_in; ++v) {
      if (std::isnan(xs[v])) continue;
      long long first, last;
      levels_of(xs[v], &first, &last);
      const int count = static_cast<int>(last - first + 1);
      if (count <= 0) continue;
      const int s0 = w->set.slot(first);
      plane_values(xs[v], first, count, v3[0], v3[1], v3[2]);
      for (int a = 0; a < count; ++a) {
        const std::size_t s = static_cast<std::size_t>(s0 + a);
        double* r = w->raw.data() + (s * ci + static_cast<std::size_t>(v)) * 4;
        r[0] = v3[0][a];
        r[1] = v3[1][a];
        r[2] = v3[2][a];
        w->lo[s] = std::min(w->lo[s], v);
        w->hi[s] = v;
      }
    }
    for (std::size_t s = 0; s < slots; ++s) {
      if (w->hi[s] < 0) continue;
      w->used[s * ri + static_cast<std::size_t>(i)] = 1;
      w->slot_used[s] = 1;
      // Only outputs whose window reaches a written column can be other
      // than 0, and each is what the whole row's pass gives it.
      const int o_lo = std::max(0, w->lo[s] - span), o_hi = std::min(tw - 1, w->hi[s]);
      double* r = w->raw.data() + s * ci * 4;
      float* dst = w->H.data() + (s * ri + static_cast<std::size_t>(i)) * 3 * t;
      std::fill(dst, dst + 3 * t, 0.0f);
      w->first_col[s] = std::min(w->first_col[s], o_lo);
      w->last_col[s] = std::max(w->last_col[s], o_hi);
      if (o_lo <= o_hi) {
        filter_row(e.along_cols, r + 4 * static_cast<std::size_t>(o_lo), o_hi - o_lo + 1,
                   c0 + o_lo, w->hrow.data(), &w->pass);
        for (int o = o_lo; o <= o_hi; ++o)
          for (int p = 0; p < 3; ++p)
            dst[3 * o + p] = static_cast<float>(w->hrow[4 * static_cast<std::size_t>(o - o_lo) + p]);
      }
      std::fill(r + 4 * static_cast<std::size_t>(w->lo[s]),
                r + 4 * (static_cast<std::size_t>(w->hi[s]) + 1), 0.0);
      w->lo[s] = cols_in;
      w->hi[s] = -1;
    }
  }
}

// The second pass of every level that any row had.
void column_pass(const Engine& e, int o0, int rows_in, int th, int tw, Scratch* w) {
  const std::size_t slots = w->set.levels.size();
  const std::size_t ri = static_cast<std::size_t>(rows_in);
  const std::size_t cells_in = ri * static_cast<std::size_t>(tw) * 3;
  const std::size_t cells_out = static_cast<std::size_t>(th) * static_cast<std::size_t>(tw) * 3;
  w->F.resize(slots * cells_out);
  for (std::size_t s = 0; s < slots; ++s) {
    const int lo = w->first_col[s], hi = w->last_col[s];
    if (!w->slot_used[s] || lo > hi) continue;
    // Columns outside lo .. hi are 0 in every row, and so in the result.
    const std::size_t skip = 3 * static_cast<std::size_t>(lo);
    filter_columns(e.along_rows, w->H.data() + s * cells_in + skip, w->used.data() + s * ri,
                   rows_in, 3 * (hi - lo + 1), 3 * static_cast<std::size_t>(tw),
                   static_cast<long long>(e.job->r0) + o0, w->F.data() + s * cells_out + skip,
                   &w->pass);
  }
}

// Pixel (j, k)'s search, from the tile's planes at (a, b) of th x tw.
double pixel(const Engine& e, const Scratch& w, int j, int k, int a, int b, int tw, int th,
             Watch* watch) {
  const Job& job = *e.job;
  const Geometry& geo = *job.geo;
  const PaddedImage& p = *job.padded;
  const std::size_t cell = p.offset(j + geo.radius_rows, k + geo.radius_cols, 0);
  const double y0 = p.cells[cell];
  if (!takes_part(p, cell)) return y0;
  double y;
  if (window_special(e, j, k)) {
    joint::search_literal<1>(p, *job.literal, j, k, &y0, false, &y, watch, nullptr);
  } else {
    const std::size_t at = (static_cast<std::size_t>(a) * tw + static_cast<std::size_t>(b)) * 3;
    const std::size_t plane = static_cast<std::size_t>(th) * tw * 3;
    auto fetch = [&](long long i, Sample* out) {
      const int s = w.set.slot(i);
      if (s < 0) return;
      const std::size_t u = static_cast<std::size_t>(s);
      if (!w.slot_used[u] || b < w.first_col[u] || b > w.last_col[u]) return;
      const float* f = w.F.data() + static_cast<std::size_t>(s) * plane + at;
      out->w = f[0];
      out->m = f[1];
      out->q = f[2];
    };
    int steps = 0;
    y = climb(y0, job.params->sigma, job.params->tol, fetch, &steps);
  }
  if (job.params->clamp) joint::clamp_to_window<1>(p, geo.side_rows, geo.side_cols, j, k, nullptr, &y);
  return y;
}

// Output rows o0 .. o1 - 1, columns c0 .. c1 - 1: halved while its planes
// would take more than the budget.
void tile(Engine& e, int o0, int o1, int c0, int c1, Scratch* w, Watch* watch) {
  const Geometry& geo = *e.job->geo;
  const int th = o1 - o0, tw = c1 - c0;
  const int rows_in = th + 2 * geo.radius_rows, cols_in = tw + 2 * geo.radius_cols;
  double lo, hi;
  const bool any = read_region(e, o0, rows_in, c0, cols_in, w, &lo, &hi);
  w->set.levels.clear();
  w->set.mapped = false;
  if (any) find_levels(lo, hi, w);
  const double slots = static_cast<double>(w->set.levels.size());
  const double bytes = slots * (12.0 * rows_in * tw + 12.0 * th * tw + 32.0 * cols_in);
  if (bytes > e.budget && (th > min_tile || tw > min_tile)) {
    if (th >= tw) {
      tile(e, o0, o0 + th / 2, c0, c1, w, watch);
      tile(e, o0 + th / 2, o1, c0, c1, w, watch);
    } else {
      tile(e, o0, o1, c0, c0 + tw / 2, w, watch);
      tile(e, o0, o1, c0 + tw / 2, c1, w, watch);
    }
    return;
  }
  w->slot_used.assign(w->set.levels.size(), 0);
  if (any) {
    row_pass(e, rows_in, c0, cols_in, tw, w);
    column_pass(e, o0, rows_in, th, tw, w);
  }
  const Job& job = *e.job;
  const int stop = e.hook_stop.load(std::memory_order_relaxed) ? e.stop_row : o1;
  for (int j = o0; j < std::min(o1, stop); ++j) {
    for (int k = c0; k < c1; ++k) {
      const double y = pixel(e, *w, j, k, j - o0, k - c0, tw, th, watch);
      job.out[static_cast<std::size_t>(j) * job.out_row + static_cast<std::size_t>(k) * job.out_col] = y;
    }
    if (!watch->going(static_cast<double>(tw) * 64)) return;
  }
}

// The row loop's span: tiles k0 .. k1 - 1 of tile row j.
void span(void* work, int worker, int j, int k0, int k1, Watch* watch) {
  Engine& e = *static_cast<Engine*>(work);
  const Job& job = *e.job;
  const int o0 = j * tile_rows, o1 = std::min(job.height, o0 + tile_rows);
  if (job.hooks.row && k0 == 0) {
    // One thread: the rows' hooks before any of their pixels.
    for (int r = o0; r < o1; ++r)
      if (!job.hooks.row(job.hooks.context, r + 1, job.height)) {
        e.stop_row = r;
        e.hook_stop.store(true, std::memory_order_relaxed);
        break;
      }
  }
  Scratch* w = &e.scratch[static_cast<std::size_t>(worker)];
  for (int t = k0; t < k1; ++t) {
    const int c0 = t * tile_cols, c1 = std::min(job.ncol, c0 + tile_cols);
    if (!(e.hook_stop.load(std::memory_order_relaxed) && e.stop_row <= o0))
      tile(e, o0, o1, c0, c1, w, watch);
    if (watch->stopped() || !watch->done(worker, 1, static_cast<double>(o1 - o0) * (c1 - c0)))
      return;
  }
}

// The host's poll told pixels of the strip, not tiles.
struct PollContext {
  Hooks outer;
  double pixels;
};

bool poll_tiles(void* context, const Progress& progress) {
  const PollContext* c = static_cast<const PollContext*>(context);
  Progress p = progress;
  p.done = progress.total > 0 ? progress.done / progress.total * c->pixels : 0;
  p.total = c->pixels;
  return c->outer.poll(c->outer.context, p);
}

}  // namespace

bool applies(const SmoothParams& params, const Geometry& geo) {
  const double s = params.sigma;
  return !geo.empty() && std::isfinite(s) && s > 0 && geo.bandwidth_rows > 0 &&
         geo.bandwidth_cols > 0 && !std::isnan(geo.bandwidth_rows) &&
         !std::isnan(geo.bandwidth_cols);
}

Status run(const Job& job) noexcept {
  try {
    Engine e;
    e.job = &job;
    e.along_cols = make_axis_filter(job.geo->radius_cols, job.geo->bandwidth_cols, 1.0);
    e.along_rows =
        make_axis_filter(job.geo->radius_rows, job.geo->bandwidth_rows, output_bound(e.along_cols));
    tabulate(&e.along_cols, 0, job.padded->cols);
    tabulate(&e.along_rows, job.r0, job.padded->rows);
    count_special(&e);
    e.tiles_down = (job.height + tile_rows - 1) / tile_rows;
    e.tiles_across = (job.ncol + tile_cols - 1) / tile_cols;
    const int threads = thread_count(job.threads, e.tiles_down, e.tiles_across);
    e.scratch.resize(static_cast<std::size_t>(threads));
    e.budget = std::max(tile_budget, tiles_budget / threads);
    PollContext pc{job.hooks, static_cast<double>(job.height) * job.ncol};
    Hooks hooks;
    hooks.poll = job.hooks.poll ? poll_tiles : nullptr;
    hooks.context = &pc;
    if (!run_rows(e.tiles_down, e.tiles_across, threads, hooks, span, &e) ||
        e.hook_stop.load())
      return Status::stopped;
    return Status::ok;
  } catch (...) {
    return Status::no_memory;
  }
}

}  // namespace levels
}  // namespace zavok
