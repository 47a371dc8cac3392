// The .Call entry point behind cggm() and cggm_lts(): slices, progress and
// interrupts. The R functions have checked and coerced every argument.
#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "r/entry-points.h"
#include "r/progress.h"
#include "r/session.h"
#include "smoothing/joint.h"
#include "smoothing/smooth.h"

namespace {

static_assert(std::is_trivially_destructible<zavok::SmoothParams>::value &&
                  std::is_trivially_destructible<zavok::JointParams>::value &&
                  std::is_trivially_destructible<zavok::Outcome>::value,
              "R jumps across the entry point's frame, which holds these");

// How the planes of x are smoothed: nrow x ncol planes, planes of them per
// picture (the third dimension, 1 for a matrix) and pictures of those (the
// product of any further dimensions). With alpha the last plane of each
// picture is alpha; with joint the others are searched together.
struct Planes {
  std::size_t plane;
  int planes;
  long long pictures;
  bool joint;
  bool alpha;
};

// Smooths one job after the other (a plane, or the colour planes of one
// picture searched together), so that only one job's scratch exists at a
// time; alpha planes are copied.
zavok::Outcome smooth_planes(const double* image, double* result, int nrow, int ncol,
                             const Planes& pl, const zavok::SmoothParams& params,
                             zavok::ProgressReport* progress) noexcept {
  zavok::Hooks hooks;
  hooks.poll = zavok::poll_progress;
  hooks.context = progress;
  const int colours = pl.planes - (pl.alpha ? 1 : 0);
  const int jobs = pl.joint ? 1 : colours;  // per picture
  progress->nslices = pl.pictures * jobs;
  zavok::Outcome out;
  for (long long p = 0; p < pl.pictures; ++p) {
    const std::size_t first = static_cast<std::size_t>(p) * pl.planes * pl.plane;
    const double* alpha = pl.alpha ? image + first + (pl.planes - 1) * pl.plane : nullptr;
    zavok::JointParams joint;
    joint.channels = pl.joint ? colours : 1;
    joint.alpha = alpha;
    for (int c = 0; c < jobs; ++c) {
      progress->slice = p * jobs + c + 1;
      const std::size_t offset = first + static_cast<std::size_t>(c) * pl.plane;
      // Planes of their own, without alpha: the grey smoother, with its
      // faster kernels.
      out = pl.joint || pl.alpha
                ? zavok::smooth_joint(image + offset, nrow, ncol, params, joint, result + offset,
                                      hooks)
                : zavok::smooth(image + offset, nrow, ncol, params, result + offset, hooks);
      if (out.status != zavok::Status::ok) return out;
    }
    if (alpha)
      std::memcpy(result + first + (pl.planes - 1) * pl.plane, alpha, pl.plane * sizeof(double));
  }
  return out;
}

bool is_flag(SEXP x) {
  return TYPEOF(x) == LGLSXP && XLENGTH(x) == 1 && LOGICAL(x)[0] != NA_LOGICAL;
}

bool is_real(SEXP x) { return TYPEOF(x) == REALSXP && XLENGTH(x) == 1; }

// params$name, or R_NilValue.
SEXP field(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return R_NilValue;
}

double real_field(SEXP list, const char* name) {
  SEXP v = field(list, name);
  if (!is_real(v)) Rf_error("zavok: params$%s must be a single double", name);
  return REAL(v)[0];
}

bool flag_field(SEXP list, const char* name) {
  SEXP v = field(list, name);
  if (!is_flag(v)) Rf_error("zavok: params$%s must be TRUE or FALSE", name);
  return LOGICAL(v)[0] != 0;
}

int int_field(SEXP list, const char* name) {
  SEXP v = field(list, name);
  if (TYPEOF(v) != INTSXP || XLENGTH(v) != 1 || INTEGER(v)[0] == NA_INTEGER)
    Rf_error("zavok: params$%s must be a single integer", name);
  return INTEGER(v)[0];
}

// The window (spatial, or radius with bandwidth when radius is not NULL)
// and na_rm.
void read_window(SEXP params, zavok::SmoothParams* p) {
  p->window = field(params, "radius") != R_NilValue;
  if (p->window) {
    p->radius = int_field(params, "radius");
    p->bandwidth = real_field(params, "bandwidth");
  } else {
    p->spatial = real_field(params, "spatial");
  }
  p->na_rm = flag_field(params, "na_rm");
}

}  // namespace

