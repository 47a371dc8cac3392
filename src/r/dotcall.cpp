// The .Call entry points behind cggm() and cggm_lts() (slices, strips,
// progress and interrupts) and the window of a call. The R functions have checked and coerced every argument.
#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "r/entry-points.h"
#include "r/params.h"
#include "r/progress.h"
#include "r/session.h"
#include "smoothing/api.h"

namespace {

static_assert(std::is_trivially_destructible<zavok::SmoothParams>::value &&
                  std::is_trivially_destructible<zavok::JointParams>::value &&
                  std::is_trivially_destructible<zavok::Outcome>::value,
              "R jumps across the entry point's frame, which holds these");

// How the planes of x are smoothed: nrow x ncol planes, planes of them per
// picture (the third dimension, 1 for a matrix) and pictures of those (the
// product of any further dimensions). With alpha the last plane of each
// picture is alpha; with joint the others are searched together.
struct PlaneCounts {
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
                             const PlaneCounts& pl, const zavok::SmoothParams& params,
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
      out = zavok::smooth(image + offset, nrow, ncol, params,
                          pl.joint || pl.alpha ? &joint : nullptr, result + offset, hooks);
      if (out.status != zavok::Status::ok) return out;
    }
    if (alpha)
      std::memcpy(result + first + (pl.planes - 1) * pl.plane, alpha, pl.plane * sizeof(double));
  }
  return out;
}

// Which argument gave the window, for an error about its memory.
void name_window(const zavok::SmoothParams& p, int nrow, int ncol, zavok::Session* session) {
  if (p.window)
    session->window_argument("radius", p.radius, p.radius_cols, nrow, ncol);
  else
    session->window_argument("spatial", p.spatial, -1, nrow, ncol);
}

// A strip of planes blocks of rows (strip_rows()'s, row-major), the last
// one alpha when alpha is set, into as many blocks of the strip's own rows:
// the grey smoother for one plane of its own, the colour search otherwise
// (one plane searched jointly too, whose vectorised bits are the joint
// search's, as in zavok_smooth()); alpha's rows are copied.
zavok::Outcome smooth_strip_planes(const double* values, const zavok::Strip& strip,
                                   const zavok::SmoothParams& p, int planes, bool jointly,
                                   bool alpha, double* result,
                                   const zavok::Hooks& hooks) noexcept {
  if (!jointly && !alpha) return zavok::smooth_strip(values, strip, p, nullptr, result, hooks);
  int first = 0, last = 0;
  zavok::strip_rows(strip, p, &first, &last);
  const std::size_t cols = static_cast<std::size_t>(strip.ncol);
  const std::size_t in_plane = static_cast<std::size_t>(last - first) * cols;
  const std::size_t out_plane = static_cast<std::size_t>(strip.r1 - strip.r0) * cols;
  zavok::JointParams joint;
  joint.channels = planes - (alpha ? 1 : 0);
  joint.alpha = alpha ? values + joint.channels * in_plane : nullptr;
  const zavok::Outcome out = zavok::smooth_strip(values, strip, p, &joint, result, hooks);
  if (out.status == zavok::Status::ok && alpha)
    std::memcpy(result + joint.channels * out_plane,
                joint.alpha + static_cast<std::size_t>(strip.r0 - first) * cols,
                out_plane * sizeof(double));
  return out;
}

}  // namespace

SEXP zavok_smooth(SEXP x, SEXP params) {
  // Only plain C data in this frame: the errors and jumps below leave it.
  if (TYPEOF(x) != REALSXP) Rf_error("zavok: the image must be of type double");
  zavok::check_params(params);
  zavok::SmoothParams p;
  zavok::read_smooth_params(params, &p);
  SEXP reporter = zavok::reporter_field(zavok::field(params, "reporter"));
  const bool joint = zavok::flag_field(params, "joint");
  const bool alpha = zavok::flag_field(params, "alpha");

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
  name_window(p, nrow, ncol, &session);
  zavok::ProgressReport state;
  state.session = &session;
  state.reporter = reporter;

  const PlaneCounts pl{slice_cells, planes, pictures, joint, alpha};
  const zavok::Outcome out = smooth_planes(REAL(x), REAL(result), nrow, ncol, pl, p, &state);

  session.finish(out);
  UNPROTECT(2);
  return result;
}

