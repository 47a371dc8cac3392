// The .Call behind the R side's range checks (the sigma warning, the far
// values that scaled calls replace): one threaded pass over x.
#include <R.h>
#include <Rinternals.h>

#include <cstddef>

#include "r/entry-points.h"
#include "r/params.h"
#include "smoothing/value-range.h"

SEXP zavok_range(SEXP x, SEXP params) {
  zavok::check_params(params);
  if (TYPEOF(x) != REALSXP) Rf_error("zavok: x must be of type double");
  const int threads = zavok::int_field(params, "threads");
  const double values = zavok::real_field(params, "values");
  const std::size_t n = static_cast<std::size_t>(XLENGTH(x));
  if (!(values >= 0) || values > static_cast<double>(n))
    Rf_error("zavok: params$values must be between 0 and length(x)");
  const std::size_t m = static_cast<std::size_t>(values);
  const zavok::FiniteRange v = zavok::finite_range(REAL(x), m, threads);
  const zavok::FiniteRange rest = zavok::finite_range(REAL(x) + m, n - m, threads);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 4));
  double* o = REAL(out);
  o[0] = v.lo;
  o[1] = v.hi;
  o[2] = rest.lo < v.lo ? rest.lo : v.lo;
  o[3] = rest.hi > v.hi ? rest.hi : v.hi;
  UNPROTECT(1);
  return out;
}
