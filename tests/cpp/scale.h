// Counts of random cases, scaled by the environment variable
// ZAVOK_TEST_SCALE (a number in (0, 1], 1 when unset or not such a number),
// so that the suite stays quick under emulation. Grids of chosen cases are
// never scaled.
#ifndef ZAVOK_TESTS_SCALE_H
#define ZAVOK_TESTS_SCALE_H

#include <cmath>
#include <cstdlib>

namespace scale {

// n scaled, and at least 1.
inline int cases(int n) {
  const char* v = std::getenv("ZAVOK_TEST_SCALE");
  if (!v) return n;
  char* end = nullptr;
  const double f = std::strtod(v, &end);
  if (end == v || *end != '\0' || !(f > 0) || f > 1) return n;
  const int m = static_cast<int>(std::ceil(n * f));
  return m < 1 ? 1 : m;
}

}  // namespace scale

#endif
