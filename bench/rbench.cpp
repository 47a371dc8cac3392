// .C entry points for bench/whole-call.R, built by that script with
// R CMD SHLIB into a temporary directory together with copies of the
// library's sources: the literal kernels (search_literal() itself, and the
// test suite's oracle), and the library's kernels with their counters of
// Newton steps and cell evaluations. Not part of the package.
#include <R.h>

#include <algorithm>
#include <vector>

#include "oracle.h"
#include "smoothing/api.h"

namespace {

// The oracle's smoothers: every factor afresh, the literal sort and trimmed
// fit. Finite images only (the literal sort never ends on NaN keys).
void oracle_call(const double* image, int nrow, int ncol, double sigma, double spatial,
                 bool trimmed, double trim, double* result) {
  const std::vector<double> img(image, image + static_cast<std::size_t>(nrow) * ncol);
  const std::vector<double> out = trimmed
                                      ? oracle::cggm_lts(img, nrow, ncol, sigma, spatial, trim)
                                      : oracle::cggm(img, nrow, ncol, sigma, spatial);
  std::copy(out.begin(), out.end(), result);
}

}  // namespace

extern "C" {

// kernel: 0 oracle, 1 literal (search_literal), 2 exact, 3 vectorised.
// counts gets the Newton steps and the cell evaluations (kernels 2 and 3);
// status the zavok::Status, as an int.
void zb_run(double* image, int* nrow, int* ncol, double* sigma, double* spatial,
            int* trimmed, double* trim, int* kernel, int* threads, double* result,
            double* counts, int* status) {
  counts[0] = counts[1] = 0;
  *status = 0;
  if (*kernel == 0) {
    oracle_call(image, *nrow, *ncol, *sigma, *spatial, *trimmed != 0, *trim, result);
    return;
  }
  zavok::SmoothParams p;
  p.sigma = *sigma;
  p.spatial = *spatial;
  p.trimmed = *trimmed != 0;
  p.trim = *trim;
  p.threads = *threads;
  zavok::Counters c;
  zavok::Knobs knobs;
  knobs.kernel = *kernel == 1   ? zavok::Kernel::literal
                 : *kernel == 2 ? zavok::Kernel::exact
                                : zavok::Kernel::vector;
  knobs.counters = &c;
  const zavok::Outcome o =
      zavok::smooth(image, *nrow, *ncol, p, nullptr, result, zavok::Hooks(), knobs);
  counts[0] = c.steps;
  counts[1] = c.cells;
  *status = static_cast<int>(o.status);
}

void zb_vector_available(int* yes) { *yes = zavok::vector_kernel_available() ? 1 : 0; }

}  // extern "C"
