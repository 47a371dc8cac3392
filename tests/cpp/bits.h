// Doubles compared by their bits, as the library's results must match the
// literal evaluations: shared by the C++ tests and the fuzz targets.
#ifndef ZAVOK_TESTS_BITS_H
#define ZAVOK_TESTS_BITS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bits {

inline std::uint64_t of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline std::vector<std::uint64_t> of(const std::vector<double>& v) {
  std::vector<std::uint64_t> b(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) b[i] = of(v[i]);
  return b;
}

inline double from(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Every bit: -0 differs from 0, and a NaN equals only a NaN with the same
// payload.
inline bool identical(double a, double b) { return of(a) == of(b); }

// Every bit, with any NaN equal to any NaN: when both operands of a sum or
// product are NaN, which one comes out depends on the operand order the
// compiler picks for that commutative operation, and it picks differently
// even for the same literal code at -O0 and -O2.
inline bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return of(a) == of(b);
}

}  // namespace bits

#endif
