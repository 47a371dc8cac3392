// The .Call behind the maps of sigma and bandwidth (R/maps.R): one pass
// over the cells that checks every value and finds the distinct settings
// and each cell's setting. Maps are piecewise constant, so the setting of
// the cell before is tried first and the list of settings rarely searched.
#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "r/entry-points.h"

namespace {

// 0, or the fault of v against [lo, hi): 1 NA or NaN, 2 not finite or not
// above 0, 3 outside the limits.
int fault_of(double v, double lo, double hi) {
  if (std::isnan(v)) return 1;
  if (!std::isfinite(v) || !(v > 0)) return 2;
  if (v < lo || v >= hi) return 3;
  return 0;
}

}  // namespace

SEXP zavok_map_settings(SEXP sigma, SEXP bandwidth, SEXP limits) {
  if (TYPEOF(sigma) != REALSXP || TYPEOF(bandwidth) != REALSXP || TYPEOF(limits) != REALSXP ||
      XLENGTH(limits) != 5)
    Rf_error("zavok: the maps must be doubles, with five limits");
  const R_xlen_t ns = XLENGTH(sigma), nb = XLENGTH(bandwidth);
  const R_xlen_t n = ns > nb ? ns : nb;
  if (ns < 1 || nb < 1 || (ns != n && ns != 1) || (nb != n && nb != 1))
    Rf_error("zavok: the maps must be of one length, or one value");
  const double* lim = REAL(limits);
  const double* s = REAL(sigma);
  const double* b = REAL(bandwidth);
  const std::size_t cap = static_cast<std::size_t>(lim[4]);
  SEXP index = PROTECT(Rf_allocVector(INTSXP, n));
  int* idx = INTEGER(index);
  std::vector<double> us, ub;
  int fault = 0;
  std::size_t last = 0;
  for (R_xlen_t i = 0; i < n && fault == 0; ++i) {
    const double si = s[ns == 1 ? 0 : i], bi = b[nb == 1 ? 0 : i];
    if (!us.empty() && us[last] == si && ub[last] == bi) {
      idx[i] = static_cast<int>(last);
      continue;
    }
    if ((fault = fault_of(si, lim[0], lim[1])) != 0) break;
    if ((fault = fault_of(bi, lim[2], lim[3])) != 0) {
      fault += 10;
      break;
    }
    std::size_t k = 0;
    while (k < us.size() && !(us[k] == si && ub[k] == bi)) ++k;
    if (k == us.size()) {
      if (us.size() == cap) {
        fault = 100;
        break;
      }
      us.push_back(si);
      ub.push_back(bi);
    }
    last = k;
    idx[i] = static_cast<int>(k);
  }
  const R_xlen_t k = fault ? 0 : static_cast<R_xlen_t>(us.size());
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SET_VECTOR_ELT(out, 0, index);
  SEXP os = Rf_allocVector(REALSXP, k);
  SET_VECTOR_ELT(out, 1, os);
  SEXP ob = Rf_allocVector(REALSXP, k);
  SET_VECTOR_ELT(out, 2, ob);
  for (R_xlen_t j = 0; j < k; ++j) {
    REAL(os)[j] = us[static_cast<std::size_t>(j)];
    REAL(ob)[j] = ub[static_cast<std::size_t>(j)];
  }
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(fault));
  UNPROTECT(2);
  return out;
}
