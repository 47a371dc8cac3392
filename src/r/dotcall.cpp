// The .Call entry point behind cggm() and cggm_lts(): slices, progress line
// and interrupts. The R functions have checked and coerced every argument.
#include <R.h>
#include <Rinternals.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "r/entry-points.h"
#include "r/session.h"
#include "smoothing/joint.h"
#include "smoothing/smooth.h"

namespace {

using Clock = std::chrono::steady_clock;

// Redrawing the progress line more often than this only costs time.
constexpr Clock::duration redraw_interval = std::chrono::milliseconds(250);

// State of the row hook. It lives in the entry point's frame, across which
// R may jump, so every member is trivially destructible.
struct Progress {
  zavok::Session* session;
  bool show;
  long long slice;    // 1-based
  long long nslices;
  bool drawn;         // a line is on the console: end it with a newline
  int width;          // characters of the line on the console
  Clock::time_point last;
  char line[128];
};
static_assert(std::is_trivially_destructible<Progress>::value &&
                  std::is_trivially_destructible<zavok::SmoothParams>::value &&
                  std::is_trivially_destructible<zavok::JointParams>::value &&
                  std::is_trivially_destructible<zavok::Outcome>::value,
              "R jumps across the entry point's frame, which holds these");

void draw_and_check(void* data) {
  const Progress* p = static_cast<const Progress*>(data);
  if (p->line[0] != '\0') {
    Rprintf("\r%s", p->line);
    R_FlushConsole();
  }
  R_CheckUserInterrupt();
}

// Runs on the calling thread before each row, outside any parallel region.
bool row_hook(void* context, int row, int nrow) {
  Progress* p = static_cast<Progress*>(context);
  p->line[0] = '\0';
  if (p->show) {
    const Clock::time_point now = Clock::now();
    const bool first = row == 1 && p->slice == 1;
    const bool last = row == nrow && p->slice == p->nslices;
    if (first || last || now - p->last >= redraw_interval) {
      int len;
      if (p->nslices > 1)
        len = std::snprintf(p->line, sizeof p->line, "Slice %lld / %lld, Row: %d / %d",
                            p->slice, p->nslices, row, nrow);
      else
        len = std::snprintf(p->line, sizeof p->line, "Row: %d / %d", row, nrow);
      if (len < 0) len = 0;
      if (len > static_cast<int>(sizeof p->line) - 1) len = sizeof p->line - 1;
      // Blank out what is left of a longer previous line.
      const int cap = static_cast<int>(sizeof p->line) - 1;
      int end = len;
      while (end < p->width && end < cap) p->line[end++] = ' ';
      p->line[end] = '\0';
      p->width = len;
      p->last = now;
      p->drawn = true;
    }
  }
  return p->session->run(draw_and_check, p);
}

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
                             Progress* progress) noexcept {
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
                                      row_hook, progress)
                : zavok::smooth(image + offset, nrow, ncol, params, result + offset, row_hook,
                                progress);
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

}  // namespace

SEXP zavok_smooth(SEXP x, SEXP params) {
  // Only plain C data in this frame: the errors and jumps below leave it.
  if (TYPEOF(x) != REALSXP) Rf_error("zavok: the image must be of type double");
  if (TYPEOF(params) != VECSXP || TYPEOF(Rf_getAttrib(params, R_NamesSymbol)) != STRSXP)
    Rf_error("zavok: params must be a named list");
  zavok::SmoothParams p;
  p.sigma = real_field(params, "sigma");
  p.spatial = real_field(params, "spatial");
  p.trim = real_field(params, "trim");
  p.trimmed = flag_field(params, "trimmed");
  p.exact = flag_field(params, "exact");
  p.tol = real_field(params, "tol");
  p.clamp = flag_field(params, "clamp");
  const bool progress = flag_field(params, "progress");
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
  Progress state{};
  state.session = &session;
  state.show = progress;
  state.last = Clock::now();

  const Planes pl{slice_cells, planes, pictures, joint, alpha};
  const zavok::Outcome out = smooth_planes(REAL(x), REAL(result), nrow, ncol, pl, p, &state);

  // Leave the console on a fresh line, whichever way the call ends.
  if (state.drawn) Rprintf("\n");
  session.finish(out);
  UNPROTECT(2);
  return result;
}
