// The smallest and largest finite value of a picture, in one pass shared
// out over threads. R's range() is a serial pass, and the finite form first
// copies the finite values: on a fast call that cost more than the
// smoothing itself.
#ifndef ZAVOK_SMOOTHING_VALUE_RANGE_H
#define ZAVOK_SMOOTHING_VALUE_RANGE_H

#include <cstddef>

namespace zavok {

// lo > hi (HUGE_VAL, -HUGE_VAL) when no value is finite.
struct FiniteRange {
  double lo;
  double hi;
};

// Over x[0 .. n - 1]. Of -0 and +0 the one met first in x is kept, whatever
// the thread count, as R's own min() and max() keep it.
FiniteRange finite_range(const double* x, std::size_t n, int threads);

}  // namespace zavok

#endif
