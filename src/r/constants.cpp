// The .Call that gives the R side the numbers it would otherwise repeat:
// how many colour channels one joint search takes, how many responses a
// noise estimate needs, and the spatial factor of the cells next to a
// window's centre for given bandwidths (0 where every factor but the
// centre's underflows), each as the compiled code has it, and the bytes
// this process may still have.
#include <R.h>
#include <Rinternals.h>

#include "noise/noise.h"
#include "r/entry-points.h"
#include "smoothing/api.h"
#include "smoothing/density.h"
#include "smoothing/scratch.h"

SEXP zavok_constants(SEXP bandwidths) {
  if (TYPEOF(bandwidths) != REALSXP) Rf_error("zavok: bandwidths must be doubles");
  const char* names[] = {"max_joint_channels", "noise_responses_needed", "neighbour_factor",
                         "memory_available", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(zavok::max_joint_channels));
  SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(static_cast<int>(zavok::min_noise_responses)));
  const R_xlen_t n = XLENGTH(bandwidths);
  SEXP factor = Rf_allocVector(REALSXP, n);
  SET_VECTOR_ELT(out, 2, factor);
  for (R_xlen_t i = 0; i < n; ++i) REAL(factor)[i] = zavok::normal(1.0, REAL(bandwidths)[i]);
  SET_VECTOR_ELT(out, 3, Rf_ScalarReal(zavok::memory_available()));
  UNPROTECT(1);
  return out;
}
