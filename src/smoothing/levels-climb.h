// One pixel's climb on the level stack: the guarded Newton iteration of
// newton.h, with the slope and curvature at y interpolated between the two
// levels around it.
//
// A level gives the density f and its first three derivatives there (as
// functions of s = y / sigma: w, m, q - w and c - 3 m of levels-planes.h);
// the two-point Hermite interpolant of degree 7 through both levels' four
// values gives f' and f'' between them. For one cell's bump at a spacing of
// sigma its error is at most 3.5e-5 of the bump's peak on the slope and
// 3.0e-4 on the curvature (the quintic through three values a level at
// sigma / 2 comes to 3.4e-5 and 4.8e-4); a window's sums are positive
// combinations of bumps, so the bound holds relative to the window's
// weight. Measured on random windows: see the tests.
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
  double w = 0, m = 0, q = 0, c = 0;
};

// The slope and curvature, per unit of s, at fraction t in [0, 1] of the way
// from level a to the next level b.
inline void hermite(const Sample& a, const Sample& b, double t, double* slope, double* curv) {
  const double h = level_spacing, h2 = h * h, h3 = h2 * h;
  // Each level's derivatives of orders 1 to 3, in units of the spacing.
  const double a1 = a.m * h, a2 = (a.q - a.w) * h2, a3 = (a.c - 3 * a.m) * h3;
  const double b1 = b.m * h, b2 = (b.q - b.w) * h2, b3 = (b.c - 3 * b.m) * h3;
  const double dp = a.w - b.w;
  // First and second derivatives of the basis polynomials, by Horner.
  const double d0 = t * t * t * (-140 + t * (420 + t * (-420 + t * 140)));
  const double d1 = 1 + t * t * t * (-80 + t * (225 + t * (-216 + t * 70)));
  const double d2 = t * (1 + t * t * (-20 + t * (50 + t * (-45 + t * 14))));
  const double d3 = t * t * (0.5 + t * (-8.0 / 3 + t * (5 + t * (-4 + t * (7.0 / 6)))));
  const double d5 = t * t * t * (-60 + t * (195 + t * (-204 + t * 70)));
  const double d6 = t * t * t * (10 + t * (-35 + t * (39 + t * -14)));
  const double d7 = t * t * t * (-2.0 / 3 + t * (2.5 + t * (-3 + t * (7.0 / 6))));
  const double e0 = t * t * (-420 + t * (1680 + t * (-2100 + t * 840)));
  const double e1 = t * t * (-240 + t * (900 + t * (-1080 + t * 420)));
  const double e2 = 1 + t * t * (-60 + t * (200 + t * (-225 + t * 84)));
  const double e3 = t * (1 + t * (-8 + t * (20 + t * (-20 + t * 7))));
  const double e5 = t * t * (-180 + t * (780 + t * (-1020 + t * 420)));
  const double e6 = t * t * (30 + t * (-140 + t * (195 + t * -84)));
  const double e7 = t * t * (-2 + t * (10 + t * (-15 + t * 7)));
  const double dsum = dp * d0 + a1 * d1 + a2 * d2 + a3 * d3 + b1 * d5 + b2 * d6 + b3 * d7;
  const double esum = dp * e0 + a1 * e1 + a2 * e2 + a3 * e3 + b1 * e5 + b2 * e6 + b3 * e7;
  *slope = dsum / h;
  *curv = esum / h2;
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
