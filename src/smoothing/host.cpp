/*
 * Carries R's non-local jumps around the C++ work instead of through it. print_row does its
 * printing and interrupt check under run_protected, which turns a jump into a false return, and
 * records that in the RowPrinter. Once the C++ work has returned, finish takes that flag and the
 * same token and either resumes the jump or raises the text from describe.
 */
#include "smoothing/host.h"

#include <csetjmp>
#include <cstdio>

#include <R_ext/Print.h>
#include <R_ext/Utils.h>

namespace zavok {
namespace host {

namespace {

struct Call {
  void (*fn)(void*);
  void* data;
};

SEXP call_fn(void* data) {
  Call* c = static_cast<Call*>(data);
  c->fn(c->data);
  return R_NilValue;
}

// R calls this after a normal finish too, with jump false; only a real jump goes back to the
// setjmp.
void jump_back(void* data, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(data), 1);
}

struct Row {
  int row;
  int nrow;
};

void print_and_check(void* data) {
  const Row* r = static_cast<const Row*>(data);
  Rprintf("Row: %i / %i\n", r->row, r->nrow);
  R_CheckUserInterrupt();
}

}  // namespace

bool run_protected(SEXP token, void (*fn)(void*), void* data) {
  std::jmp_buf env;
  Call call{fn, data};
  // Only R's own frames and call_fn lie between here and the longjmp.
  if (setjmp(env)) return false;
  R_UnwindProtect(call_fn, &call, jump_back, &env, token);
  return true;
}

void describe(const Outcome& outcome, char* buf, std::size_t size) {
  switch (outcome.status) {
    case Status::ok:
    case Status::stopped:
      std::snprintf(buf, size, "zavok: the call was stopped");
      break;
    case Status::bad_radius:
      std::snprintf(buf, size,
                    "zavok: spatial bandwidth gives a window radius that cannot be represented");
      break;
    case Status::bad_trim:
      std::snprintf(buf, size, "zavok: trim is not a number");
      break;
    case Status::window_too_large:
      std::snprintf(buf, size,
                    "zavok: spatial bandwidth gives a window with more cells than an int can count");
      break;
    case Status::no_memory:
      std::snprintf(buf, size, "zavok: cannot allocate the scratch storage (%.0f bytes)",
                    outcome.bytes);
      break;
  }
}

bool print_row(void* context, int row, int nrow) {
  RowPrinter* p = static_cast<RowPrinter*>(context);
  Row r{row, nrow};
  if (!run_protected(p->token, print_and_check, &r)) {
    // Tells finish that a jump is pending; the false return alone reads as an ordinary stop.
    p->unwinding = true;
    return false;
  }
  return true;
}

void finish(const Outcome& outcome, SEXP token, bool unwinding) {
  // Comes before the status test: R_ContinueUnwind does not return, and raising an error here
  // instead would lose R's pending jump.
  if (unwinding) R_ContinueUnwind(token);
  if (outcome.status == Status::ok) return;
  char msg[160];
  describe(outcome, msg, sizeof msg);
  Rf_error("%s", msg);
}

}  // namespace host
}  // namespace zavok
