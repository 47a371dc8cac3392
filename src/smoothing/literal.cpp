// The literal search: every factor of every cell afresh in every step, as
// the formulas are written. The reference the faster searches must equal,
// and the search of empty windows and of windows too large to gather.
#include "round-as-written.h"

#include <cmath>
#include <cstddef>

#include "smoothing/density.h"
#include "smoothing/newton.h"
#include "smoothing/searches.h"

namespace zavok {
namespace kernel {

double find_mode(const PaddedImage& padded, const Geometry& geo, int j, int k, double y0,
                 double sigma, double tol, const int* keep, Watch* watch) {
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
      const double* row = padded.row(j, k, m);
      for (int g = 0; g <= span; ++g) {
        if (keep && keep[m * side + g] != 1) continue;
        const double x = row[g];
        const double kern = normal(x - y, sigma) * normal(m - radius, bw) *
                            normal(g - radius, bw);
        d1 += kern * (x - y) / s2;
        d2 += kern * ((x - y) * (x - y) / s4 - 1 / s2);
      }
      if (watch && !watch->going(span + 1)) return y;
    }

    if (newton_step(d1, d2, sigma, tol, steps, &prev, &y)) break;
  }
  return y;
}

}  // namespace kernel
}  // namespace zavok
