// The .C entry points called as R calls them, on copies of the arguments,
// into a result pre-filled with a value no smoothing gives here.
#ifndef ZAVOK_TESTS_ENTRY_CALLS_H
#define ZAVOK_TESTS_ENTRY_CALLS_H

#include <cstring>
#include <vector>

#include "r/entry-points.h"

namespace entry {

inline std::vector<double> cggm(std::vector<double> img, int nrow, int ncol, double sigma,
                                double spatial) {
  std::vector<double> out(img.size(), -12345.0);
  c_cggm(img.data(), &nrow, &ncol, &sigma, &spatial, out.data());
  return out;
}

inline std::vector<double> cggm_lts(std::vector<double> img, int nrow, int ncol, double sigma,
                                    double spatial, double trim) {
  std::vector<double> out(img.size(), -12345.0);
  c_cggm_lts(img.data(), &nrow, &ncol, &sigma, &spatial, &trim, out.data());
  return out;
}

// Equality of the bits, so -0 differs from 0 and a NaN equals only a NaN with
// the same payload.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace entry

#endif
