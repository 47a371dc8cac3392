// The parameter list's reader; see params.h.
#include "r/params.h"

#include <cstring>

namespace zavok {

namespace {

bool is_flag(SEXP x) {
  return TYPEOF(x) == LGLSXP && XLENGTH(x) == 1 && LOGICAL(x)[0] != NA_LOGICAL;
}

bool is_real(SEXP x) { return TYPEOF(x) == REALSXP && XLENGTH(x) == 1; }

}  // namespace

SEXP field(SEXP params, const char* name) {
  SEXP names = Rf_getAttrib(params, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(params); ++i)
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(params, i);
  return R_NilValue;
}

double real_field(SEXP params, const char* name) {
  SEXP v = field(params, name);
  if (!is_real(v)) Rf_error("zavok: params$%s must be a single double", name);
  return REAL(v)[0];
}

bool flag_field(SEXP params, const char* name) {
  SEXP v = field(params, name);
  if (!is_flag(v)) Rf_error("zavok: params$%s must be TRUE or FALSE", name);
  return LOGICAL(v)[0] != 0;
}

int int_field(SEXP params, const char* name) {
  SEXP v = field(params, name);
  if (TYPEOF(v) != INTSXP || XLENGTH(v) != 1 || INTEGER(v)[0] == NA_INTEGER)
    Rf_error("zavok: params$%s must be a single integer", name);
  return INTEGER(v)[0];
}

void check_params(SEXP params) {
  if (TYPEOF(params) != VECSXP || TYPEOF(Rf_getAttrib(params, R_NamesSymbol)) != STRSXP)
    Rf_error("zavok: params must be a named list");
}

void read_window(SEXP params, SmoothParams* p) {
  p->window = field(params, "radius") != R_NilValue;
  if (p->window) {
    p->radius = int_field(params, "radius");
    p->bandwidth = real_field(params, "bandwidth");
  } else {
    p->spatial = real_field(params, "spatial");
  }
}

void read_smooth_params(SEXP params, SmoothParams* p) {
  p->sigma = real_field(params, "sigma");
  read_window(params, p);
  p->na_rm = flag_field(params, "na_rm");
  p->trim = real_field(params, "trim");
  p->trimmed = flag_field(params, "trimmed");
  p->tol = real_field(params, "tol");
  p->clamp = flag_field(params, "clamp");
  p->exact = flag_field(params, "exact");
  p->simd = flag_field(params, "simd");
  p->threads = int_field(params, "threads");
}

}  // namespace zavok
