// The per-pixel colour searches: the window's cells gathered into one
// worker's scratch (and trimmed there), the search over them, and the
// literal search that reads the padded picture afresh at every step, for
// windows too large to gather. Both give the same bits: the same
// operations in the same order, with the spatial factors of a table made
// by normal() itself and the call's constants formed as the literal writes
// them.
#ifndef ZAVOK_SMOOTHING_JOINT_SEARCH_H
#define ZAVOK_SMOOTHING_JOINT_SEARCH_H

#include "round-as-written.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "robust/robust.h"
#include "robust/sliding-sort.h"
#include "robust/window-fit.h"
#include "smoothing/density.h"
#include "smoothing/newton.h"
#include "smoothing/joint-sums.h"
#include "smoothing/scheduler.h"
#include "smoothing/watch-going.h"

namespace zavok {
namespace joint {


// Copies the cells of the window of pixel (j, k) that take part into s, in
// window order; returns their count.
template <int C>
inline int gather(const PaddedImage& p, const Tables& t, int j, int k, Gathered* s) {
  if (t.radius_rows < 0) return 0;
  const int rows = 2 * t.radius_rows + 1, cols = 2 * t.radius_cols + 1;
  const std::size_t cap = s->cap;
  const bool masked = !p.opaque.empty();
  int n = 0;
  for (int m = 0; m < rows; ++m) {
    const std::size_t row = (static_cast<std::size_t>(j) + m) * p.cols + k;
    for (int g = 0; g < cols; ++g) {
      const std::size_t cell = row + g;
      if (masked && !p.opaque[cell]) continue;
      const double* v = p.cells.data() + cell * C;
      for (int c = 0; c < C; ++c) s->x[c * cap + n] = v[c];
      s->a[n] = t.rows[m];
      s->b[n] = t.cols[g];
      ++n;
    }
  }
  return n;
}

// Runs the trimmed fit (t cells) on each channel of the n gathered cells and
// keeps, in order, those that every channel keeps; returns their count.
// Asks watch now and then whether to go on: once it says stop, what is
// kept is of no use.
// sorted: each channel's window kept sorted (SlidingSort), or null; used
// where every cell of the window was gathered and no NaN is among them,
// with the same mask as the partition sort's.
template <int C>
inline int trim_cells(int n, int t, Gathered* s, Watch* watch,
                      const std::unique_ptr<SlidingSort>* sorted) {
  const std::size_t cap = s->cap;
  const Going going = going_of(watch);
  for (int i = 0; i < n; ++i) s->keep[i] = 1;
  for (int c = 0; c < C; ++c) {
    const SlidingSort* sc = sorted ? sorted[c].get() : nullptr;
    if (sc && sc->size() == n && !sc->has_nan())
      lts_sorted(s->x + c * cap, sc->values(), n, t, s->mask, s->idx, nullptr, &going);
    else
      lts_scratch(s->x + c * cap, n, t, s->mask, s->idx, &going);
    if (watch->stopped()) return 0;
    // Without branches: which cells a fit keeps is as good as random.
    for (int i = 0; i < n; ++i) s->keep[i] &= s->mask[i] == 1 ? 1 : 0;
  }
  // Every cell is copied and only the kept ones advance: kept <= i, so
  // nothing is overwritten before it is read.
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < C; ++c) s->x[c * cap + kept] = s->x[c * cap + i];
    s->a[kept] = s->a[i];
    s->b[kept] = s->b[i];
    kept += s->keep[i];
  }
  return kept;
}

// Clamps y to the per-channel range of the finite values of the n gathered
// cells (none: y stays). Any other value taking part makes y not a number,
// which stays one.
template <int C>
inline void clamp_gathered(const Gathered& s, int n, double* y) {
  if (n <= 0) return;
  for (int c = 0; c < C; ++c) {
    const double* x = s.x + c * s.cap;
    double lo = INFINITY, hi = -INFINITY;
    for (int i = 0; i < n; ++i) {
      if (!std::isfinite(x[i])) continue;
      if (x[i] < lo) lo = x[i];
      if (x[i] > hi) hi = x[i];
    }
    if (!(lo <= hi)) continue;  // no finite value took part
    if (y[c] < lo) y[c] = lo;
    if (y[c] > hi) y[c] = hi;
  }
}

// The search from y0 over the n gathered cells; returns its steps.
template <int C>
inline int search_gathered(const Tables& t, const Gathered& s, int n, const double* y0,
                           double* y) {
  // The AVX2 sums read whole blocks of four cells.
  for (int i = n; i < ((n + 3) & ~3); ++i) {
    for (int c = 0; c < C; ++c) s.x[c * s.cap + i] = 0;
    s.a[i] = s.b[i] = 0;
  }
  double prev[C] = {};
  for (int c = 0; c < C; ++c) y[c] = y0[c];
  for (int steps = 1;; ++steps) {
    double g[C], H[C * C];
    t.sums(t, s, n, y, g, H);
    if (newton_step<C>(g, H, t.sigma, t.tol, steps, prev, y)) return steps;
  }
}

