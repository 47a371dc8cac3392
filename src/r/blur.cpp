// The .Call behind the blur that calibration reads a picture's structure
// from: a double matrix and its taps, each checked, since a wrong length
// here would read past the end; with gradient TRUE, the squared length of
// the blurred plane's gradient instead.
#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <new>
#include <vector>

#include "noise/blur.h"
#include "r/entry-points.h"

namespace {

// Threads for the blurs: 1 to 1024, 1 for anything else.
int thread_count(SEXP threads) {
  const int n = Rf_asInteger(threads);
  return n == NA_INTEGER || n < 1 ? 1 : (n > 1024 ? 1024 : n);
}

void check_taps(SEXP w) {
  if (TYPEOF(w) != REALSXP || XLENGTH(w) % 2 != 1)
    Rf_error("zavok: the blur needs an odd number of double taps");
}

}  // namespace

extern "C" {

SEXP zavok_blur(SEXP m, SEXP w, SEXP gradient) {
  SEXP dim = Rf_getAttrib(m, R_DimSymbol);
  if (TYPEOF(m) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("zavok: the blur needs a double matrix");
  check_taps(w);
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

// The classes of structure from a list of double planes (each nrow * ncol
// values), their noise levels squared, the two cuts and the number of
// colour planes (those of no noise are left out of the list, not out of
// the mean): every plane blurred
// by w, its squared gradient in noise levels summed, the sum's root mean
// square cut. One pass per plane and no plane copied, where R made a copy
// for each operation.
SEXP zavok_blur_classes(SEXP planes, SEXP dim, SEXP w, SEXP noise2, SEXP cuts, SEXP colours,
                        SEXP threads) {
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 || INTEGER(dim)[0] < 0 || INTEGER(dim)[1] < 0)
    Rf_error("zavok: the classes need the picture's two sides");
  check_taps(w);
  if (TYPEOF(planes) != VECSXP || TYPEOF(noise2) != REALSXP || XLENGTH(noise2) != XLENGTH(planes))
    Rf_error("zavok: the classes need a list of planes and a noise level for each");
  if (TYPEOF(cuts) != REALSXP || XLENGTH(cuts) != 2) Rf_error("zavok: the classes need two cuts");
  const int n_colour = Rf_asInteger(colours);
  if (n_colour == NA_INTEGER || n_colour < 1 || n_colour < XLENGTH(planes))
    Rf_error("zavok: the classes need the number of colour planes, at least the planes given");
  const std::size_t nrow = static_cast<std::size_t>(INTEGER(dim)[0]);
  const std::size_t ncol = static_cast<std::size_t>(INTEGER(dim)[1]);
  const std::size_t n = nrow * ncol;
  for (R_xlen_t k = 0; k < XLENGTH(planes); ++k) {
    SEXP p = VECTOR_ELT(planes, k);
    if (TYPEOF(p) != REALSXP || static_cast<std::size_t>(XLENGTH(p)) != n)
      Rf_error("zavok: each plane of the classes needs %.0f double values", static_cast<double>(n));
  }
  const int team = thread_count(threads);
  SEXP out = PROTECT(Rf_allocMatrix(INTSXP, INTEGER(dim)[0], INTEGER(dim)[1]));
  const std::size_t r = static_cast<std::size_t>(XLENGTH(w) / 2);
  bool ok = true;
  try {
    std::vector<double> acc(n, 0.0);
    std::vector<double> g(n);
    for (R_xlen_t k = 0; k < XLENGTH(planes); ++k) {
      zavok::blur_plane(REAL(VECTOR_ELT(planes, k)), nrow, ncol, REAL(w), r, g.data(), team);
      zavok::squared_gradient(g.data(), nrow, ncol);
      zavok::add_scaled(acc.data(), g.data(), n, REAL(noise2)[k]);
    }
    zavok::structure_classes(acc.data(), n, static_cast<double>(n_colour), REAL(cuts)[0],
                             REAL(cuts)[1], INTEGER(out));
  } catch (...) {
    ok = false;
  }
  if (!ok) Rf_error("zavok: no memory for the classes of a %.0f x %.0f picture", static_cast<double>(nrow), static_cast<double>(ncol));
  UNPROTECT(1);
  return out;
}

// The blend's level of every pixel: the integer matrix of classes blurred
// by w and rounded to a level of `between` steps from one class to the
// next.
SEXP zavok_blur_levels(SEXP classes, SEXP w, SEXP between, SEXP threads) {
  SEXP dim = Rf_getAttrib(classes, R_DimSymbol);
  if (TYPEOF(classes) != INTSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("zavok: the blend needs an integer matrix of classes");
  check_taps(w);
  const int steps = Rf_asInteger(between);
  if (steps == NA_INTEGER || steps < 1 || steps > 1000) Rf_error("zavok: the blend needs 1 to 1000 steps between classes");
  const std::size_t nrow = static_cast<std::size_t>(INTEGER(dim)[0]);
  const std::size_t ncol = static_cast<std::size_t>(INTEGER(dim)[1]);
  const std::size_t n = nrow * ncol;
  const int team = thread_count(threads);
  SEXP out = PROTECT(Rf_allocMatrix(INTSXP, INTEGER(dim)[0], INTEGER(dim)[1]));
  const std::size_t r = static_cast<std::size_t>(XLENGTH(w) / 2);
  bool ok = true;
  try {
    std::vector<double> u(n);
    zavok::blur_plane(INTEGER(classes), nrow, ncol, REAL(w), r, u.data(), team);
    zavok::blend_levels(u.data(), n, steps, INTEGER(out));
  } catch (...) {
    ok = false;
  }
  if (!ok) Rf_error("zavok: no memory for the blend of a %.0f x %.0f picture", static_cast<double>(nrow), static_cast<double>(ncol));
  UNPROTECT(1);
  return out;
}

}  // extern "C"
