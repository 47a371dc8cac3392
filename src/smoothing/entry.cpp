// The .C entry points: unpack the pointers, run the shared row loop on one
// thread, and report through R only after the C++ work has returned.
#include "smoothing/host.h"
#include "smoothing/smoothing.h"

namespace {

void run(const double* image, int nrow, int ncol, const zavok::SmoothParams& params,
         double* result) {
  SEXP token = PROTECT(R_MakeUnwindCont());
  zavok::host::RowPrinter printer{token, false};
  const zavok::Outcome out =
      zavok::smooth(image, nrow, ncol, params, result, zavok::host::print_row, &printer);
  zavok::host::finish(out, token, printer.unwinding);
  UNPROTECT(1);
}

}  // namespace

extern "C" {

void c_cggm(double* image, int* nrow, int* ncol, double* sigma, double* spatial,
            double* result) {
  zavok::SmoothParams params;
  params.sigma = *sigma;
  params.spatial = *spatial;
  run(image, *nrow, *ncol, params, result);
}

void c_cggm_lts(double* image, int* nrow, int* ncol, double* sigma, double* spatial,
                double* trim, double* result) {
  zavok::SmoothParams params;
  params.sigma = *sigma;
  params.spatial = *spatial;
  params.trimmed = true;
  params.trim = *trim;
  run(image, *nrow, *ncol, params, result);
}

}  // extern "C"
