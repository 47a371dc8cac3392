// One pixel's climb on the level stack: the guarded Newton iteration of
// newton.h, with the slope and curvature at y interpolated between the two
// levels around it.
//
// A level gives the density f and its first three derivatives there (as
// functions of s = y / sigma: w, m, q - w and c - 3 m of levels-planes.h);
// the two-point Hermite interpolant of degree 7 through both levels' four
// values gives f' and f'' between them. For one cell's bump at a spacing of
// 3/4 sigma its error is at most 4.9e-6 of the bump's peak on the slope and
// 5.5e-5 on the curvature (at sigma, 3.5e-5 and 3.0e-4; the quintic through
// three values a level at sigma / 2 comes to 3.4e-5 and 4.8e-4); a window's
// sums are positive combinations of bumps, so the bound holds relative to
// the window's weight. Measured on random windows: see the tests.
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

// Between two levels the interpolant's derivative, as the coefficients of
// t^0 .. t^6 (t the fraction of the way from the lower level to the upper),
// in units of the spacing: computed once a pair of levels, then evaluated
// at every step the climb takes between them.
struct Interval {
  double g[7] = {0, 0, 0, 0, 0, 0, 0};
};

inline void interval(const Sample& a, const Sample& b, Interval* out) {
  const double h = level_spacing, h2 = h * h, h3 = h2 * h;
  // Each level's derivatives of orders 1 to 3, in units of the spacing.
  const double a1 = a.m * h, a2 = (a.q - a.w) * h2, a3 = (a.c - 3 * a.m) * h3;
  const double b1 = b.m * h, b2 = (b.q - b.w) * h2, b3 = (b.c - 3 * b.m) * h3;
  const double dp = a.w - b.w;
  double* g = out->g;
  g[0] = a1;
  g[1] = a2;
  g[2] = 0.5 * a3;
  g[3] = -140 * dp - 80 * a1 - 20 * a2 - (8.0 / 3) * a3 - 60 * b1 + 10 * b2 - (2.0 / 3) * b3;
  g[4] = 420 * dp + 225 * a1 + 50 * a2 + 5 * a3 + 195 * b1 - 35 * b2 + 2.5 * b3;
  g[5] = -420 * dp - 216 * a1 - 45 * a2 - 4 * a3 - 204 * b1 + 39 * b2 - 3 * b3;
  g[6] = 140 * dp + 70 * a1 + 14 * a2 + (7.0 / 6) * a3 + 70 * b1 - 14 * b2 + (7.0 / 6) * b3;
}

// The slope and curvature, per unit of t, at fraction t in [0, 1] of an
// interval.
inline void slope_at(const Interval& v, double t, double* slope, double* curv) {
  const double* g = v.g;
  *slope = g[0] + t * (g[1] + t * (g[2] + t * (g[3] + t * (g[4] + t * (g[5] + t * g[6])))));
  *curv = g[1] + t * (2 * g[2] + t * (3 * g[3] + t * (4 * g[4] + t * (5 * g[5] + t * (6 * g[6])))));
}

// The slope and curvature at fraction t of the way from level a to the
// next level b.
inline void hermite(const Sample& a, const Sample& b, double t, double* slope, double* curv) {
  Interval v;
  interval(a, b, &v);
  slope_at(v, t, slope, curv);
  const double h = level_spacing;
  *slope = *slope / h;
  *curv = *curv / (h * h);
}

// The climb from y0 with the step rule of newton.h: fetch(i, &v) gives the
// interval from level i to level i + 1 at the pixel (interval() of their
// sums, zeros for a level it has none of). Returns the result; *steps gets
// the steps taken.
template <class Fetch>
inline double climb(double y0, double sigma, double tol, const Fetch& fetch, int* steps) {
  double y = y0, prev = 0;
  // Products instead of quotients in the loop, whose steps wait on each
  // other.
  const double step_levels = sigma * level_spacing, per_level = 1 / step_levels;
  const double per_curv = per_level * per_level;
  for (int n = 1;; ++n) {
    const double u = y * per_level;
    const double base = std::floor(u);
    double slope = 0, curv = 0;
    if (std::isfinite(base)) {
      Interval v;
      fetch(static_cast<long long>(base), &v);
      slope_at(v, u - base, &slope, &curv);
    }
    // The density's slope and curvature in the units of y, up to the
    // positive factor every sum shares.
    const double g = slope * per_level, H = curv * per_curv;
    if (newton_step<1>(&g, &H, sigma, tol, n, &prev, &y)) {
      *steps = n;
      return y;
    }
  }
}

}  // namespace levels
}  // namespace zavok

#endif
