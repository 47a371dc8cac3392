// The library called as the tests call it: the .C entry points as R calls
// them, on copies of the arguments, into a result pre-filled with a value no
// smoothing gives here; and smooth() with a chosen kernel.
#ifndef ZAVOK_TESTS_CALLS_H
#define ZAVOK_TESTS_CALLS_H

#include <gtest/gtest.h>

#include <vector>

#include "r/entry-points.h"
#include "smoothing/api.h"

namespace calls {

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

// A whole call through smooth() with its knobs, which must succeed.
inline std::vector<double> run(const std::vector<double>& img, int nrow, int ncol,
                               zavok::SmoothParams p, zavok::Kernel kernel, int threads,
                               zavok::Counters* counters = nullptr, bool value_ids = true) {
  std::vector<double> out(img.size(), -777.0);
  p.threads = threads;
  zavok::Knobs knobs;
  knobs.kernel = kernel;
  knobs.value_ids = value_ids;
  knobs.value_ids_always = value_ids;
  knobs.counters = counters;
  const zavok::Outcome o =
      zavok::smooth(img.data(), nrow, ncol, p, nullptr, out.data(), zavok::Hooks(), knobs);
  EXPECT_EQ(o.status, zavok::Status::ok);
  return out;
}

}  // namespace calls

#endif
