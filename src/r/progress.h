// How a .Call tells R how far it has got. The compiled code only counts:
// R's reporter (R/progress.R) draws the "Row: i / n" line or tells a
// progressr handler, so that every kind of call, matrix or raster strip, in
// this process or on a future worker, reports through the same R code.
#ifndef ZAVOK_R_PROGRESS_H
#define ZAVOK_R_PROGRESS_H

#include <type_traits>

#include <Rinternals.h>

#include "r/session.h"
#include "smoothing/smooth.h"

namespace zavok {

struct ProgressReport {
  Session* session = nullptr;
  // An R function of one argument, c(slice, nslices, done, total), or
  // R_NilValue: the poll then only checks for interrupts. The caller keeps
  // it protected (it is an element of the call's parameter list).
  SEXP reporter = R_NilValue;
  long long slice = 1;  // 1-based
  long long nslices = 1;
};

// R jumps across the frames that hold a report.
static_assert(std::is_trivially_destructible<ProgressReport>::value,
              "R jumps across the frames that hold a progress report");

// The call's poll hook (context: a ProgressReport): checks for an interrupt
// or a time limit, then hands the counts to the reporter, both under the
// session. Returns false once R wants to jump out.
bool poll_progress(void* context, const Progress& progress);

// params$reporter checked: a function, or R_NilValue when absent or NULL.
SEXP reporter_field(SEXP reporter);

}  // namespace zavok

#endif
