// One pixel's climb on the level stack: the guarded Newton iteration of
// newton.h, with the slope and curvature at y interpolated between the two
// levels around it.
//
// A level gives the density f, its slope f' and its curvature f'' there
// (as functions of s = y / sigma: w, m and q - w of levels-planes.h); the
// quintic Hermite interpolant through both levels' three values gives f' and
// f'' between them. Its error on f is at most h^6 max|f^(6)| / 46080 for a
// spacing of h (in sigma), where each window cell adds a bump whose sixth
// derivative is at most 15 times its peak; on f' and f'' the error is of
// order h^5 and h^4. At h = 1/2, measured on random windows, the slope is
// within 3.1e-5 and the curvature within 4.4e-4 of the window's weight.
#ifndef ZAVOK_SMOOTHING_LEVELS_CLIMB_H
#define ZAVOK_SMOOTHING_LEVELS_CLIMB_H

#include "round-as-written.h"

#include <cmath>

#include "smoothing/levels-planes.h"
#include "smoothing/newton.h"

namespace zavok {
namespace levels {

// What one level holds at a pixel: the window sums of w, m and q.
struct Sample {
  double w = 0, m = 0, q = 0;
};

// The slope and curvature, per unit of s, at fraction t in [0, 1] of the way
// from level a to the next level b.
inline void hermite(const Sample& a, const Sample& b, double t, double* slope, double* curv) {
  const double h = level_spacing;
  const double p0 = a.w, v0 = a.m * h, c0 = (a.q - a.w) * (h * h);
  const double p1 = b.w, v1 = b.m * h, c1 = (b.q - b.w) * (h * h);
  const double t2 = t * t, t3 = t2 * t, t4 = t3 * t;
  // First and second derivatives of the six basis polynomials.
  const double d0 = -30 * t2 + 60 * t3 - 30 * t4;
  const double d1 = 1 - 18 * t2 + 32 * t3 - 15 * t4;
  const double d2 = 0.5 * (2 * t - 9 * t2 + 12 * t3 - 5 * t4);
  const double d3 = 0.5 * (3 * t2 - 8 * t3 + 5 * t4);
  const double d4 = -12 * t2 + 28 * t3 - 15 * t4;
  const double e0 = -60 * t + 180 * t2 - 120 * t3;
  const double e1 = -36 * t + 96 * t2 - 60 * t3;
  const double e2 = 0.5 * (2 - 18 * t + 36 * t2 - 20 * t3);
  const double e3 = 0.5 * (6 * t - 24 * t2 + 20 * t3);
  const double e4 = -24 * t + 84 * t2 - 60 * t3;
  const double dp = (p0 - p1) * d0 + v0 * d1 + c0 * d2 + c1 * d3 + v1 * d4;
  const double ep = (p0 - p1) * e0 + v0 * e1 + c0 * e2 + c1 * e3 + v1 * e4;
  *slope = dp / h;
  *curv = ep / (h * h);
}

// The climb from y0 with the step rule of newton.h: fetch(i, &a, &b) gives
// the sums of levels i and i + 1 at the pixel (leaving zeros for a level it
// has none of). Returns the result; *steps gets the steps taken.
template <class Fetch>
inline double climb(double y0, double sigma, double tol, const Fetch& fetch, int* steps) {
  double y = y0, prev = 0;
  const double step_levels = sigma * level_spacing;
  for (int n = 1;; ++n) {
    const double u = y / step_levels;
    const double base = std::floor(u);
    Sample a, b;
    double slope = 0, curv = 0;
    if (std::isfinite(base)) {
      const long long i = static_cast<long long>(base);
      fetch(i, &a, &b);
      hermite(a, b, u - base, &slope, &curv);
    }
    // The density's slope and curvature in the units of y, up to the
    // positive factor every sum shares.
    const double g = slope / sigma, H = curv / (sigma * sigma);
    if (newton_step<1>(&g, &H, sigma, tol, n, &prev, &y)) {
      *steps = n;
      return y;
    }
  }
}

}  // namespace levels
}  // namespace zavok

#endif
