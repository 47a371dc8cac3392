// A stand-in for the few R API functions the entry points use, so that the
// C++ suite runs without R. R's jumps are mimicked with longjmp, as R does.
#include "rconsole.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include <R_ext/Print.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

namespace {

std::string printed;
int interrupt_countdown = 0;
std::vector<std::jmp_buf*> protect_frames;
SEXPREC* const fake_token = reinterpret_cast<SEXPREC*>(&printed);

std::string formatted(const char* format, va_list ap) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, format, ap);
  return buf;
}

}  // namespace

namespace rconsole {

std::string take() {
  std::string s;
  s.swap(printed);
  return s;
}

void interrupt_at(int n) { interrupt_countdown = n; }

}  // namespace rconsole

extern "C" {

SEXP R_NilValue = nullptr;

void Rprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  printed += formatted(format, ap);
  va_end(ap);
}

void Rf_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string msg = formatted(format, ap);
  va_end(ap);
  throw rconsole::Error(msg);
}

void Rf_errorcall(SEXP, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string msg = formatted(format, ap);
  va_end(ap);
  throw rconsole::Error(msg);
}

void R_CheckUserInterrupt(void) {
  if (interrupt_countdown > 0 && --interrupt_countdown == 0) {
    if (protect_frames.empty()) throw rconsole::Unwind{};
    std::longjmp(*protect_frames.back(), 1);
  }
}

SEXP R_MakeUnwindCont(void) { return fake_token; }

void R_ContinueUnwind(SEXP) { throw rconsole::Unwind{}; }

SEXP R_UnwindProtect(SEXP (*fun)(void*), void* data, void (*cleanfun)(void*, Rboolean),
                     void* cleandata, SEXP) {
  std::jmp_buf env;
  protect_frames.push_back(&env);
  if (setjmp(env)) {
    protect_frames.pop_back();
    cleanfun(cleandata, TRUE);
    return R_NilValue;  // cleanfun does not return on a jump
  }
  SEXP value = fun(data);
  protect_frames.pop_back();
  cleanfun(cleandata, FALSE);
  return value;
}

SEXP Rf_protect(SEXP s) { return s; }
void Rf_unprotect(int) {}

}  // extern "C"
