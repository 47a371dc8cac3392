// The .C entry points: unpack the pointers, run the shared row loop on one
// thread with a "Row: i / n" line before each row, and report through R only
// after the C++ work has returned.
#include <R_ext/Print.h>
#include <R_ext/Utils.h>

#include "r/entry-points.h"
#include "r/session.h"
#include "smoothing/api.h"

namespace {

struct RowLine {
  int row;
  int nrow;
};

void print_and_check(void* data) {
  const RowLine* r = static_cast<const RowLine*>(data);
  Rprintf("Row: %i / %i\n", r->row, r->nrow);
  R_CheckUserInterrupt();
}

bool print_row(void* context, int row, int nrow) {
  zavok::Session* session = static_cast<zavok::Session*>(context);
  RowLine line{row, nrow};
  return session->run(print_and_check, &line);
}

void run(const double* image, int nrow, int ncol, const zavok::SmoothParams& params,
         double* result) {
  SEXP token = PROTECT(R_MakeUnwindCont());
  zavok::Session session(token, nullptr);
  session.window_argument("spatial", params.spatial, -1, nrow, ncol);
  zavok::Hooks hooks;
  hooks.row = print_row;
  hooks.context = &session;
  const zavok::Outcome out = zavok::smooth(image, nrow, ncol, params, nullptr, result, hooks);
  session.finish(out);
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
