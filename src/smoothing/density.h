// The normal density as the kernel is defined. The literal search evaluates
// it per cell and the tables are made with it, so both get the same bits.
#ifndef ZAVOK_SMOOTHING_DENSITY_H
#define ZAVOK_SMOOTHING_DENSITY_H

#include "round-as-written.h"

#include <cmath>

namespace zavok {

constexpr double sqrt_2pi = 2.5066282746310002;

// N(u; tau): the order of these operations is part of the result.
inline double normal(double u, double tau) {
  const double z = u / tau;
  return std::exp(-0.5 * (z * z)) / (tau * sqrt_2pi);
}

}  // namespace zavok

#endif
