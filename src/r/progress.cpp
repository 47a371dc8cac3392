// The poll hook of a .Call: interrupts first, then R's progress reporter.
#include "r/progress.h"

#include <R.h>
#include <R_ext/Utils.h>

namespace zavok {

namespace {

struct Poll {
  const ProgressReport* report;
  const Progress* progress;
};

void check_and_report(void* data) {
  const Poll* poll = static_cast<const Poll*>(data);
  // Before the reporter's R code, so that an interrupt or a time limit is
  // met here, where R names the user's call, rather than inside it.
  R_CheckUserInterrupt();
  SEXP reporter = poll->report->reporter;
  if (reporter == R_NilValue) return;
  SEXP counts = PROTECT(Rf_allocVector(REALSXP, 4));
  double* c = REAL(counts);
  c[0] = static_cast<double>(poll->report->slice);
  c[1] = static_cast<double>(poll->report->nslices);
  c[2] = poll->progress->done;
  c[3] = poll->progress->total;
  SEXP call = PROTECT(Rf_lang2(reporter, counts));
  Rf_eval(call, R_GlobalEnv);
  UNPROTECT(2);
}

}  // namespace

bool poll_progress(void* context, const Progress& progress) {
  const ProgressReport* report = static_cast<const ProgressReport*>(context);
  Poll poll{report, &progress};
  return report->session->run(check_and_report, &poll);
}

SEXP reporter_field(SEXP reporter) {
  if (reporter == R_NilValue || Rf_isFunction(reporter)) return reporter;
  Rf_error("zavok: params$reporter must be a function or NULL");
}

}  // namespace zavok