SEXP zavok_smooth(SEXP x, SEXP params) {
  // Only plain C data in this frame: the errors and jumps below leave it.
  if (TYPEOF(x) != REALSXP) Rf_error("zavok: the image must be of type double");
  if (TYPEOF(params) != VECSXP || TYPEOF(Rf_getAttrib(params, R_NamesSymbol)) != STRSXP)
    Rf_error("zavok: params must be a named list");
  zavok::SmoothParams p;
  p.sigma = real_field(params, "sigma");
  read_window(params, &p);
  p.trim = real_field(params, "trim");
  p.trimmed = flag_field(params, "trimmed");
  p.exact = flag_field(params, "exact");
  p.tol = real_field(params, "tol");
  p.clamp = flag_field(params, "clamp");
  p.simd = flag_field(params, "simd");
  SEXP reporter = zavok::reporter_field(field(params, "reporter"));
  const bool joint = flag_field(params, "joint");
  const bool alpha = flag_field(params, "alpha");
  SEXP threads = field(params, "threads");
  if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 || INTEGER(threads)[0] == NA_INTEGER)
    Rf_error("zavok: params$threads must be a single integer");
  p.threads = INTEGER(threads)[0];

  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) < 2)
    Rf_error("zavok: the image must have at least two dimensions");
  const int* d = INTEGER(dim);
  const int nrow = d[0];
  const int ncol = d[1];
  const R_xlen_t ndim = XLENGTH(dim);
  const std::size_t max_size = std::numeric_limits<std::size_t>::max();
  std::size_t slice_cells = static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol);
  if (nrow != 0 && slice_cells / static_cast<std::size_t>(nrow) != static_cast<std::size_t>(ncol))
    Rf_error("zavok: the image has more cells than can be counted");
  std::size_t cells = slice_cells;
  long long pictures = 1;
  for (R_xlen_t i = 2; i < ndim; ++i) {
    const std::size_t di = static_cast<std::size_t>(d[i]);
    if (di != 0 && cells > max_size / di)
      Rf_error("zavok: the image has more cells than can be counted");
    cells *= di;
    if (i > 2) pictures *= d[i];  // bounded by the cell count once there are cells
  }
  if (cells != static_cast<std::size_t>(XLENGTH(x)))
    Rf_error("zavok: the image's dimensions do not match its length");
  const int planes = ndim >= 3 ? d[2] : 1;

  SEXP result = PROTECT(Rf_allocVector(REALSXP, XLENGTH(x)));
  SHALLOW_DUPLICATE_ATTRIB(result, x);
  if (cells == 0) {
    UNPROTECT(1);
    return result;
  }
  const int colours = planes - (alpha ? 1 : 0);
  if (colours < 1 || (joint && colours > zavok::max_joint_channels))
    Rf_error("zavok: %d colour planes cannot be smoothed %s", colours,
             joint ? "jointly" : "with alpha");

  SEXP token = PROTECT(R_MakeUnwindCont());
  zavok::Session session(token, R_NilValue);
  zavok::ProgressReport state;
  state.session = &session;
  state.reporter = reporter;

  const Planes pl{slice_cells, planes, pictures, joint, alpha};
  const zavok::Outcome out = smooth_planes(REAL(x), REAL(result), nrow, ncol, pl, p, &state);

  session.finish(out);
  UNPROTECT(2);
  return result;
}

SEXP zavok_smooth_strip(SEXP values, SEXP params) {
  // Only plain C data in this frame, as in zavok_smooth().
  if (TYPEOF(values) != REALSXP) Rf_error("zavok: the strip's values must be of type double");
  if (TYPEOF(params) != VECSXP || TYPEOF(Rf_getAttrib(params, R_NamesSymbol)) != STRSXP)
    Rf_error("zavok: params must be a named list");
  zavok::SmoothParams p;
  p.sigma = real_field(params, "sigma");
  read_window(params, &p);
  p.trim = real_field(params, "trim");
  p.trimmed = flag_field(params, "trimmed");
  p.tol = real_field(params, "tol");
  p.clamp = flag_field(params, "clamp");
  p.exact = flag_field(params, "exact");
  p.simd = flag_field(params, "simd");
  p.threads = int_field(params, "threads");
  SEXP reporter = zavok::reporter_field(field(params, "reporter"));
  zavok::Strip strip;
  strip.nrow = int_field(params, "nrow");
  strip.ncol = int_field(params, "ncol");
  strip.r0 = int_field(params, "first") - 1;
  strip.r1 = int_field(params, "last");
  strip.layout = zavok::Layout::row_major;
  if (strip.nrow < 0 || strip.ncol < 0 || strip.r0 < 0 || strip.r1 < strip.r0 ||
      strip.r1 > strip.nrow)
    Rf_error("zavok: the strip's rows are not within the image");
  SEXP range = field(params, "range");
  if (range != R_NilValue) {
    if (TYPEOF(range) != REALSXP || XLENGTH(range) != 3)
      Rf_error("zavok: params$range must be three doubles");
    p.range_given = true;
    p.range_finite = REAL(range)[0] != 0;
    p.range_lo = REAL(range)[1];
    p.range_hi = REAL(range)[2];
  }
  int first = 0, last = 0;
  if (!zavok::strip_rows(strip, p, &first, &last))
    Rf_error("zavok: the window radius cannot be represented");
  const double need = static_cast<double>(last - first) * strip.ncol;
  if (static_cast<double>(XLENGTH(values)) != need)
    Rf_error("zavok: the strip holds %.0f values where its rows need %.0f",
             static_cast<double>(XLENGTH(values)), need);
  SEXP result = PROTECT(Rf_allocVector(
      REALSXP, static_cast<R_xlen_t>(strip.r1 - strip.r0) * static_cast<R_xlen_t>(strip.ncol)));
  SEXP token = PROTECT(R_MakeUnwindCont());
  zavok::Session session(token, R_NilValue);
  zavok::ProgressReport state;
  state.session = &session;
  state.reporter = reporter;
  zavok::Hooks hooks;
  hooks.poll = zavok::poll_progress;
  hooks.context = &state;

  const zavok::Outcome out = zavok::smooth_strip(REAL(values), strip, p, REAL(result), hooks);
  session.finish(out);
  UNPROTECT(2);
  return result;
}
