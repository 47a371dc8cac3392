// Slow, literal evaluation of the smoother, written from the formulas with
// no shared code: clamped image indexing instead of a padded copy, and every
// kernel factor evaluated afresh for every cell in every iteration. The
// library must agree with it to the last bit.
#ifndef ZAVOK_TESTS_ORACLE_H
#define ZAVOK_TESTS_ORACLE_H

// Rounded as the library's exact kernels are: every operation on its own.
#include "round-as-written.h"

#include <cmath>
#include <vector>

#include "robust-literal.h"

namespace oracle {

inline double normal(double u, double tau) {
  return std::exp(-0.5 * ((u / tau) * (u / tau))) / (tau * 2.5066282746310002);
}

// Clamped image value at (r, s), column-major.
inline double pixel(const std::vector<double>& img, int nrow, int ncol, int r, int s) {
  r = r < 0 ? 0 : (r >= nrow ? nrow - 1 : r);
  s = s < 0 ? 0 : (s >= ncol ? ncol - 1 : s);
  return img[r + nrow * s];
}

// How a search ends: on a step of at most tol, and with clamp, within the
// smallest and largest finite value that took part. The defaults are the .C
// entry points'.
struct Stop {
  double tol = 0.01;
  bool clamp = false;
};

// A window of rows and columns of their own: it reaches rr rows up and
// down and rc columns left and right, and the spatial factor of its cell
// (m, g) is N(m - rr; bwr) * N(g - rc; bwc).
struct Window {
  int rr, rc;
  double bwr, bwc;
};

// One search; keep (row-major over the window) may be empty. steps_out
// gets the number of steps; halved, when given, is raised by the number of
// halved steps that do not end the search.
inline double mode(const std::vector<double>& img, int nrow, int ncol, int j, int k,
                   double sigma, const Window& w, const std::vector<int>& keep,
                   int* steps_out = nullptr, int* halved = nullptr, Stop stop = Stop()) {
  double y = img[j + nrow * k];
  int B = 0, steps = 0;
  const int cols = 2 * w.rc + 1;
  while (true) {
    double D1 = 0, D2 = 0;
    for (int m = 0; m <= 2 * w.rr; m++) {
      for (int g = 0; g <= 2 * w.rc; g++) {
        if (!keep.empty() && keep[m * cols + g] != 1) continue;
        double x = pixel(img, nrow, ncol, j + m - w.rr, k + g - w.rc);
        double K = normal(x - y, sigma) * normal(m - w.rr, w.bwr) * normal(g - w.rc, w.bwc);
        D1 += K * (x - y) / (sigma * sigma);
        D2 += K * ((x - y) * (x - y) / std::pow(sigma, 4) - 1 / (sigma * sigma));
      }
    }
    int d;
    double step;
    if (D2 >= 0) {
      d = D1 < 0 ? -1 : 1;
      step = d * sigma;
    } else {
      double delta = -D1 / D2;
      d = delta > 0 ? 1 : -1;
      double h = (B * d == -1) ? 0.5 : 1;
      step = std::fabs(delta) > sigma ? sigma * h * d : h * delta;
      if (halved && h == 0.5 && std::fabs(step) > stop.tol) ++*halved;
    }
    y = y + step;
    steps++;
    if (steps == 31 || !(std::fabs(step) > stop.tol)) break;
    B = d;
  }
  if (steps_out) *steps_out = steps;
  if (stop.clamp && !std::isnan(y)) {
    bool any = false;
    double lo = 0, hi = 0;
    for (int m = 0; m <= 2 * w.rr; m++)
      for (int g = 0; g <= 2 * w.rc; g++) {
        if (!keep.empty() && keep[m * cols + g] != 1) continue;
        double x = pixel(img, nrow, ncol, j + m - w.rr, k + g - w.rc);
        if (!std::isfinite(x)) continue;  // then y is not a number
        if (!any || x < lo) lo = x;
        if (!any || x > hi) hi = x;
        any = true;
      }
    if (any && y < lo) y = lo;
    if (any && y > hi) y = hi;
  }
  return y;
}

// The same search in a square window.
inline double mode(const std::vector<double>& img, int nrow, int ncol, int j, int k,
                   double sigma, double bandwidth, int radius, const std::vector<int>& keep,
                   int* steps_out = nullptr, int* halved = nullptr, Stop stop = Stop()) {
  return mode(img, nrow, ncol, j, k, sigma, Window{radius, radius, bandwidth, bandwidth}, keep,
              steps_out, halved, stop);
}

inline int radius_of(int nrow, int ncol, double spatial, double* bandwidth) {
  double dmax = ncol >= nrow ? ncol : nrow;
  *bandwidth = dmax * spatial;
  return static_cast<int>(std::floor(dmax * spatial));
}

// steps, when given, gets every pixel's number of steps.
inline std::vector<double> cggm(const std::vector<double>& img, int nrow, int ncol,
                                double sigma, double spatial,
                                std::vector<int>* steps = nullptr, Stop stop = Stop()) {
  double bw;
  int radius = radius_of(nrow, ncol, spatial, &bw);
  std::vector<double> out(img.size());
  if (steps) steps->assign(img.size(), 0);
  for (int j = 0; j < nrow; j++)
    for (int k = 0; k < ncol; k++) {
      int* st = steps ? &(*steps)[j + nrow * k] : nullptr;
      out[j + nrow * k] = mode(img, nrow, ncol, j, k, sigma, bw, radius, {}, st, nullptr, stop);
    }
  return out;
}

// The trimmed fit of a window of n values with t trimmed (0 <= t <= n),
// setting mask to 1 for the values retained.
using Fit = void (*)(double* window, int n, int t, int* mask);

// The literal fit. Finite windows only, as the literal sort never ends on a
// key that is not a number.
inline void literal_fit(double* window, int n, int t, int* mask) {
  if (t < n)
    literal::lts(window, n, t, mask);
  else
    for (int p = 0; p < n; p++) mask[p] = 0;
}

// The trimmed smoother: the window copied row-major, the fit on it, and the
// search over the cells it retains.
inline std::vector<double> cggm_lts(const std::vector<double>& img, int nrow, int ncol,
                                    double sigma, double spatial, double trim,
                                    std::vector<int>* steps = nullptr, Fit fit = literal_fit,
                                    Stop stop = Stop()) {
  double bw;
  int radius = radius_of(nrow, ncol, spatial, &bw);
  int side = 2 * radius + 1;
  int n = radius < 0 ? 0 : side * side;
  // floor(n * trim), no more than n.
  int t = 0;
  if (trim > 0) t = std::floor(n * trim) >= n ? n : static_cast<int>(std::floor(n * trim));
  std::vector<double> out(img.size());
  if (steps) steps->assign(img.size(), 0);
  std::vector<double> window(n);
  std::vector<int> mask(n);
  for (int j = 0; j < nrow; j++)
    for (int k = 0; k < ncol; k++) {
      for (int m = 0; m < side; m++)
        for (int g = 0; g < side; g++)
          window[m * side + g] = pixel(img, nrow, ncol, j + m - radius, k + g - radius);
      fit(window.data(), n, t, mask.data());
      int* st = steps ? &(*steps)[j + nrow * k] : nullptr;
      // An empty window (negative radius) has no mask: no cell takes part.
      std::vector<int> keep = radius < 0 ? std::vector<int>() : mask;
      out[j + nrow * k] = mode(img, nrow, ncol, j, k, sigma, bw, radius, keep, st, nullptr, stop);
    }
  return out;
}

// Either smoother for an explicit window (radius, bandwidth); trim < 0 for
// the untrimmed one. With na_rm, non-finite cells take no part, the trimmed
// fit runs over the window's finite values alone (in window order, with
// t = floor(n' * trim)) and its mask goes back onto their cells, and a
// non-finite pixel keeps its value. Without na_rm, finite images only when
// trimming.
inline std::vector<double> smooth(const std::vector<double>& img, int nrow, int ncol,
                                  double sigma, const Window& w, double trim, bool na_rm) {
  const int rows = 2 * w.rr + 1, cols = 2 * w.rc + 1;
  const int n = rows * cols;
  std::vector<double> out(img.size());
  std::vector<double> window(n), finite;
  std::vector<int> mask(n), sub, where;
  for (int j = 0; j < nrow; j++)
    for (int k = 0; k < ncol; k++) {
      const double y0 = img[j + nrow * k];
      if (na_rm && !std::isfinite(y0)) {
        out[j + nrow * k] = y0;
        continue;
      }
      finite.clear();
      where.clear();
      for (int m = 0; m < rows; m++)
        for (int g = 0; g < cols; g++) {
          const double x = pixel(img, nrow, ncol, j + m - w.rr, k + g - w.rc);
          window[m * cols + g] = x;
          if (!na_rm || std::isfinite(x)) {
            finite.push_back(x);
            where.push_back(m * cols + g);
          }
        }
      std::vector<int> keep;
      if (trim >= 0) {
        const int nf = static_cast<int>(finite.size());
        const int t = trim > 0 ? static_cast<int>(std::floor(nf * trim)) : 0;
        sub.assign(nf, 0);
        if (t < nf) literal::lts(finite.data(), nf, t, sub.data());
        keep.assign(n, 0);
        for (int i = 0; i < nf; i++) keep[where[i]] = sub[i];
      } else if (na_rm) {
        keep.assign(n, 0);
        for (int w : where) keep[w] = 1;
      }
      out[j + nrow * k] = mode(img, nrow, ncol, j, k, sigma, w, keep);
    }
  return out;
}

// The same in a square window.
inline std::vector<double> smooth(const std::vector<double>& img, int nrow, int ncol,
                                  double sigma, int radius, double bandwidth, double trim,
                                  bool na_rm) {
  return smooth(img, nrow, ncol, sigma, Window{radius, radius, bandwidth, bandwidth}, trim,
                na_rm);
}

// The colour smoother, as literally: every factor afresh for every cell at
// every step, and the step rule written out (LDL' of the Hessian, lengths
// scaled by the largest component).
namespace joint {

inline double normal(double u, double tau) {
  return std::exp(-0.5 * ((u / tau) * (u / tau))) / (tau * 2.5066282746310002);
}

// Length of v; u gets the unit vector along it when the length is a
// positive number.
inline double length(const std::vector<double>& v, std::vector<double>* u) {
  const int C = static_cast<int>(v.size());
  double big = 0;
  for (int a = 0; a < C; a++) {
    if (std::isnan(v[a])) return NAN;
    if (std::fabs(v[a]) > big) big = std::fabs(v[a]);
  }
  if (!(big > 0)) return 0;
  u->assign(C, 0);
  if (std::isinf(big)) {
    int k = 0;
    for (int a = 0; a < C; a++) k += std::isinf(v[a]);
    for (int a = 0; a < C; a++)
      (*u)[a] = std::isinf(v[a]) ? (v[a] > 0 ? 1.0 : -1.0) / std::sqrt((double)k) : 0;
    return big;
  }
  double s = 0;
  for (int a = 0; a < C; a++) s = a == 0 ? (v[a] / big) * (v[a] / big) : s + (v[a] / big) * (v[a] / big);
  for (int a = 0; a < C; a++) (*u)[a] = v[a] / big / std::sqrt(s);
  return big * std::sqrt(s);
}

// H x = -g by LDL' when H (lower triangle read) is negative definite.
inline bool newton(const std::vector<double>& g, const std::vector<std::vector<double>>& H,
                   std::vector<double>* x) {
  const int C = static_cast<int>(g.size());
  std::vector<std::vector<double>> L(C, std::vector<double>(C, 0));
  std::vector<double> D(C), z(C);
  for (int i = 0; i < C; i++) {
    for (int j = 0; j < i; j++) {
      double v = H[i][j];
      for (int k = 0; k < j; k++) v = v - L[i][k] * (D[k] * L[j][k]);
      L[i][j] = v / D[j];
    }
    double d = H[i][i];
    for (int k = 0; k < i; k++) d = d - L[i][k] * (D[k] * L[i][k]);
    if (d >= 0) return false;
    D[i] = d;
  }
  for (int i = 0; i < C; i++) {
    double v = -g[i];
    for (int k = 0; k < i; k++) v = v - L[i][k] * z[k];
    z[i] = v;
  }
  x->assign(C, 0);
  for (int i = C - 1; i >= 0; i--) {
    double v = z[i] / D[i];
    for (int k = i + 1; k < C; k++) v = v - L[k][i] * (*x)[k];
    (*x)[i] = v;
  }
  return true;
}

// A picture: C colour planes of nrow x ncol, column-major, one after the other.
struct Picture {
  std::vector<double> planes;
  int nrow, ncol, C;
  double at(int r, int s, int a) const {
    r = r < 0 ? 0 : (r >= nrow ? nrow - 1 : r);
    s = s < 0 ? 0 : (s >= ncol ? ncol - 1 : s);
    return planes[(size_t)a * nrow * ncol + r + (size_t)nrow * s];
  }
};

struct Cell {
  std::vector<double> x;
  int m, g;
};

// The colours of the cells of the window of (j, k) that take part, in
// window order: not transparent (alpha, when given, is not 0) and, when
// trim > 0, kept by the trimmed fit of every channel.
inline std::vector<Cell> cells(const Picture& p, const std::vector<double>& alpha, int j, int k,
                               const Window& w, double trim) {
  std::vector<Cell> out;
  for (int m = 0; m <= 2 * w.rr; m++)
    for (int g = 0; g <= 2 * w.rc; g++) {
      int r = j + m - w.rr, s = k + g - w.rc;
      r = r < 0 ? 0 : (r >= p.nrow ? p.nrow - 1 : r);
      s = s < 0 ? 0 : (s >= p.ncol ? p.ncol - 1 : s);
      if (!alpha.empty() && alpha[r + (size_t)p.nrow * s] == 0) continue;
      Cell c{std::vector<double>(p.C), m, g};
      for (int a = 0; a < p.C; a++) c.x[a] = p.at(r, s, a);
      out.push_back(c);
    }
  if (!(trim > 0)) return out;
  int n = static_cast<int>(out.size());
  const double tf = std::floor(n * trim);
  if (tf >= n) return {};
  const int t = static_cast<int>(tf);
  if (t == 0) return out;
  std::vector<int> keep(n, 1), mask(n);
  std::vector<double> values(n);
  for (int a = 0; a < p.C; a++) {
    for (int i = 0; i < n; i++) values[i] = out[i].x[a];
    literal::lts(values.data(), n, t, mask.data());
    for (int i = 0; i < n; i++) keep[i] = keep[i] && mask[i] == 1;
  }
  std::vector<Cell> kept;
  for (int i = 0; i < n; i++)
    if (keep[i]) kept.push_back(out[i]);
  return kept;
}

inline std::vector<double> mode(const Picture& p, const std::vector<double>& alpha, int j, int k,
                                double sigma, const Window& w, double trim, double tol,
                                bool clamp, int* steps_out = nullptr) {
  const int C = p.C;
  std::vector<double> y(C);
  for (int a = 0; a < C; a++) y[a] = p.at(j, k, a);
  if (!alpha.empty() && alpha[j + (size_t)p.nrow * k] == 0) return y;
  const std::vector<Cell> cs = cells(p, alpha, j, k, w, trim);
  std::vector<double> prev(C, 0), dir, step(C), delta;
  int steps = 0;
  while (true) {
    std::vector<double> g(C, 0);
    std::vector<std::vector<double>> H(C, std::vector<double>(C, 0));
    for (const Cell& c : cs) {
      std::vector<double> d(C), z(C);
      double q = 0;
      for (int a = 0; a < C; a++) {
        d[a] = c.x[a] - y[a];
        z[a] = d[a] / sigma;
        q = a == 0 ? z[a] * z[a] : q + z[a] * z[a];
      }
      double K = std::exp(-0.5 * q) / (sigma * 2.5066282746310002) *
                 normal(c.m - w.rr, w.bwr) * normal(c.g - w.rc, w.bwc);
      for (int a = 0; a < C; a++) {
        g[a] += K * d[a] / (sigma * sigma);
        for (int r = 0; r < a; r++) H[a][r] += K * (z[a] * z[r] * (1 / (sigma * sigma)));
        H[a][a] += K * (d[a] * d[a] / std::pow(sigma, 4) - 1 / (sigma * sigma));
      }
    }
    if (!newton(g, H, &delta)) {
      if (!(length(g, &dir) > 0)) dir.assign(C, 1 / std::sqrt((double)C));
      for (int a = 0; a < C; a++) step[a] = sigma * dir[a];
    } else {
      double len = length(delta, &dir);
      double dot = 0;
      for (int a = 0; a < C; a++) dot = a == 0 ? prev[a] * delta[a] : dot + prev[a] * delta[a];
      double h = dot < 0 ? 0.5 : 1;
      for (int a = 0; a < C; a++) step[a] = len > sigma ? sigma * h * dir[a] : h * delta[a];
    }
    for (int a = 0; a < C; a++) y[a] = y[a] + step[a];
    steps++;
    std::vector<double> unused;
    if (steps == 31 || !(length(step, &unused) > tol)) break;
    prev = dir;
  }
  if (clamp && !cs.empty()) {
    for (int a = 0; a < C; a++) {
      double lo = INFINITY, hi = -INFINITY;
      for (const Cell& c : cs) {
        if (!std::isfinite(c.x[a])) continue;
        if (c.x[a] < lo) lo = c.x[a];
        if (c.x[a] > hi) hi = c.x[a];
      }
      if (!(lo <= hi)) continue;
      if (y[a] < lo) y[a] = lo;
      if (y[a] > hi) y[a] = hi;
    }
  }
  if (steps_out) *steps_out = steps;
  return y;
}

// The square window of a fraction of the larger dimension.
inline Window window_of(const Picture& p, double spatial) {
  const double dmax = p.ncol >= p.nrow ? p.ncol : p.nrow;
  const double bw = dmax * spatial;
  const int radius = static_cast<int>(std::floor(dmax * spatial));
  return Window{radius, radius, bw, bw};
}

inline std::vector<double> mode(const Picture& p, const std::vector<double>& alpha, int j, int k,
                                double sigma, double spatial, double trim, double tol,
                                bool clamp, int* steps_out = nullptr) {
  return mode(p, alpha, j, k, sigma, window_of(p, spatial), trim, tol, clamp, steps_out);
}

// Every pixel: the colour planes of the result.
inline std::vector<double> smooth(const Picture& p, const std::vector<double>& alpha,
                                  double sigma, const Window& w, double trim, double tol,
                                  bool clamp) {
  std::vector<double> out(p.planes.size());
  const size_t plane = (size_t)p.nrow * p.ncol;
  for (int j = 0; j < p.nrow; j++)
    for (int k = 0; k < p.ncol; k++) {
      std::vector<double> y = mode(p, alpha, j, k, sigma, w, trim, tol, clamp);
      for (int a = 0; a < p.C; a++) out[a * plane + j + (size_t)p.nrow * k] = y[a];
    }
  return out;
}

inline std::vector<double> smooth(const Picture& p, const std::vector<double>& alpha,
                                  double sigma, double spatial, double trim, double tol,
                                  bool clamp) {
  return smooth(p, alpha, sigma, window_of(p, spatial), trim, tol, clamp);
}

// The alpha plane that na_rm amounts to: a pixel with a channel that is not
// finite is as transparent (alpha empty: every pixel opaque).
inline std::vector<double> na_rm_alpha(const Picture& p, std::vector<double> alpha) {
  const size_t plane = (size_t)p.nrow * p.ncol;
  alpha.resize(plane, 1);
  for (size_t i = 0; i < plane; i++)
    for (int a = 0; a < p.C; a++)
      if (!std::isfinite(p.planes[a * plane + i])) alpha[i] = 0;
  return alpha;
}

}  // namespace joint


}  // namespace oracle

#endif
