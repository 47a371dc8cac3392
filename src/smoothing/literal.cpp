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
  const int rr = geo.radius_rows, rc = geo.radius_cols;
  const int span_rows = 2 * rr, span_cols = 2 * rc;  // negative radius: no cell at all
  const double bwr = geo.bandwidth_rows, bwc = geo.bandwidth_cols;
  const double s2 = sigma * sigma;
  const double s4 = std::pow(sigma, 4);
  const std::size_t cols = static_cast<std::size_t>(geo.side_cols);

  double y = y0;
  double prev = 0;
  for (int steps = 1;; ++steps) {
    double d1 = 0, d2 = 0;
    for (int m = 0; m <= span_rows; ++m) {
      const double* row = padded.row(j, k, m);
      for (int g = 0; g <= span_cols; ++g) {
        if (keep && keep[m * cols + g] != 1) continue;
        const double x = row[g];
        const double kern = normal(x - y, sigma) * normal(m - rr, bwr) * normal(g - rc, bwc);
        d1 += kern * (x - y) / s2;
        d2 += kern * ((x - y) * (x - y) / s4 - 1 / s2);
      }
      if (watch && !watch->going(span_cols + 1)) return y;
    }

    if (newton_step<1>(&d1, &d2, sigma, tol, steps, &prev, &y)) break;
  }
  return y;
}

}  // namespace kernel
}  // namespace zavok
