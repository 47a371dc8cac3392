// The guarded Newton step every search takes from its window sums, grey or
// colour, in C <= 4 dimensions, so that the literal, exact and vectorised
// searches cannot drift apart in the rule. A grey search is its one-
// dimensional case.
//
// From the gradient g and the Hessian H of the density at y (for grey, the
// sums D1 and D2):
// - H negative definite (every pivot of its LDL' factorisation below 0, or
//   not a number, as a NaN D2 is taken for concave): the Newton step
//   delta = -H^-1 g, its length capped at sigma, halved when it points
//   against the previous step (a negative dot product);
// - otherwise a step of length sigma along g (along (1, ..., 1) when g is 0
//   or not a number: D1 = 0 counts as uphill).
// The search ends after a step of length at most tol (or not a number), or
// after max_steps.
#ifndef ZAVOK_SMOOTHING_NEWTON_H
#define ZAVOK_SMOOTHING_NEWTON_H

#include "round-as-written.h"

#include <cmath>

namespace zavok {

// Upper bound on the steps of one search.
constexpr int max_steps = 31;

// Euclidean length of v, and the unit vector along it in u when that length
// is a positive number (infinite components: the unit vector over them).
// Scaled by the largest component so that nothing under- or overflows: with
// C = 1 the length is |v| and u is +-1 exactly. Returns NaN when a component
// is NaN, leaving u alone then and when the length is 0. Unit = false
// gives the same length and leaves u alone: the stopping test needs no
// direction, and its 2 C divisions cost a colour step about a tenth.
template <int C, bool Unit = true>
inline double step_length(const double* v, double* u) {
  if constexpr (C == 1) {
    // What the general form gives for one component, without its divisions
    // and root: the grey search takes this step at every pixel.
    const double x = std::fabs(v[0]);
    if (std::isnan(x)) return NAN;
    if (Unit && x > 0) u[0] = std::copysign(1.0, v[0]);
    return x;
  }
  double big = 0;
  bool nan = false;
  for (int a = 0; a < C; ++a) {
    const double x = std::fabs(v[a]);
    if (x > big) big = x;
    nan = nan || std::isnan(x);
  }
  if (nan) return NAN;
  if (!(big > 0)) return 0;
  if (std::isinf(big)) {
    if constexpr (Unit) {
      int k = 0;
      for (int a = 0; a < C; ++a) k += std::isinf(v[a]) ? 1 : 0;
      const double r = std::sqrt(static_cast<double>(k));
      for (int a = 0; a < C; ++a) u[a] = std::isinf(v[a]) ? std::copysign(1.0, v[a]) / r : 0.0;
    }
    return big;
  }
  double s = 0;
  for (int a = 0; a < C; ++a) {
    const double w = v[a] / big;
    s = a == 0 ? w * w : s + w * w;
  }
  const double r = std::sqrt(s);
  if constexpr (Unit)
    for (int a = 0; a < C; ++a) u[a] = v[a] / big / r;
  return big * r;
}

// Solves H x = -g by LDL' when H is negative definite; returns false, x
// unset, when a pivot is >= 0. H is C x C, row-major, symmetric.
template <int C>
inline bool newton_solve(const double* g, const double* H, double* x) {
  double L[C][C];
  double D[C];
  for (int i = 0; i < C; ++i) {
    for (int j = 0; j < i; ++j) {
      double v = H[i * C + j];
      for (int k = 0; k < j; ++k) v = v - L[i][k] * (D[k] * L[j][k]);
      L[i][j] = v / D[j];
    }
    double d = H[i * C + i];
    for (int k = 0; k < i; ++k) d = d - L[i][k] * (D[k] * L[i][k]);
    if (d >= 0) return false;
    D[i] = d;
  }
  double z[C];
  for (int i = 0; i < C; ++i) {
    double v = -g[i];
    for (int k = 0; k < i; ++k) v = v - L[i][k] * z[k];
    z[i] = v;
  }
  for (int i = C - 1; i >= 0; --i) {
    double v = z[i] / D[i];
    for (int k = i + 1; k < C; ++k) v = v - L[k][i] * x[k];
    x[i] = v;
  }
  return true;
}

// One step from g and H at y: moves y and returns true when the search ends
// after it (steps counts it, from 1). prev holds the unit direction of the
// step before, zeros at the start.
template <int C>
inline bool newton_step(const double* g, const double* H, double sigma, double tol, int steps,
                        double* prev, double* y) {
  if constexpr (C == 1) {
    // The same operations for one component, as the grey search takes this
    // step at every pixel: its lengths are |v|, its directions the sign of
    // v (0 where v is 0 or not a number).
    double step, dir = 0;
    if (H[0] >= 0) {
      dir = g[0] > 0 || g[0] < 0 ? std::copysign(1.0, g[0]) : 1;
      step = sigma * dir;
    } else {
      const double delta = -g[0] / H[0];
      const double len = std::fabs(delta);
      if (len > 0) dir = std::copysign(1.0, delta);
      const double h = prev[0] * delta < 0 ? 0.5 : 1;
      step = len > sigma ? sigma * h * dir : h * delta;
    }
    *y = *y + step;
    if (steps >= max_steps || !(std::fabs(step) > tol)) return true;
    *prev = dir;
    return false;
  }
  double step[C], delta[C];
  double dir[C] = {};
  if (!newton_solve<C>(g, H, delta)) {
    // Not concave here: a fixed step uphill.
    if (!(step_length<C>(g, dir) > 0)) {
      const double r = std::sqrt(static_cast<double>(C));
      for (int a = 0; a < C; ++a) dir[a] = 1 / r;
    }
    for (int a = 0; a < C; ++a) step[a] = sigma * dir[a];
  } else {
    const double len = step_length<C>(delta, dir);
    double dot = prev[0] * delta[0];
    for (int a = 1; a < C; ++a) dot = dot + prev[a] * delta[a];
    const double h = dot < 0 ? 0.5 : 1;
    if (len > sigma) {
      for (int a = 0; a < C; ++a) step[a] = sigma * h * dir[a];
    } else {
      for (int a = 0; a < C; ++a) step[a] = h * delta[a];
    }
  }
  for (int a = 0; a < C; ++a) y[a] = y[a] + step[a];
  if (steps >= max_steps || !(step_length<C, false>(step, nullptr) > tol)) return true;
  for (int a = 0; a < C; ++a) prev[a] = dir[a];
  return false;
}

}  // namespace zavok

#endif
