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
inline double mode(const std::vector<double>& img, int nrow, int ncol, int j, int k,
                   double sigma, double bandwidth, int radius, const std::vector<int>& keep,
                   int* steps_out = nullptr) {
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

inline std::vector<double> cggm(const std::vector<double>& img, int nrow, int ncol,
                                double sigma, double spatial) {
  double bw;
  int radius = radius_of(nrow, ncol, spatial, &bw);
  std::vector<double> out(img.size());
  for (int j = 0; j < nrow; j++)
    for (int k = 0; k < ncol; k++)
      out[j + nrow * k] = mode(img, nrow, ncol, j, k, sigma, bw, radius, {});
  return out;
}

// The trimmed smoother: the window copied row-major, the literal trimmed fit
// on it, and the search over the cells it retains. Finite images only, as the
// literal sort never ends on a key that is not a number.
inline std::vector<double> cggm_lts(const std::vector<double>& img, int nrow, int ncol,
                                    double sigma, double spatial, double trim,
                                    std::vector<int>* steps = nullptr) {
  double bw;
  int radius = radius_of(nrow, ncol, spatial, &bw);
  int side = 2 * radius + 1;
  int n = radius < 0 ? 0 : side * side;
  int t = trim > 0 ? static_cast<int>(std::floor(n * trim)) : 0;
  std::vector<double> out(img.size());
  if (steps) steps->assign(img.size(), 0);
  std::vector<double> window(n);
  std::vector<int> mask(n);
  for (int j = 0; j < nrow; j++)
    for (int k = 0; k < ncol; k++) {
      for (int m = 0; m < side; m++)
        for (int g = 0; g < side; g++)
          window[m * side + g] = pixel(img, nrow, ncol, j + m - radius, k + g - radius);
      if (t < n)
        literal::lts(window.data(), n, t, mask.data());
      else
        mask.assign(n, 0);
      int* st = steps ? &(*steps)[j + nrow * k] : nullptr;
      // An empty window (negative radius) has no mask: no cell takes part.
      std::vector<int> keep = radius < 0 ? std::vector<int>() : mask;
      out[j + nrow * k] = mode(img, nrow, ncol, j, k, sigma, bw, radius, keep, st);
    }
  return out;
}

}  // namespace oracle

#endif
