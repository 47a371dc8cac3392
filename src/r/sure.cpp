// The .Call behind calibration's score of one setting: the Monte-Carlo SURE
// terms of the sample's values read straight from the smoothed sample, in
// one pass, where R made a vector of every intermediate (a fifth of a grey
// calibration's time). The sums add in R's order into a long double, as
// R's sum() does, so that a score is the one R's arithmetic gave: scores
// that tie to their last bits (windows wider than their weights reach)
// then break their ties as they always did.
#include "round-as-written.h"

#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "r/entry-points.h"

namespace {

// Element `name` of list `l`, a double (or, for positions, integer)
// vector of n values; n < 0 takes the first one's length.
SEXP field(SEXP l, const char* name, int type, R_xlen_t n) {
  SEXP names = Rf_getAttrib(l, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) Rf_error("zavok: the score's values must be a named list");
  for (R_xlen_t i = 0; i < XLENGTH(l); ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) != 0) continue;
    SEXP v = VECTOR_ELT(l, i);
    if (TYPEOF(v) != type || (n >= 0 && XLENGTH(v) != n))
      Rf_error("zavok: the score's `%s` has the wrong type or length", name);
    return v;
  }
  Rf_error("zavok: the score needs `%s`", name);
}

// Positions 1..len of the smoothed sample, checked: a wrong one would read
// past its end.
const int* positions(SEXP at, R_xlen_t len) {
  const int* p = INTEGER(at);
  for (R_xlen_t i = 0; i < XLENGTH(at); ++i)
    if (p[i] == NA_INTEGER || p[i] < 1 || p[i] > len) Rf_error("zavok: a scored value lies outside the sample");
  return p;
}

struct Values {
  R_xlen_t n;
  const int* at;
  const int* at_e;
  const double* y;
  const double* sd2;
  const double* b;
};

Values values_of(SEXP l, R_xlen_t len) {
  SEXP at = field(l, "at", INTSXP, -1);
  const R_xlen_t n = XLENGTH(at);
  return {n, positions(at, len), positions(field(l, "at_e", INTSXP, n), len),
          REAL(field(l, "y", REALSXP, n)), REAL(field(l, "sd2", REALSXP, n)),
          REAL(field(l, "b", REALSXP, n))};
}

}  // namespace

extern "C" {

// f: the smoothed sample; gauss: list(at, at_e, y, sd2, b, either,
// move_var) of the values scored as Gaussian (at_e their perturbed
// copies); impulse: list(at, at_e, y, sd2, b, ref, weight); terms: TRUE for
// each Gaussian value's own term (`lost` where its result is not finite).
SEXP zavok_sure_terms(SEXP f, SEXP gauss, SEXP impulse, SEXP terms, SEXP lost) {
  if (TYPEOF(f) != REALSXP) Rf_error("zavok: the score needs the smoothed sample as doubles");
  if (TYPEOF(gauss) != VECSXP || TYPEOF(impulse) != VECSXP)
    Rf_error("zavok: the score needs its values as lists");
  const R_xlen_t len = XLENGTH(f);
  const double* fv = REAL(f);
  const Values g = values_of(gauss, len);
  const double* either = REAL(field(gauss, "either", REALSXP, g.n));
  const double* move_var = REAL(field(gauss, "move_var", REALSXP, g.n));
  const Values im = values_of(impulse, len);
  const double* ref = REAL(field(impulse, "ref", REALSXP, im.n));
  const double* weight = REAL(field(impulse, "weight", REALSXP, im.n));
  const bool want = Rf_asLogical(terms) == TRUE;
  const double lost_value = Rf_asReal(lost);

  SEXP out_terms = PROTECT(want ? Rf_allocVector(REALSXP, g.n) : R_NilValue);
  double* tp = want ? REAL(out_terms) : nullptr;
  long double gaussian = 0, moved = 0, moved_den = 0, impulses = 0;
  double bad = 0, bad_impulse = 0;
  for (R_xlen_t i = 0; i < g.n; ++i) {
    const double fy = fv[g.at[i] - 1];
    const double fe = fv[g.at_e[i] - 1];
    if (!(std::isfinite(fy) && std::isfinite(fe))) {
      bad += 1;
      if (tp) tp[i] = lost_value;
      continue;
    }
    const double d = g.y[i] - fy;
    const double d2 = d * d;
    double t = d2 - g.sd2[i];
    t = t + g.b[i] * (fe - fy);
    // A value with one like it, a stroke or two impulses side by side,
    // costs the lesser of keeping it and replacing it by its neighbours.
    if (std::isfinite(either[i])) {
      const double e = fy - either[i];
      const double e2 = e * e;
      if (e2 < t) t = e2;
    }
    gaussian += t;
    const double cap = 16 * move_var[i];
    moved += d2 < cap ? d2 : cap;
    moved_den += move_var[i];
    if (tp) tp[i] = t;
  }
  for (R_xlen_t i = 0; i < im.n; ++i) {
    const double fi = fv[im.at[i] - 1];
    const double fe = fv[im.at_e[i] - 1];
    if (!(std::isfinite(fi) && std::isfinite(fe))) {
      bad_impulse += 1;
      continue;
    }
    const double d = im.y[i] - fi;
    double as_gauss = d * d - im.sd2[i];
    as_gauss = as_gauss + im.b[i] * (fe - fi);
    const double r = fi - ref[i];
    const double w = weight[i];
    const double against = w * (r * r);
    impulses += against + (1 - w) * as_gauss;
  }
  const char* names[] = {"gaussian", "impulses", "bad", "bad_impulse", "moved", "moved_den", "terms", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(static_cast<double>(gaussian)));
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(static_cast<double>(impulses)));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(bad));
  SET_VECTOR_ELT(out, 3, Rf_ScalarReal(bad_impulse));
  SET_VECTOR_ELT(out, 4, Rf_ScalarReal(static_cast<double>(moved)));
  SET_VECTOR_ELT(out, 5, Rf_ScalarReal(static_cast<double>(moved_den)));
  SET_VECTOR_ELT(out, 6, out_terms);
  UNPROTECT(2);
  return out;
}

}  // extern "C"
