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
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "smoothing/levels-climb.h"
#include "smoothing/levels-lanes.h"
#include "smoothing/levels-planes.h"
#include "smoothing/scheduler.h"

namespace zavok {
namespace levels {

namespace {

// Output pixels of a tile, before it is split for its memory: tall, so that
// the halo rows of the first pass cost little.
constexpr int tile_rows = 256;
constexpr int tile_cols = 128;
// Bytes of planes the tiles of all threads may hold together, and one tile
// at least; a tile needing more is narrowed, down to min_tile pixels.
constexpr double tiles_budget = 48.0 * (1 << 20);
constexpr double tile_budget = 8.0 * (1 << 20);
constexpr int min_tile = 1;
// Output rows a band of the planes holds at least.
constexpr int min_band = 8;
// And at most, so that the ring stays in the caches between the first pass
// and the climbs.
constexpr int max_band = 32;
// A window whose values span more levels than this takes the literal
// search: its planes would cost more than its cells.
constexpr long long max_window_levels = 4096;

// What one worker owns.
struct Scratch {
  std::vector<double> xs;          // the region's scaled values, NaN where none
  std::vector<double> rmin, rmax;  // [region row][tile column]: its row window's extremes
  std::vector<double> cmin, cmax;  // one tile column's window extremes
  // [tile pixel]: the levels its window reaches; phi < plo: literal. Unused
  // when uniform: every pixel takes the tile's levels.
  std::vector<long long> plo, phi;
  bool uniform = false;
  std::vector<int> queue;
  // The first pass's sums, [tile column][ring row][planes x slots] and a few
  // floats past the end that the last levels' loads read.
  std::vector<float, UninitAllocator<float>> H;
  // [ring row][tile column]: the floats of H not known to be zero.
  std::vector<std::uint32_t> written;
  RowScratch row;
};

struct Engine {
  const Job* job;
  AxisFilter along_cols;        // the first pass, along each row
  std::vector<float> row_taps;  // the second, down each column: 2 rr + 1 factors
  const LaneKernels* lanes = nullptr;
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

// The region's scaled values into w->xs.
void read_region(const Engine& e, int o0, int rows_in, int c0, int cols_in, Scratch* w) {
  const PaddedImage& p = *e.job->padded;
  const double sigma = e.job->params->sigma;
  w->xs.resize(static_cast<std::size_t>(rows_in) * cols_in);
  for (int i = 0; i < rows_in; ++i) {
    const std::size_t row = p.offset(o0, c0, i);
    double* dst = w->xs.data() + static_cast<std::size_t>(i) * cols_in;
    for (int v = 0; v < cols_in; ++v)
      dst[v] = takes_part(p, row + v) ? scaled(p.cells[row + v], sigma) : NAN;
  }
}

// out[o * ostride] = the least (greatest: the largest) of in[(o + m) *
// stride], m = 0 .. w - 1, leaving NaN out, for o < n; an infinity of the
// other sign where all are NaN.
template <bool greatest>
void slide(const double* in, std::size_t stride, int n, int w, double* out, std::vector<int>* queue) {
  queue->resize(static_cast<std::size_t>(n) + static_cast<std::size_t>(w));
  int* q = queue->data();
  int h = 0, t = 0;
  auto push = [&](int v) {
    const double x = in[static_cast<std::size_t>(v) * stride];
    if (std::isnan(x)) return;
    while (t > h && (greatest ? x >= in[static_cast<std::size_t>(q[t - 1]) * stride]
                              : x <= in[static_cast<std::size_t>(q[t - 1]) * stride]))
      --t;
    q[t++] = v;
  };
  for (int v = 0; v + 1 < w; ++v) push(v);
  for (int o = 0; o < n; ++o) {
    push(o + w - 1);
    while (h < t && q[h] < o) ++h;
    out[o] = h < t ? in[static_cast<std::size_t>(q[h]) * stride] : (greatest ? -HUGE_VAL : HUGE_VAL);
  }
}

// Each tile pixel's levels, from the least and the largest value of its
// window, or its mark for the literal search; false when no pixel takes
// the levels, else *lo .. *hi covers those of every pixel that does.
bool pixel_levels(const Engine& e, int o0, int th, int c0, int tw, Scratch* w, long long* lo,
                  long long* hi) {
  const Geometry& geo = *e.job->geo;
  const int rows_in = th + 2 * geo.radius_rows, cols_in = tw + 2 * geo.radius_cols;
  const std::size_t t = static_cast<std::size_t>(tw);
  // When the whole region spans few enough levels, so does every window:
  // each pixel then reads the region's levels, which outside its own
  // window's hold exact zeros, as a level outside the tile's does.
  double mn = HUGE_VAL, mx = -HUGE_VAL;
  for (double x : w->xs)
    if (!std::isnan(x)) {
      mn = std::min(mn, x);
      mx = std::max(mx, x);
    }
  // No cell the planes take: every pixel reads the tile's levels, none, and
  // so takes the literal search (plo and phi would be another tile's).
  w->uniform = true;
  if (!(mn <= mx)) return false;
  w->uniform = false;
  long long first, last, unused;
  levels_of(mn, &first, &unused);
  levels_of(mx, &unused, &last);
  if (last - first + 1 <= max_window_levels) {
    w->uniform = true;
    *lo = first;
    *hi = last;
    return true;
  }
  w->rmin.resize(static_cast<std::size_t>(rows_in) * t);
  w->rmax.resize(w->rmin.size());
  for (int i = 0; i < rows_in; ++i) {
    const double* x = w->xs.data() + static_cast<std::size_t>(i) * cols_in;
    slide<false>(x, 1, tw, geo.side_cols, w->rmin.data() + i * t, &w->queue);
    slide<true>(x, 1, tw, geo.side_cols, w->rmax.data() + i * t, &w->queue);
  }
  w->cmin.resize(static_cast<std::size_t>(th));
  w->cmax.resize(w->cmin.size());
  w->plo.resize(static_cast<std::size_t>(th) * t);
  w->phi.resize(w->plo.size());
  bool any = false;
  for (int b = 0; b < tw; ++b) {
    slide<false>(w->rmin.data() + b, t, th, geo.side_rows, w->cmin.data(), &w->queue);
    slide<true>(w->rmax.data() + b, t, th, geo.side_rows, w->cmax.data(), &w->queue);
    for (int a = 0; a < th; ++a) {
      const std::size_t at = static_cast<std::size_t>(a) * t + static_cast<std::size_t>(b);
      const double mn = w->cmin[static_cast<std::size_t>(a)], mx = w->cmax[static_cast<std::size_t>(a)];
      long long first = 1, last = 0, unused;
      if (mn <= mx && !window_special(e, o0 + a, c0 + b)) {
        levels_of(mn, &first, &unused);
        levels_of(mx, &unused, &last);
        if (last - first + 1 > max_window_levels) last = first - 1;
      }
      w->plo[at] = first;
      w->phi[at] = last;
      if (last < first) continue;
      *lo = any ? std::min(*lo, first) : first;
      *hi = any ? std::max(*hi, last) : last;
      any = true;
    }
  }
  return any;
}

// Where a tile's planes are: the first pass's sums of levels base .. base +
// slots - 1, region row i at ring row i % ring.
struct Planes {
  const float* H;
  long long base;
  std::size_t s3;    // floats of one ring row of one column
  int slots;
  int ring;
  int taps;          // the second pass's, 2 rr + 1
};

// One climbing pixel: its window's levels, the four around its value
// taken down its column at once, and the intervals its climb asked for
// last (it asks for the same few again and again).
struct Lane {
  int a = 0;  // its tile row
  double y0 = 0;  // its value
  int start = 0;  // its window's first ring row
  long long lo = 0, hi = -1;
  long long first = 0, last = -1;  // the levels in near
  float near[16];
  // The intervals from levels first, first + 1 and first + 2 up, taken
  // from near at once (a climb seldom needs others), and the last few
  // others asked for.
  Interval around[3];
  int ready = 0;  // bit k: around[k] taken
  long long seen[4];
  Interval kept[4];
  int next = 0;
  int steps = 0;
};

// What the climbs of one tile column share.
struct Column {
  const Engine* e;
  const Planes* pl;
  const float* sums;  // the column's first ring row
  double per_level;   // levels per unit of y
};

// Where the sums of level i are, in floats s that begin at level from:
// zeros outside lo .. hi.
const float no_sums[planes] = {0, 0, 0, 0};
const float* sums_at(const float* s, long long from, long long i, long long lo, long long hi) {
  return i < lo || i > hi ? no_sums : s + planes * static_cast<std::size_t>(i - from);
}

// The lane's pixel starts from level base (floor(y0 * per_level)).
void start_lane(const Column& col, double base, Lane* p) {
  const Planes& pl = *col.pl;
  p->start = p->a % pl.ring;
  p->first = p->lo;
  p->last = p->lo - 1;
  // Each level's sums are the same bits whichever pass takes them.
  if (std::isfinite(base)) {
    p->first = std::max(static_cast<long long>(base) - 1, pl.base);
    p->last = std::min(p->first + 3, p->hi);
    if (p->first <= p->last)
      col.e->lanes->column16(col.sums + planes * static_cast<std::size_t>(p->first - pl.base), pl.s3,
                             p->start, pl.ring, pl.taps, col.e->row_taps.data(), p->near);
  }
  p->ready = 0;
  for (long long& i : p->seen) i = p->lo - 2;
  p->next = 0;
  p->steps = 0;
}

// Zeros: the slope and curvature of no level at all.
const Interval no_interval;

// The interval from level i to i + 1 at the lane's pixel (zeros past its
// window's levels, where every sum is exactly 0).
const Interval* fetch(const Column& col, Lane* p, long long i) {
  if (i + 1 < p->lo || i > p->hi) return &no_interval;
  const unsigned long long k = static_cast<unsigned long long>(i - p->first);
  if (k < 3 && p->first <= p->last) {
    Interval* v = &p->around[k];
    if (((p->ready >> k) & 1) == 0) {
      col.e->lanes->interval(sums_at(p->near, p->first, i, p->lo, p->hi),
                             sums_at(p->near, p->first, i + 1, p->lo, p->hi), v->g);
      p->ready |= 1 << k;
    }
    return v;
  }
  for (int c = 0; c < 4; ++c)
    if (p->seen[c] == i) return &p->kept[c];
  // Both levels in one load of eight floats, from level i + 1 where i is
  // below the tile's.
  const Planes& pl = *col.pl;
  const long long from = std::max(i, pl.base);
  float pair[8];
  col.e->lanes->column(col.sums + planes * static_cast<std::size_t>(from - pl.base), pl.s3, p->start,
                       pl.ring, pl.taps, col.e->row_taps.data(), pair);
  Interval* out = &p->kept[p->next];
  col.e->lanes->interval(sums_at(pair, from, i, p->lo, p->hi), sums_at(pair, from, i + 1, p->lo, p->hi),
                         out->g);
  p->seen[p->next] = i;
  p->next = (p->next + 1) & 3;
  return out;
}

// Whether window (j, k) holds a cell that takes part on the far side of y
// from its centre's value y0 (whose cell takes part; false where y0 is not
// finite, which the clamp passes over): then y lies within
// the window's range and the clamp leaves it alone. Its centre row first,
// where such a cell is likeliest.
bool within_window(const PaddedImage& p, int rows, int cols, int j, int k, double y0, double y) {
  if (!std::isfinite(y0)) return false;
  if (!(y > y0 || y < y0)) return y == y0;
  const bool up = y > y0, masked = !p.opaque.empty();
  for (int n = 0; n < rows; ++n) {
    const int m = (n + rows / 2) % rows;
    const std::size_t row = (static_cast<std::size_t>(j) + static_cast<std::size_t>(m)) * p.cols +
                            static_cast<std::size_t>(k);
    const double* x = p.cells.data() + row;
    for (int g = 0; g < cols; ++g) {
      const bool far = up ? x[g] >= y : x[g] <= y;
      if (far && std::isfinite(x[g]) && (!masked || p.opaque[row + static_cast<std::size_t>(g)] != 0))
        return true;
    }
  }
  return false;
}

double clamped(const Engine& e, int j, int k, double y0, double y) {
  const Job& job = *e.job;
  const Geometry& g = *job.geo;
  if (job.params->clamp && !within_window(*job.padded, g.side_rows, g.side_cols, j, k, y0, y))
    joint::clamp_to_window<1>(*job.padded, g.side_rows, g.side_cols, j, k, nullptr, &y);
  return y;
}

// Pixel (j, k), at (a, b) of a tile tw wide, where it needs no climb:
// true with *y its result; false where it climbs from *y.
bool settled(const Engine& e, const Scratch& w, const Planes& pl, int j, int k, int a, int b, int tw,
             Lane* p, double* y, Watch* watch) {
  const Job& job = *e.job;
  const Geometry& geo = *job.geo;
  const PaddedImage& img = *job.padded;
  const std::size_t cell = img.offset(j + geo.radius_rows, k + geo.radius_cols, 0);
  *y = img.cells[cell];
  if (!takes_part(img, cell)) return true;
  const std::size_t at = static_cast<std::size_t>(a) * static_cast<std::size_t>(tw) + static_cast<std::size_t>(b);
  p->lo = w.uniform ? pl.base : w.plo[at];
  p->hi = w.uniform ? pl.base + pl.slots - 1 : w.phi[at];
  if (p->hi >= p->lo && !(w.uniform && window_special(e, j, k))) return false;
  const double y0 = *y;
  joint::search_literal<1>(img, *job.literal, j, k, &y0, false, y, watch, nullptr);
  *y = clamped(e, j, k, y0, *y);
  return true;
}

// The pixels of tile rows a0 .. a1 - 1 in tile column b: four climbs at a
// time, a step of each in turn, a lane taking the next pixel as its own
// ends. Every pixel's steps are those of climb() alone.
void climb_column(const Engine& e, const Scratch& w, const Planes& pl, int o0, int c0, int a0, int a1,
                  int b, int tw, Watch* watch) {
  const Job& job = *e.job;
  const double sigma = job.params->sigma, tol = job.params->tol;
  const double step_levels = sigma * level_spacing, per_level = 1 / step_levels;
  const double per_curv = per_level * per_level;
  const Column col{&e, &pl,
                   pl.H ? pl.H + static_cast<std::size_t>(b) * static_cast<std::size_t>(pl.ring) * pl.s3 : nullptr,
                   per_level};
  double* out = job.out + static_cast<std::size_t>(c0 + b) * job.out_col;
  Lane lanes[4];
  bool busy[4] = {false, false, false, false};
  ClimbLanes c = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {nullptr, nullptr, nullptr, nullptr}};
  int a = a0;
  for (;;) {
    int live = 0;
    for (int l = 0; l < 4; ++l) {
      for (; !busy[l] && a < a1; ++a) {
        double y;
        lanes[l].a = a;
        if (settled(e, w, pl, o0 + a, c0 + b, a, b, tw, &lanes[l], &y, watch)) {
          out[static_cast<std::size_t>(o0 + a) * job.out_row] = y;
          continue;
        }
        c.base[l] = std::floor(y * per_level);
        start_lane(col, c.base[l], &lanes[l]);
        c.y[l] = y;
        lanes[l].y0 = y;
        c.prev[l] = 0;
        busy[l] = true;
      }
      live += busy[l] ? 1 : 0;
    }
    if (live == 0) return;
    for (int l = 0; l < 4; ++l) {
      c.g[l] = no_interval.g;
      if (busy[l] && std::isfinite(c.base[l]))
        c.g[l] = fetch(col, &lanes[l], static_cast<long long>(c.base[l]))->g;
    }
    const int stop = e.lanes->climb_step(&c, per_level, per_curv, sigma, tol);
    for (int l = 0; l < 4; ++l) {
      if (!busy[l] || !(((stop >> l) & 1) != 0 || ++lanes[l].steps >= max_steps)) continue;
      const int j = o0 + lanes[l].a;
      out[static_cast<std::size_t>(j) * job.out_row] = clamped(e, j, c0 + b, lanes[l].y0, c.y[l]);
      busy[l] = false;
    }
  }
}

// The largest less the least value of region rows i0 .. i1 - 1.
double value_span(const Scratch& w, int cols_in, int i0, int i1) {
  double mn = HUGE_VAL, mx = -HUGE_VAL;
  const double* x = w.xs.data() + static_cast<std::size_t>(i0) * cols_in;
  const double* end = w.xs.data() + static_cast<std::size_t>(i1) * cols_in;
  for (; x < end; ++x)
    if (!std::isnan(*x)) {
      mn = std::min(mn, *x);
      mx = std::max(mx, *x);
    }
  return mn <= mx ? mx - mn : 0;
}

// Output rows o0 .. o1 - 1, columns c0 .. c1 - 1: narrowed while a band of
// its planes would take more than the budget. The first pass runs row by
// row into a ring of rows; each band of output rows then climbs column by
// column, whose second pass reads the rows just above each other.
void tile(Engine& e, int o0, int o1, int c0, int c1, Scratch* w, Watch* watch) {
  const Geometry& geo = *e.job->geo;
  const int th = o1 - o0, tw = c1 - c0, rr = geo.radius_rows;
  const int rows_in = th + 2 * rr, cols_in = tw + 2 * geo.radius_cols;
  read_region(e, o0, rows_in, c0, cols_in, w);
  long long lo = 0, hi = -1;
  const bool any = pixel_levels(e, o0, th, c0, tw, w, &lo, &hi);
  const double slots = any ? static_cast<double>(hi - lo + 1) : 0;
  const double row_bytes = 4.0 * planes * slots * tw;
  const double need = row_bytes * (std::min(th, min_band) + 2.0 * rr);
  if (need > e.budget && (tw > min_tile || th > min_tile)) {
    // Narrower tiles take less of a ring row; shorter ones, where the
    // values climb down the rows (terrain), fewer levels.
    const double all = value_span(*w, cols_in, 0, rows_in);
    const bool down = th > min_tile && value_span(*w, cols_in, 0, th / 2 + 2 * rr) < 0.75 * all &&
                      value_span(*w, cols_in, th / 2, rows_in) < 0.75 * all;
    if (tw > min_tile && !down) {
      tile(e, o0, o1, c0, c0 + tw / 2, w, watch);
      tile(e, o0, o1, c0 + tw / 2, c1, w, watch);
    } else {
      tile(e, o0, o0 + th / 2, c0, c1, w, watch);
      tile(e, o0 + th / 2, o1, c0, c1, w, watch);
    }
    return;
  }
  int band = th;
  if (any) {
    const double fits = std::floor(e.budget / row_bytes) - 2.0 * rr;
    band = static_cast<int>(std::max<double>(std::min(th, min_band),
                                             std::min<double>(std::min(th, max_band), fits)));
  }
  // An even count of slots, so that the first pass takes two levels at a
  // time throughout; the one above the tile's levels is never read.
  const int even = static_cast<int>(slots) + (static_cast<int>(slots) & 1);
  Planes pl{nullptr, lo, planes * static_cast<std::size_t>(even), static_cast<int>(slots),
            band + 2 * rr, 2 * rr + 1};
  if (any) {
    // Every ring row is written before it is read, but for the floats past
    // the end, which the last level's loads read and leave unused.
    w->H.resize(static_cast<std::size_t>(pl.ring) * tw * pl.s3 + 16);
    std::fill(w->H.end() - 16, w->H.end(), 0.0f);
    pl.H = w->H.data();
    w->written.resize(2 * static_cast<std::size_t>(pl.ring) * tw);
    for (std::size_t i = 0; i < w->written.size(); i += 2) {
      w->written[i] = 0;
      w->written[i + 1] = static_cast<std::uint32_t>(pl.s3);
    }
  }
  const int stop = e.hook_stop.load(std::memory_order_relaxed) ? e.stop_row : o1;
  const int rows = std::min(o1, stop) - o0;
  int done = 0;  // region rows through the first pass
  for (int a0 = 0; a0 < rows; a0 += band) {
    const int a1 = std::min(rows, a0 + band);
    for (; any && done < a1 + 2 * rr; ++done)
      filter_levels_row(e.along_cols, *e.lanes, w->xs.data() + static_cast<std::size_t>(done) * cols_in,
                        tw, c0, lo, even,
                        w->H.data() + static_cast<std::size_t>(done % pl.ring) * pl.s3,
                        static_cast<std::size_t>(pl.ring) * pl.s3, &w->row,
                        w->written.data() + 2 * static_cast<std::size_t>(done % pl.ring) * tw);
    for (int b = 0; b < tw; ++b) {
      climb_column(e, *w, pl, o0, c0, a0, a1, b, tw, watch);
      if (!watch->going(static_cast<double>(a1 - a0) * 64)) return;
    }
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
  return !geo.empty() && geo.radius_cols <= max_radius_cols && std::isfinite(s) && s > 0 &&
         geo.bandwidth_rows > 0 &&
         geo.bandwidth_cols > 0 && !std::isnan(geo.bandwidth_rows) &&
         !std::isnan(geo.bandwidth_cols);
}

Status run(const Job& job) noexcept {
  try {
    Engine e;
    e.job = &job;
    e.along_cols =
        make_axis_filter(job.geo->radius_cols, job.geo->bandwidth_cols, max_plane_value);
    tabulate(&e.along_cols, 0, job.padded->cols);
    for (int m = -job.geo->radius_rows; m <= job.geo->radius_rows; ++m) {
      const double z = m / job.geo->bandwidth_rows;
      e.row_taps.push_back(static_cast<float>(std::exp(-0.5 * (z * z))));
    }
    e.lanes = &lane_kernels(job.params->simd);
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
