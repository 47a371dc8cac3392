// The guarded Newton step every search takes from its window sums, so that
// the literal, exact and vectorised searches cannot drift apart in the rule.
#ifndef ZAVOK_SMOOTHING_NEWTON_H
#define ZAVOK_SMOOTHING_NEWTON_H

#include "round-as-written.h"

#include <cmath>

namespace zavok {

// Upper bound on the steps of one search.
constexpr int max_steps = 31;

// One step from the sums d1, d2 at *y: moves *y and returns true when the
// search ends after this step (steps counts it, from 1), the 31st or one of
// at most tol; a step that is not a number ends it too. *prev holds the
// direction of the step before, 0 at the start.
inline bool newton_step(double d1, double d2, double sigma, double tol, int steps, int* prev,
                        double* y) {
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
    const double h = *prev * dir == -1 ? 0.5 : 1;
    step = std::fabs(delta) > sigma ? sigma * h * dir : h * delta;
  }
  *y = *y + step;
  if (steps >= max_steps || !(std::fabs(step) > tol)) return true;
  *prev = dir;
  return false;
}

}  // namespace zavok

#endif
