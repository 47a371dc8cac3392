// The .Call behind the blur that calibration reads a picture's structure
// from: a double matrix and its taps, each checked, since a wrong length
// here would read past the end; with gradient TRUE, the squared length of
// the blurred plane's gradient instead.
#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <new>

#include "noise/blur.h"
#include "r/entry-points.h"

extern "C" {

SEXP zavok_blur(SEXP m, SEXP w, SEXP gradient) {
  SEXP dim = Rf_getAttrib(m, R_DimSymbol);
  if (TYPEOF(m) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("zavok: the blur needs a double matrix");
  if (TYPEOF(w) != REALSXP || XLENGTH(w) % 2 != 1)
    Rf_error("zavok: the blur needs an odd number of double taps");
  const std::size_t nrow = static_cast<std::size_t>(INTEGER(dim)[0]);
  const std::size_t ncol = static_cast<std::size_t>(INTEGER(dim)[1]);
  const std::size_t r = static_cast<std::size_t>(XLENGTH(w) / 2);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, INTEGER(dim)[0], INTEGER(dim)[1]));
  bool ok = true;
  try {
    zavok::blur_plane(REAL(m), nrow, ncol, REAL(w), r, REAL(out));
    if (Rf_asLogical(gradient) == TRUE) zavok::squared_gradient(REAL(out), nrow, ncol);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) Rf_error("zavok: no memory for the blur of a %.0f x %.0f picture", static_cast<double>(nrow), static_cast<double>(ncol));
  UNPROTECT(1);
  return out;
}

}  // extern "C"
