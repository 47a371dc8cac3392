#include "smoothing/smoothing.h"

#include <cmath>

namespace zavok {

namespace {

constexpr double sqrt_2pi = 2.5066282746310002;

// Normal density N(u; tau), written exactly as the kernel's definition: the
// order of these operations is part of the result.
inline double normal(double u, double tau) {
  const double z = u / tau;
  return std::exp(-0.5 * (z * z)) / (tau * sqrt_2pi);
}

}  // namespace

double findmode(const PaddedImage& padded, const Geometry& geo, int j, int k,
                double y0, double sigma, const int* keep) {
  const int radius = geo.radius;
  const int span = 2 * radius;  // negative radius: no cell at all
  const double bw = geo.bandwidth;
  const double s2 = sigma * sigma;
  const double s4 = std::pow(sigma, 4);
  const std::size_t side = static_cast<std::size_t>(geo.side);

  double y = y0;
  int prev = 0;
  for (int steps = 1;; ++steps) {
    double d1 = 0, d2 = 0;
    for (int m = 0; m <= span; ++m) {
      const double* row = padded.cells.data() +
                          (static_cast<std::size_t>(j) + m) * padded.cols + k;
      for (int g = 0; g <= span; ++g) {
        if (keep && keep[m * side + g] != 1) continue;
        const double x = row[g];
        const double kern = normal(x - y, sigma) * normal(m - radius, bw) *
                            normal(g - radius, bw);
        d1 += kern * (x - y) / s2;
        d2 += kern * ((x - y) * (x - y) / s4 - 1 / s2);
      }
    }

    int dir;
    double step;
    if (d2 >= 0) {
      // Not concave here: a fixed step uphill (D1 = 0 counts as uphill).
      dir = d1 < 0 ? -1 : 1;
      step = dir * sigma;
    } else {
      // Newton, also when D2 is not a number; halved when it turns back.
      const double delta = -d1 / d2;
      dir = delta > 0 ? 1 : -1;
      const double h = prev * dir == -1 ? 0.5 : 1;
      step = std::fabs(delta) > sigma ? sigma * h * dir : h * delta;
    }
    y = y + step;
    if (steps >= max_steps || !(std::fabs(step) > 0.01)) break;
    prev = dir;
  }
  return y;
}

}  // namespace zavok
