// The parameter list's reader; see params.h.
#include "r/params.h"

#include <climits>
#include <cstddef>
#include <cstring>

namespace zavok {

namespace {

// NA_LOGICAL is a nonzero int, so NA has to be refused here: the != 0 in flag_field() would
// otherwise read it as TRUE.
bool is_flag(SEXP x) {
  return TYPEOF(x) == LGLSXP && XLENGTH(x) == 1 && LOGICAL(x)[0] != NA_LOGICAL;
}

// Checks type and length only: NA, NaN and infinities pass, while an integer such as 1L does not.
bool is_real(SEXP x) { return TYPEOF(x) == REALSXP && XLENGTH(x) == 1; }

}  // namespace

// A linear search in which the first of duplicate names wins. An absent name and an element
// holding NULL give the same R_NilValue. The names are read as strings unchecked, so
// check_params() must have passed first.
SEXP field(SEXP params, const char* name) {
  SEXP names = Rf_getAttrib(params, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(params); ++i)
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(params, i);
  return R_NilValue;
}

// An absent field arrives as R_NilValue and fails the type test, so a field read this way is
// required; the same holds for flag_field() and int_field().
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

// No coercion: 4L is accepted, the double 4 is an error.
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
  SEXP radius = field(params, "radius");
  p->window = radius != R_NilValue;
  if (p->window) {
    // One radius and bandwidth for a square window, or c(rows, cols) of
    // either for a rectangle.
    SEXP bandwidth = field(params, "bandwidth");
    // The lengths are tested before any element is read; nr - 1 then indexes the last radius,
    // which is the first again when only one is given.
    const R_xlen_t nr = XLENGTH(radius), nb = XLENGTH(bandwidth);
    if (TYPEOF(radius) != INTSXP || (nr != 1 && nr != 2) || INTEGER(radius)[0] == NA_INTEGER ||
        INTEGER(radius)[nr - 1] == NA_INTEGER)
      Rf_error("zavok: params$radius must be one or two integers");
    if (TYPEOF(bandwidth) != REALSXP || (nb != 1 && nb != 2))
      Rf_error("zavok: params$bandwidth must be one or two doubles");
    p->radius = INTEGER(radius)[0];
    p->bandwidth = REAL(bandwidth)[0];
    // Either vector having two values makes a rectangle, and the single value of the other serves
    // both directions: radius c(2L, 5L) with bandwidth 1.5 gives radius 2, radius_cols 5, and 1.5
    // for both bandwidths.
    if (nr == 2 || nb == 2) {
      p->radius_cols = INTEGER(radius)[nr - 1];
      p->bandwidth_cols = REAL(bandwidth)[nb - 1];
      // A negative radius along columns would read as a square window.
      if (p->radius_cols < 0) Rf_error("zavok: params$radius must not be negative");
    }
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
  // Absent from the lists that never ask for the level-stack engine.
  p->levels = field(params, "levels") != R_NilValue && flag_field(params, "levels");
  p->simd = flag_field(params, "simd");
  p->threads = int_field(params, "threads");
  read_map(params, p);
}

void read_map(SEXP params, SmoothParams* p) {
  SEXP index = field(params, "map_index");
  // Without a map the map members of *p keep whatever the caller set.
  if (index == R_NilValue) return;
  if (TYPEOF(index) != INTSXP) Rf_error("zavok: params$map_index must be integers");
  SEXP sigma = field(params, "map_sigma"), bandwidth = field(params, "map_bandwidth");
  SEXP tol = field(params, "map_tol");
  const R_xlen_t n = XLENGTH(sigma);
  if (TYPEOF(sigma) != REALSXP || TYPEOF(bandwidth) != REALSXP || TYPEOF(tol) != REALSXP ||
      n < 1 || n > INT_MAX || XLENGTH(bandwidth) != n || XLENGTH(tol) != n)
    Rf_error("zavok: params$map_sigma, map_bandwidth and map_tol must be doubles of one length");
  // The compiled code checks that the index fits the strip and its settings.
  p->map_index = INTEGER(index);
  // Cells count pixels and map_count counts settings: 12 pixels sharing 3 settings give 12 and 3.
  // The INT_MAX bound above keeps the cast of n exact.
  p->map_cells = static_cast<std::size_t>(XLENGTH(index));
  p->map_count = static_cast<int>(n);
  p->map_sigma = REAL(sigma);
  p->map_bandwidth = REAL(bandwidth);
  p->map_tol = REAL(tol);
}

}  // namespace zavok
