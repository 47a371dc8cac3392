// R_UnwindProtect around the row hook's R calls, and the R errors for the
// outcomes of a call.
#include "r/session.h"

#include <csetjmp>
#include <cstdio>

namespace zavok {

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

void jump_back(void* data, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(data), 1);
}

// The R error message for a failed outcome.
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
    case Status::bad_channels:
      std::snprintf(buf, size, "zavok: a colour search takes 1 to 4 channels");
      break;
    case Status::window_too_large:
      std::snprintf(buf, size,
                    "zavok: spatial bandwidth gives a window with more cells than an int can count");
      break;
    case Status::bad_strip:
      std::snprintf(buf, size, "zavok: the strip's rows are not within the image");
      break;
    case Status::no_memory:
      std::snprintf(buf, size, "zavok: cannot allocate the scratch storage (%.0f bytes)",
                    outcome.bytes);
      break;
  }
}

}  // namespace

bool Session::run(void (*fn)(void*), void* data) {
  std::jmp_buf env;
  Call call{fn, data};
  // Only R's own frames and call_fn lie between here and the longjmp.
  if (setjmp(env)) {
    unwinding_ = true;
    return false;
  }
  R_UnwindProtect(call_fn, &call, jump_back, &env, token_);
  return true;
}

void Session::finish(const Outcome& outcome) const {
  if (unwinding_) R_ContinueUnwind(token_);
  if (outcome.status == Status::ok) return;
  char msg[160];
  describe(outcome, msg, sizeof msg);
  if (call_)
    Rf_errorcall(call_, "%s", msg);
  else
    Rf_error("%s", msg);
}

}  // namespace zavok