SEXP zavok_smooth_strip(SEXP values, SEXP params) {
  // Only plain C data in this frame, as in zavok_smooth().
  if (TYPEOF(values) != REALSXP) Rf_error("zavok: the strip's values must be of type double");
  zavok::check_params(params);
  zavok::SmoothParams p;
  zavok::read_smooth_params(params, &p);
  SEXP reporter = zavok::reporter_field(zavok::field(params, "reporter"));
  zavok::Strip strip;
  strip.nrow = zavok::int_field(params, "nrow");
  strip.ncol = zavok::int_field(params, "ncol");
  strip.r0 = zavok::int_field(params, "first") - 1;
  strip.r1 = zavok::int_field(params, "last");
  strip.layout = zavok::Layout::row_major;
  if (strip.nrow < 0 || strip.ncol < 0 || strip.r0 < 0 || strip.r1 < strip.r0 ||
      strip.r1 > strip.nrow)
    Rf_error("zavok: the strip's rows are not within the image");
  SEXP range = zavok::field(params, "range");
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
  // Several planes: the layers of a colour raster, searched jointly (or one
  // colour plane with alpha), as zavok_smooth() searches a picture's.
  const bool layered = zavok::field(params, "planes") != R_NilValue;
  const int planes = layered ? zavok::int_field(params, "planes") : 1;
  const bool joint = layered && zavok::flag_field(params, "joint");
  const bool alpha = layered && zavok::flag_field(params, "alpha");
  const int colours = planes - (alpha ? 1 : 0);
  if (planes < 1 || colours < 1 || colours > zavok::max_joint_channels ||
      (colours > 1 && !joint))
    Rf_error("zavok: a strip of %d planes%s cannot be smoothed", planes,
             alpha ? " with alpha" : joint ? " searched jointly" : "");
  const double need = static_cast<double>(last - first) * strip.ncol * planes;
  if (static_cast<double>(XLENGTH(values)) != need)
    Rf_error("zavok: the strip holds %.0f values where its rows need %.0f",
             static_cast<double>(XLENGTH(values)), need);
  SEXP result = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(strip.r1 - strip.r0) *
                                                     static_cast<R_xlen_t>(strip.ncol) *
                                                     planes));
  SEXP token = PROTECT(R_MakeUnwindCont());
  zavok::Session session(token, R_NilValue);
  name_window(p, strip.nrow, strip.ncol, &session);
  zavok::ProgressReport state;
  state.session = &session;
  state.reporter = reporter;
  zavok::Hooks hooks;
  hooks.poll = zavok::poll_progress;
  hooks.context = &state;

  const zavok::Outcome out =
      smooth_strip_planes(REAL(values), strip, p, planes, joint, alpha, REAL(result), hooks);
  session.finish(out);
  UNPROTECT(2);
  return result;
}

SEXP zavok_window(SEXP dims, SEXP params) {
  if (TYPEOF(dims) != INTSXP || XLENGTH(dims) != 2 || INTEGER(dims)[0] == NA_INTEGER ||
      INTEGER(dims)[1] == NA_INTEGER || INTEGER(dims)[0] < 0 || INTEGER(dims)[1] < 0)
    Rf_error("zavok: dims must be two counts");
  zavok::check_params(params);
  zavok::SmoothParams p;
  zavok::read_window(params, &p);
  zavok::Geometry geo;
  if (!zavok::call_geometry(INTEGER(dims)[0], INTEGER(dims)[1], p, &geo))
    Rf_error("zavok: the window radius cannot be represented");
  const char* names[] = {"radius", "bandwidth", "halo", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP radius = Rf_allocVector(INTSXP, 2);
  SET_VECTOR_ELT(out, 0, radius);
  INTEGER(radius)[0] = geo.radius_rows;
  INTEGER(radius)[1] = geo.radius_cols;
  SEXP bandwidth = Rf_allocVector(REALSXP, 2);
  SET_VECTOR_ELT(out, 1, bandwidth);
  REAL(bandwidth)[0] = geo.bandwidth_rows;
  REAL(bandwidth)[1] = geo.bandwidth_cols;
  // Every row reads at least its own, whatever the radius.
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(geo.radius_rows > 0 ? geo.radius_rows : 0));
  UNPROTECT(1);
  return out;
}
