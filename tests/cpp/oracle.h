// Slow, literal evaluation of the smoother, written from the formulas with
// no shared code: clamped image indexing instead of a padded copy, and every
// kernel factor evaluated afresh for every cell in every iteration. The
// library must agree with it to the last bit.
#ifndef ZAVOK_TESTS_ORACLE_H
#define ZAVOK_TESTS_ORACLE_H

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

// One search; keep (side x side, row-major over the window) may be empty.
// steps_out gets the number of steps; halved, when given, is raised by the
// number of halved steps that do not end the search.
inline double mode(const std::vector<double>& img, int nrow, int ncol, int j, int k,
                   double sigma, double bandwidth, int radius, const std::vector<int>& keep,
                   int* steps_out = nullptr, int* halved = nullptr) {
  double y = img[j + nrow * k];
  int B = 0, steps = 0;
  const int side = 2 * radius + 1;
  while (true) {
    double D1 = 0, D2 = 0;
    for (int m = 0; m <= 2 * radius; m++) {
      for (int g = 0; g <= 2 * radius; g++) {
        if (!keep.empty() && keep[m * side + g] != 1) continue;
        double x = pixel(img, nrow, ncol, j + m - radius, k + g - radius);
        double K = normal(x - y, sigma) * normal(m - radius, bandwidth) *
                   normal(g - radius, bandwidth);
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
      if (halved && h == 0.5 && std::fabs(step) > 0.01) ++*halved;
    }
    y = y + step;
    steps++;
    if (steps == 31 || !(std::fabs(step) > 0.01)) break;
    B = d;
  }
  if (steps_out) *steps_out = steps;
  return y;
}

inline int radius_of(int nrow, int ncol, double spatial, double* bandwidth) {
  double dmax = ncol >= nrow ? ncol : nrow;
  *bandwidth = dmax * spatial;
  return static_cast<int>(std::floor(dmax * spatial));
}

// steps, when given, gets every pixel's number of steps.
inline std::vector<double> cggm(const std::vector<double>& img, int nrow, int ncol,
                                double sigma, double spatial,
                                std::vector<int>* steps = nullptr) {
  double bw;
  int radius = radius_of(nrow, ncol, spatial, &bw);
  std::vector<double> out(img.size());
  if (steps) steps->assign(img.size(), 0);
  for (int j = 0; j < nrow; j++)
    for (int k = 0; k < ncol; k++) {
      int* st = steps ? &(*steps)[j + nrow * k] : nullptr;
      out[j + nrow * k] = mode(img, nrow, ncol, j, k, sigma, bw, radius, {}, st);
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
                                    std::vector<int>* steps = nullptr, Fit fit = literal_fit) {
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
      out[j + nrow * k] = mode(img, nrow, ncol, j, k, sigma, bw, radius, keep, st);
    }
  return out;
}

}  // namespace oracle

#endif
