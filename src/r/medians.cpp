// The .Call behind the medians of the rows of a double matrix, their
// values that are not numbers left out, as R's median(na.rm = TRUE) finds
// each (screen_median()): calibration takes the median of each suspect
// value's neighbours, where apply() over the rows took a tenth of the
// preparation of a sample with impulses.
#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>

#include "noise/screen.h"
#include "r/entry-points.h"

extern "C" {

SEXP zavok_row_medians(SEXP m) {
  SEXP dim = Rf_getAttrib(m, R_DimSymbol);
  if (TYPEOF(m) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("zavok: the row medians need a double matrix");
  const std::size_t nrow = static_cast<std::size_t>(INTEGER(dim)[0]);
  const std::size_t ncol = static_cast<std::size_t>(INTEGER(dim)[1]);
  // A row's values, in R's keeping so that an error leaks nothing.
  SEXP room = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(ncol)));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(nrow)));
  const double* v = REAL(m);
  double* row = REAL(room);
  for (std::size_t i = 0; i < nrow; ++i) {
    std::size_t n = 0;
    for (std::size_t j = 0; j < ncol; ++j) {
      const double x = v[j * nrow + i];
      if (!std::isnan(x)) row[n++] = x;
    }
    REAL(out)[i] = n == 0 ? NA_REAL : zavok::screen_median(row, n);
  }
  UNPROTECT(2);
  return out;
}

}  // extern "C"