// Clamps each channel of y to the range of the finite values of that
// channel among the cells of the rows x cols window of pixel (j, k) that
// take part (as in search_literal()): where a search that stopped early may
// have left it, but no mode of their density lies. Any other value taking
// part makes y not a number, which stays one; an empty window (no rows, or
// no cell taking part) leaves y alone. Most results lie between two values
// near the start of the window, which ends the scan; only one outside them
// needs the whole window's bound.
template <int C>
inline void clamp_to_window(const PaddedImage& p, int rows, int cols, int j, int k,
                            const int* keep, double* y) {
  const bool masked = !p.opaque.empty();
  for (int c = 0; c < C; ++c) {
    if (std::isnan(y[c])) continue;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    bool below = false, above = false;  // a value <= y, and one >= y, seen
    for (int m = 0; m < rows && !(below && above); ++m) {
      const std::size_t row = (static_cast<std::size_t>(j) + m) * p.cols + k;
      const int* kr = keep ? keep + static_cast<std::size_t>(m) * cols : nullptr;
      for (int g = 0; g < cols; ++g) {
        if ((masked && !p.opaque[row + g]) || (kr && kr[g] != 1)) continue;
        const double x = p.cells[(row + g) * C + c];
        if (!std::isfinite(x)) continue;
        below = below || x <= y[c];
        above = above || x >= y[c];
        if (below && above) break;
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
      }
    }
    if (below != above) y[c] = below ? hi : lo;
  }
}

// The literal search, of grey pictures (C = 1) and colour ones alike: every
// factor of every cell afresh at every step, straight from the padded
// picture, as the formulas are written; the reference the faster searches
// must equal, and the search of empty windows and of windows too large to
// gather. Cells take part where p.opaque (when not empty) marks them and,
// with keep, where their entry keep[m * side + g] is exactly 1. With clamp,
// y is clamped to the range of the cells that take part. With a watch, asks
// it after every window row whether to go on, as windows too large to
// gather can take seconds; when it says stop, the search ends at once, its
// result of no use.
template <int C>
inline int search_literal(const PaddedImage& p, const Tables& t, int j, int k,
                          const double* y0, bool clamp, double* y, Watch* watch = nullptr,
                          const int* keep = nullptr) {
  // Negative radii: no cell at all. The tables' fields held here, as every
  // call of exp() could have changed them for all the compiler knows.
  const int rr = t.radius_rows, rc = t.radius_cols;
  const int span_rows = 2 * rr, span_cols = 2 * rc;
  const double bwr = t.bandwidth_rows, bwc = t.bandwidth_cols;
  const double sigma = t.sigma;
  const double s2 = sigma * sigma;
  const double s4 = std::pow(sigma, 4);
  const bool masked = !p.opaque.empty();
  const double* const cells = p.cells.data();
  const std::uint8_t* const opaque = p.opaque.data();
  const std::size_t cols = p.cols;
  double prev[C] = {};
  for (int c = 0; c < C; ++c) y[c] = y0[c];
  int steps = 1;
  for (;; ++steps) {
    double g[C] = {}, Hl[C][C] = {}, at[C];
    for (int c = 0; c < C; ++c) at[c] = y[c];
    for (int m = 0; m <= span_rows; ++m) {
      const std::size_t start = (static_cast<std::size_t>(j) + m) * cols + k;
      const double* row = cells + start * C;
      const std::uint8_t* marks = masked ? opaque + start : nullptr;
      const int* kept = keep ? keep + static_cast<std::size_t>(m) * (span_cols + 1) : nullptr;
      auto add = [&](int gc) {
        const double* v = row + static_cast<std::size_t>(gc) * C;
        double d[C], z[C], q = 0;
        for (int c = 0; c < C; ++c) {
          d[c] = v[c] - at[c];
          z[c] = d[c] / sigma;
          q = c == 0 ? z[c] * z[c] : q + z[c] * z[c];
        }
        const double kern = std::exp(-0.5 * q) / (sigma * sqrt_2pi) * normal(m - rr, bwr) *
                            normal(gc - rc, bwc);
        for (int c = 0; c < C; ++c) g[c] += kern * d[c] / s2;
        for (int c = 0; c < C; ++c) {
          for (int r = 0; r < c; ++r) Hl[c][r] += kern * (z[c] * z[r] * (1 / s2));
          Hl[c][c] += kern * (d[c] * d[c] / s4 - 1 / s2);
        }
      };
      // A picture whose every cell takes part has no marks: its rows skip
      // their test.
      if (marks) {
        for (int gc = 0; gc <= span_cols; ++gc)
          if (marks[gc] && !(kept && kept[gc] != 1)) add(gc);
      } else {
        for (int gc = 0; gc <= span_cols; ++gc)
          if (!(kept && kept[gc] != 1)) add(gc);
      }
      if (watch && !watch->going(span_cols + 1)) return steps;
    }
    double H[C * C];
    for (int c = 0; c < C; ++c)
      for (int r = 0; r <= c; ++r) H[c * C + r] = H[r * C + c] = Hl[c][r];
    if (newton_step<C>(g, H, sigma, t.tol, steps, prev, y)) break;
  }
  if (clamp) clamp_to_window<C>(p, span_rows + 1, span_cols + 1, j, k, keep, y);
  return steps;
}

}  // namespace joint
}  // namespace zavok

#endif
