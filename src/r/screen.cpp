// The .Calls behind the impulse screen of the calibration. The R code that
// calls them passes a double matrix and, where asked for, integer or
// logical matrices of its size; each is checked all the same, since a
// wrong length here would read past the end.
#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <cstddef>
#include <new>
#include <vector>

#include "noise/screen.h"
#include "r/entry-points.h"

namespace {

// The plane points into m's own storage, with no copy, so m has to stay protected for as long as
// the plane is used, as a .Call argument is.
zavok::ScreenPlane plane_of(SEXP m) {
  SEXP dim = Rf_getAttrib(m, R_DimSymbol);
  // A plain vector has no dim attribute, and the NULL found instead fails the INTSXP test before
  // its length is asked for.
  if (TYPEOF(m) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("zavok: the screen needs a double matrix");
  const int nr = INTEGER(dim)[0];
  const int nc = INTEGER(dim)[1];
  return {REAL(m), static_cast<std::size_t>(nr), static_cast<std::size_t>(nc)};
}

// A logical or integer matrix of the plane's size, as ints.
const int* cells_of(SEXP x, zavok::ScreenPlane m, const char* what) {
  if ((TYPEOF(x) != LGLSXP && TYPEOF(x) != INTSXP) ||
      static_cast<std::size_t>(XLENGTH(x)) != m.nrow * m.ncol)
    Rf_error("zavok: the screen's %s is not a logical or integer matrix of the plane's size", what);
  // R keeps logicals as ints, so either type can be read through one pointer; an NA arrives as
  // INT_MIN.
  return TYPEOF(x) == LGLSXP ? LOGICAL(x) : INTEGER(x);
}

// The type must be double: 1 passes and 1L is refused. Only type and length are checked, so NA and
// NaN go through to the caller.
double number_of(SEXP x, const char* what) {
  if (TYPEOF(x) != REALSXP || XLENGTH(x) != 1) Rf_error("zavok: the screen's %s is not a number", what);
  return REAL(x)[0];
}

// Returns an unprotected vector whose cells are not yet set, so the caller must protect it at once
// and have every cell written.
SEXP logical_like(SEXP m) {
  SEXP out = PROTECT(Rf_allocVector(LGLSXP, XLENGTH(m)));
  Rf_setAttrib(out, R_DimSymbol, Rf_getAttrib(m, R_DimSymbol));
  UNPROTECT(1);
  return out;
}

// Flags 0 .. n - 1 marked by the 1-based indices in idx, an integer vector
// (others ignored). Throws std::bad_alloc.
void mark(SEXP idx, std::size_t n, std::vector<unsigned char>& flags) {
  flags.assign(n, 0);
  const int* p = INTEGER(idx);
  // NA_INTEGER is INT_MIN and drops out with the indices below 1, and a repeated index sets its
  // flag again. With n = 3, indices 2, 2, 5, NA give flags 0, 1, 0.
  for (R_xlen_t k = 0; k < XLENGTH(idx); ++k)
    if (p[k] >= 1 && static_cast<std::size_t>(p[k]) <= n) flags[static_cast<std::size_t>(p[k]) - 1] = 1;
}

}  // namespace

extern "C" {

SEXP zavok_screen_unexplained(SEXP m, SEXP tol) {
  const zavok::ScreenPlane p = plane_of(m);
  const double t = number_of(tol, "tolerance");
  SEXP out = PROTECT(logical_like(m));
  zavok::screen_unexplained(p, t, LOGICAL(out));
  UNPROTECT(1);
  return out;
}

SEXP zavok_screen_spread(SEXP m, SEXP rows, SEXP cols, SEXP skip) {
  const zavok::ScreenPlane p = plane_of(m);
  // A NULL skip means no mask: s stays null, and the residuals are told so by s != nullptr.
  const int* s = Rf_isNull(skip) ? nullptr : cells_of(skip, p, "mask");
  if (TYPEOF(rows) != INTSXP || TYPEOF(cols) != INTSXP)
    Rf_error("zavok: the screen's real rows and columns are not integers");
  double med = 0;
  bool ok = true;
  {
    // Everything that owns memory lives in this block, which no R error leaves.
    std::vector<unsigned char> r;
    std::vector<unsigned char> c;
    std::vector<double> e;
    try {
      mark(rows, p.nrow, r);
      mark(cols, p.ncol, c);
      zavok::screen_residuals(p, r.data(), c.data(), s, s != nullptr, e);
      med = zavok::screen_median(e.data(), e.size());
    } catch (const std::bad_alloc&) {
      // Only noted here, since Rf_error would jump past the destructors of r, c and e; the error
      // is raised once the block has freed them.
      ok = false;
    }
  }
  if (!ok) Rf_error("zavok: out of memory");
  return Rf_ScalarReal(med);
}

SEXP zavok_screen_flat(SEXP m, SEXP code, SEXP tol) {
  const zavok::ScreenPlane p = plane_of(m);
  const int* k = cells_of(code, p, "code");
  const double t = number_of(tol, "tolerance");
  SEXP out = PROTECT(logical_like(m));
  zavok::screen_flat(p, k, t, LOGICAL(out));
  UNPROTECT(1);
  return out;
}

// The mask is logical, which plane_of() refuses, so its dimensions are checked here.
SEXP zavok_screen_grow(SEXP mask) {
  SEXP dim = Rf_getAttrib(mask, R_DimSymbol);
  if (TYPEOF(mask) != LGLSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("zavok: the screen's mask is not a logical matrix");
  const std::size_t nr = static_cast<std::size_t>(INTEGER(dim)[0]);
  const std::size_t nc = static_cast<std::size_t>(INTEGER(dim)[1]);
  SEXP out = PROTECT(logical_like(mask));
  zavok::screen_grow(LOGICAL(mask), nr, nc, LOGICAL(out));
  UNPROTECT(1);
  return out;
}

SEXP zavok_screen_reference(SEXP m, SEXP code) {
  const zavok::ScreenPlane p = plane_of(m);
  const int* k = cells_of(code, p, "code");
  const std::size_t n = p.nrow * p.ncol;
  // Positions are returned as R integers, and the largest, i + 1 = n, must fit an int.
  if (n > static_cast<std::size_t>(INT_MAX)) Rf_error("zavok: the screen's tile is too large");
  R_xlen_t hits = 0;
  // A first pass counts the cells coded 2, so that the three vectors are allocated at their exact
  // length before the second pass fills them.
  for (std::size_t i = 0; i < n; ++i) hits += k[i] == 2;
  SEXP at = PROTECT(Rf_allocVector(INTSXP, hits));
  SEXP value = PROTECT(Rf_allocVector(REALSXP, hits));
  SEXP count = PROTECT(Rf_allocVector(REALSXP, hits));
  R_xlen_t h = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (k[i] != 2) continue;
    int used = 0;
    const double v = zavok::screen_reference(p, k, i, &used);
    // Cells run down the columns, and R counts from 1: in a 3 x 4 plane, row 2 of column 3 is i =
    // 7 and is returned as 8.
    INTEGER(at)[h] = static_cast<int>(i + 1);
    // With no value used there is no reference, and the cell gets NA and a count of 0.
    REAL(value)[h] = used == 0 ? NA_REAL : v;
    REAL(count)[h] = used;
    ++h;
  }
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, at);
  SET_VECTOR_ELT(out, 1, value);
  SET_VECTOR_ELT(out, 2, count);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("at"));
  SET_STRING_ELT(names, 1, Rf_mkChar("value"));
  SET_STRING_ELT(names, 2, Rf_mkChar("count"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  // Balances at, value, count, out and names.
  UNPROTECT(5);
  return out;
}

SEXP zavok_screen_exact(SEXP m) { return Rf_ScalarReal(zavok::screen_exact_share(plane_of(m))); }

}  // extern "C"
