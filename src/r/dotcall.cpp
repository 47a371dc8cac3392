// The .Call entry point behind cggm() and cggm_lts(): slices, progress line
// and interrupts. The R functions have checked and coerced every argument.
#include <R.h>
#include <Rinternals.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "r/entry-points.h"
#include "r/session.h"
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

// Smooths the slices one after the other, so that only one slice's scratch
// exists at a time.
zavok::Outcome smooth_slices(const double* image, double* result, int nrow, int ncol,
                             std::size_t slice_cells, long long nslices,
                             const zavok::SmoothParams& params, Progress* progress) noexcept {
  zavok::Outcome out;
  for (long long s = 0; s < nslices; ++s) {
    progress->slice = s + 1;
    const std::size_t offset = static_cast<std::size_t>(s) * slice_cells;
    out = zavok::smooth(image + offset, nrow, ncol, params, result + offset, row_hook, progress);
    if (out.status != zavok::Status::ok) break;
  }
  return out;
}

bool is_flag(SEXP x) {
  return TYPEOF(x) == LGLSXP && XLENGTH(x) == 1 && LOGICAL(x)[0] != NA_LOGICAL;
}

bool is_real(SEXP x) { return TYPEOF(x) == REALSXP && XLENGTH(x) == 1; }

}  // namespace

SEXP zavok_smooth(SEXP x, SEXP sigma, SEXP spatial, SEXP trim, SEXP trimmed,
                  SEXP threads, SEXP progress, SEXP exact) {
  // Only plain C data in this frame: the errors and jumps below leave it.
  if (TYPEOF(x) != REALSXP) Rf_error("zavok: the image must be of type double");
  if (!is_real(sigma) || !is_real(spatial) || !is_real(trim))
    Rf_error("zavok: sigma, spatial and trim must be single doubles");
  if (!is_flag(trimmed) || !is_flag(progress) || !is_flag(exact))
    Rf_error("zavok: trimmed, progress and exact must be TRUE or FALSE");
  if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 || INTEGER(threads)[0] == NA_INTEGER)
    Rf_error("zavok: threads must be a single integer");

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
  long long nslices = 1;
  for (R_xlen_t i = 2; i < ndim; ++i) {
    const std::size_t di = static_cast<std::size_t>(d[i]);
    if (di != 0 && cells > max_size / di)
      Rf_error("zavok: the image has more cells than can be counted");
    cells *= di;
    nslices *= d[i];  // bounded by the cell count once the slices hold a cell
  }
  if (cells != static_cast<std::size_t>(XLENGTH(x)))
    Rf_error("zavok: the image's dimensions do not match its length");

  SEXP result = PROTECT(Rf_allocVector(REALSXP, XLENGTH(x)));
  SHALLOW_DUPLICATE_ATTRIB(result, x);
  if (cells == 0) {
    UNPROTECT(1);
    return result;
  }

  zavok::SmoothParams params;
  params.sigma = REAL(sigma)[0];
  params.spatial = REAL(spatial)[0];
  params.trimmed = LOGICAL(trimmed)[0] != 0;
  params.trim = REAL(trim)[0];
  params.threads = INTEGER(threads)[0];
  params.exact = LOGICAL(exact)[0] != 0;

  SEXP token = PROTECT(R_MakeUnwindCont());
  zavok::Session session(token, R_NilValue);
  Progress state{};
  state.session = &session;
  state.show = LOGICAL(progress)[0] != 0;
  state.nslices = nslices;
  state.last = Clock::now();

  const zavok::Outcome out =
      smooth_slices(REAL(x), REAL(result), nrow, ncol, slice_cells, nslices, params, &state);

  // Leave the console on a fresh line, whichever way the call ends.
  if (state.drawn) Rprintf("\n");
  session.finish(out);
  UNPROTECT(2);
  return result;
}
