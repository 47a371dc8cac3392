// The .Call behind noise_sd(): estimates per plane of a matrix or array,
// and, for a raster read in blocks, the responses of its layers kept in
// the compiled code block by block, then each layer's estimate from them.
// noise_sd() has checked and coerced every argument. Each stops on an
// interrupt or a time limit, as the smoothers do.
#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "noise/noise.h"
#include "r/entry-points.h"
#include "r/params.h"
#include "r/progress.h"
#include "r/session.h"

namespace {

using zavok::field;
using zavok::int_field;

// Room for the responses of rows r0 .. r1 - 1 of an image ncol wide.
R_xlen_t room(int r0, int r1, int ncol) {
  if (r1 <= r0 || ncol < 3) return 0;
  return static_cast<R_xlen_t>(r1 - r0) * static_cast<R_xlen_t>(ncol - 2);
}

// What a call asks R while it runs: only whether to stop, under a session
// of the token given (protected by the caller).
struct Asking {
  explicit Asking(SEXP token) : session(token, R_NilValue) {
    report.session = &session;
    hooks.poll = zavok::poll_progress;
    hooks.context = &report;
  }
  Asking(const Asking&) = delete;
  Asking& operator=(const Asking&) = delete;

  // Ends the call as a status says: resumes R's jump a poll cut short, or
  // raises the error of a call that stopped or ran out of memory.
  void check(zavok::NoiseStatus status) const {
    zavok::Outcome out;
    if (status == zavok::NoiseStatus::stopped) {
      out.status = zavok::Status::stopped;
      session.finish(out);
    }
    if (status == zavok::NoiseStatus::no_memory) Rf_error("zavok: out of memory");
  }

  zavok::Session session;
  zavok::ProgressReport report;
  zavok::Hooks hooks;
};

static_assert(std::is_trivially_destructible<Asking>::value,
              "R jumps across the frames that hold a call's asking");

void free_responses(SEXP ptr) {
  delete static_cast<zavok::NoiseResponses*>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

zavok::NoiseResponses* new_responses(int layers) noexcept {
  try {
    return new zavok::NoiseResponses(layers);
  } catch (...) {
    return nullptr;
  }
}

zavok::NoiseResponses* responses_of(SEXP ptr) {
  if (TYPEOF(ptr) != EXTPTRSXP || !R_ExternalPtrAddr(ptr))
    Rf_error("zavok: params$responses is not a live set of responses");
  return static_cast<zavok::NoiseResponses*>(R_ExternalPtrAddr(ptr));
}

// A new, empty set of responses for params$layers layers.
SEXP responses_new(SEXP params) {
  const int layers = int_field(params, "layers");
  if (layers < 1) Rf_error("zavok: params$layers must be at least 1");
  zavok::NoiseResponses* kept = new_responses(layers);
  if (!kept) Rf_error("zavok: out of memory");
  SEXP ptr = PROTECT(R_MakeExternalPtr(kept, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(ptr, free_responses, TRUE);
  UNPROTECT(1);
  return ptr;
}

// Adds a block of rows of every layer (x: the block's cells row after
// row, one column per layer, as terra reads them) whose responses are at
// its rows first .. last - 1 (0-based).
SEXP responses_add(SEXP x, SEXP params, int threads) {
  zavok::NoiseResponses* kept = responses_of(field(params, "responses"));
  const int nrow = int_field(params, "nrow");
  const int ncol = int_field(params, "ncol");
  const int first = int_field(params, "first");
  const int last = int_field(params, "last");
  if (TYPEOF(x) != REALSXP) Rf_error("zavok: the block must be of type double");
  if (nrow < 3 || ncol < 3 || first < 1 || last > nrow - 1 || last < first)
    Rf_error("zavok: the block does not match its rows");
  const std::size_t plane = static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol);
  if (static_cast<std::size_t>(XLENGTH(x)) != plane * static_cast<std::size_t>(kept->layers()))
    Rf_error("zavok: the block does not match its layers");
  const Asking asking(PROTECT(R_MakeUnwindCont()));
  for (int l = 0; l < kept->layers(); ++l) {
    const zavok::NoisePlane p{REAL(x) + static_cast<std::size_t>(l) * plane, nullptr, ncol, 1,
                              nrow, ncol};
    asking.check(kept->add(l, p, first, last, threads, asking.hooks));
  }
  UNPROTECT(1);
  return R_NilValue;
}

// Each layer's estimate, with attribute status (1: too few responses).
SEXP responses_estimate(SEXP params, int threads) {
  const zavok::NoiseResponses* kept = responses_of(field(params, "responses"));
  const int layers = kept->layers();
  SEXP out = PROTECT(Rf_allocVector(REALSXP, layers));
  SEXP status = PROTECT(Rf_allocVector(INTSXP, layers));
  const Asking asking(PROTECT(R_MakeUnwindCont()));
  for (int l = 0; l < layers; ++l) {
    zavok::NoiseStatus st;
    REAL(out)[l] = kept->estimate(l, threads, &st, asking.hooks);
    asking.check(st);
    INTEGER(status)[l] = st == zavok::NoiseStatus::too_few ? 1 : 0;
  }
  Rf_setAttrib(out, Rf_install("status"), status);
  UNPROTECT(3);
  return out;
}

// The estimate of each plane of a column-major array x.
SEXP estimate_planes(SEXP x, SEXP params, int threads) {
  if (TYPEOF(x) != REALSXP) Rf_error("zavok: the image must be of type double");
  const int nrow = int_field(params, "nrow");
  const int ncol = int_field(params, "ncol");
  if (nrow < 3 || ncol < 3) Rf_error("zavok: the image must be at least 3 x 3");
  const std::size_t plane = static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol);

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
  const Asking asking(PROTECT(R_MakeUnwindCont()));
  zavok::noise_sd_planes(p, count, threads, r, g, REAL(out), st, asking.hooks);
  for (int i = 0; i < count; ++i) {
    asking.check(st[i]);
    INTEGER(status)[i] = st[i] == zavok::NoiseStatus::too_few ? 1 : 0;
  }
  Rf_setAttrib(out, Rf_install("status"), status);
  UNPROTECT(5);
  return out;
}

}  // namespace

SEXP zavok_noise_sd(SEXP x, SEXP params) {
  zavok::check_params(params);
  const int threads = int_field(params, "threads");
  SEXP mode = field(params, "mode");
  if (TYPEOF(mode) != STRSXP || XLENGTH(mode) != 1) Rf_error("zavok: params$mode must be a string");
  const char* m = CHAR(STRING_ELT(mode, 0));

  if (std::strcmp(m, "responses_new") == 0) return responses_new(params);
  if (std::strcmp(m, "responses_add") == 0) return responses_add(x, params, threads);
  if (std::strcmp(m, "responses_estimate") == 0) return responses_estimate(params, threads);
  if (std::strcmp(m, "estimate") == 0) return estimate_planes(x, params, threads);
  Rf_error("zavok: unknown params$mode");
}
