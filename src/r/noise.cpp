// The .Call behind noise_sd(): estimates per plane of a matrix or array,
// and, for a raster read in blocks, the responses of one block and the
// estimate from responses gathered over all of them. noise_sd() has
// checked and coerced every argument.
#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <cstring>

#include "noise/noise.h"
#include "r/entry-points.h"
#include "r/params.h"

namespace {

using zavok::field;
using zavok::int_field;

// Room for the responses of rows r0 .. r1 - 1 of an image ncol wide.
R_xlen_t room(int r0, int r1, int ncol) {
  if (r1 <= r0 || ncol < 3) return 0;
  return static_cast<R_xlen_t>(r1 - r0) * static_cast<R_xlen_t>(ncol - 2);
}

}  // namespace

SEXP zavok_noise_sd(SEXP x, SEXP params) {
  zavok::check_params(params);
  const int threads = int_field(params, "threads");
  SEXP mode = field(params, "mode");
  if (TYPEOF(mode) != STRSXP || XLENGTH(mode) != 1) Rf_error("zavok: params$mode must be a string");
  const char* m = CHAR(STRING_ELT(mode, 0));

  if (std::strcmp(m, "from_responses") == 0) {
    SEXP r = field(params, "r");
    SEXP g = field(params, "g");
    if (TYPEOF(r) != REALSXP || TYPEOF(g) != REALSXP || XLENGTH(r) != XLENGTH(g))
      Rf_error("zavok: params$r and params$g must be doubles of one length");
    zavok::NoiseStatus status;
    const double s = zavok::noise_from_responses(
        REAL(r), REAL(g), static_cast<std::size_t>(XLENGTH(r)), threads, &status);
    if (status == zavok::NoiseStatus::no_memory) Rf_error("zavok: out of memory");
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(out)[0] = s;
    REAL(out)[1] = status == zavok::NoiseStatus::too_few ? 1 : 0;
    UNPROTECT(1);
    return out;
  }

  if (TYPEOF(x) != REALSXP) Rf_error("zavok: the image must be of type double");
  const int nrow = int_field(params, "nrow");
  const int ncol = int_field(params, "ncol");
  if (nrow < 3 || ncol < 3) Rf_error("zavok: the image must be at least 3 x 3");
  const std::size_t plane = static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol);

  if (std::strcmp(m, "responses") == 0) {
    // One block of a layer, row after row; responses at its rows
    // first .. last - 1 (0-based).
    const int first = int_field(params, "first");
    const int last = int_field(params, "last");
    if (static_cast<std::size_t>(XLENGTH(x)) != plane || first < 1 || last > nrow - 1 ||
        last < first)
      Rf_error("zavok: the block does not match its rows");
    const R_xlen_t n = room(first, last, ncol);
    SEXP r = PROTECT(Rf_allocVector(REALSXP, n));
    SEXP g = PROTECT(Rf_allocVector(REALSXP, n));
    const zavok::NoisePlane p{REAL(x), nullptr, ncol, 1, nrow, ncol};
    const std::size_t k = zavok::noise_responses(p, first, last, threads, REAL(r), REAL(g));
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, Rf_xlengthgets(r, static_cast<R_xlen_t>(k)));
    SET_VECTOR_ELT(out, 1, Rf_xlengthgets(g, static_cast<R_xlen_t>(k)));
    UNPROTECT(3);
    return out;
  }

  if (std::strcmp(m, "estimate") != 0) Rf_error("zavok: unknown params$mode");
  // Planes of a column-major array; which: the 0-based planes to estimate;
  // alpha_of: for each, the 0-based plane of its alpha, or -1.
  SEXP which = field(params, "which");
  SEXP alpha_of = field(params, "alpha_of");
  if (TYPEOF(which) != INTSXP || TYPEOF(alpha_of) != INTSXP ||
      XLENGTH(which) != XLENGTH(alpha_of))
    Rf_error("zavok: params$which and params$alpha_of must be integers of one length");
  const R_xlen_t planes = static_cast<R_xlen_t>(static_cast<std::size_t>(XLENGTH(x)) / plane);
  for (R_xlen_t i = 0; i < XLENGTH(which); ++i) {
    const int w = INTEGER(which)[i];
    const int a = INTEGER(alpha_of)[i];
    if (w < 0 || w >= planes || a < -1 || a >= planes) Rf_error("zavok: plane out of range");
  }
  const R_xlen_t n = room(1, nrow - 1, ncol);
  const int count = static_cast<int>(XLENGTH(which));
  // Plain memory in R's keeping, so that an error here leaks nothing: the
  // planes, their status and every plane's room for its responses.
  SEXP bufs = PROTECT(Rf_allocVector(VECSXP, 2 * static_cast<R_xlen_t>(count)));
  for (int i = 0; i < 2 * count; ++i) SET_VECTOR_ELT(bufs, i, Rf_allocVector(REALSXP, n));
  SEXP rp = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(
      count * (sizeof(zavok::NoisePlane) + 2 * sizeof(double*) + sizeof(zavok::NoiseStatus)))));
  zavok::NoisePlane* p = reinterpret_cast<zavok::NoisePlane*>(RAW(rp));
  double** r = reinterpret_cast<double**>(p + count);
  double** g = r + count;
  zavok::NoiseStatus* st = reinterpret_cast<zavok::NoiseStatus*>(g + count);
  const double* base = REAL(x);
  for (int i = 0; i < count; ++i) {
    const int a = INTEGER(alpha_of)[i];
    p[i] = zavok::NoisePlane{base + static_cast<std::size_t>(INTEGER(which)[i]) * plane,
                             a < 0 ? nullptr : base + static_cast<std::size_t>(a) * plane, 1,
                             nrow, nrow, ncol};
    r[i] = REAL(VECTOR_ELT(bufs, 2 * i));
    g[i] = REAL(VECTOR_ELT(bufs, 2 * i + 1));
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, count));
  SEXP status = PROTECT(Rf_allocVector(INTSXP, count));
  zavok::noise_sd_planes(p, count, threads, r, g, REAL(out), st);
  for (int i = 0; i < count; ++i) {
    if (st[i] == zavok::NoiseStatus::no_memory) Rf_error("zavok: out of memory");
    INTEGER(status)[i] = st[i] == zavok::NoiseStatus::too_few ? 1 : 0;
  }
  Rf_setAttrib(out, Rf_install("status"), status);
  UNPROTECT(4);
  return out;
}
