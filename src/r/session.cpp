// R_UnwindProtect around the row hook's R calls, and the R errors for the
// outcomes of a call.
#include "r/session.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace zavok {

namespace {

// A function to run under R_UnwindProtect and its argument.
struct Protected {
  void (*fn)(void*);
  void* data;
};

SEXP call_fn(void* data) {
  Protected* c = static_cast<Protected*>(data);
  c->fn(c->data);
  return R_NilValue;
}

void jump_back(void* data, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(data), 1);
}

// bytes as a person reads them: "67.2 GB".
void format_bytes(double bytes, char* buf, std::size_t size) {
  static const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  int u = 0;
  while (bytes >= 1000 && u < 6) {
    bytes /= 1000;
    ++u;
  }
  std::snprintf(buf, size, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
}

// What a window too large for memory costs, naming the argument that gave
// it and the largest radius that fits (and, for spatial, the fractions
// that give it: floor(extent * spatial) <= largest).
void describe_too_large(const Outcome& o, const char* name, double value, int nrow, int ncol,
                        char* buf, std::size_t size) {
  char need[32], have[32], given[96], remedy[128];
  format_bytes(o.bytes, need, sizeof need);
  format_bytes(o.available, have, sizeof have);
  const bool radius = std::strcmp(name, "radius") == 0;
  if (radius && o.radius_cols != o.radius)
    std::snprintf(given, sizeof given, "`radius` = c(%d, %d)", o.radius, o.radius_cols);
  else if (radius)
    std::snprintf(given, sizeof given, "`radius` = %d", o.radius);
  else
    std::snprintf(given, sizeof given, "`spatial` = %.15g gives a window of radius %d, which",
                  value, o.radius);
  if (o.largest < 0) {
    std::snprintf(remedy, sizeof remedy, "not even a window of radius 0 fits");
  } else if (radius) {
    std::snprintf(remedy, sizeof remedy, "the largest radius that fits is %d", o.largest);
  } else {
    // Rounded down to 3 digits, so that the fraction named gives a window
    // that fits.
    const double extent = nrow > ncol ? nrow : ncol;
    const double below = (o.largest + 1.0) / extent;
    const double scale = std::pow(10.0, 2 - std::floor(std::log10(below)));
    std::snprintf(remedy, sizeof remedy,
                  "the largest radius that fits is %d (`spatial` below %g)", o.largest,
                  std::floor(below * scale) / scale);
  }
  std::snprintf(buf, size,
                "%s needs %s of working memory for this %d x %d image, more than the %s "
                "available; %s",
                given, need, nrow, ncol, have, remedy);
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
    case Status::bad_map:
      std::snprintf(buf, size,
                    "zavok: per-pixel settings must cover the picture, with an explicit window");
      break;
    case Status::too_large:  // described by describe_too_large()
    case Status::no_memory:
      if (outcome.bytes > 0) {
        char need[32];
        format_bytes(outcome.bytes, need, sizeof need);
        std::snprintf(buf, size,
                      "zavok: cannot allocate the %s (%.0f bytes) of working memory this "
                      "call needs",
                      need, outcome.bytes);
      } else {
        std::snprintf(buf, size, "zavok: cannot allocate the working memory of this call");
      }
      break;
  }
}

}  // namespace

bool Session::run(void (*fn)(void*), void* data) {
  std::jmp_buf env;
  Protected call{fn, data};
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
  char msg[400];
  if (outcome.status == Status::too_large)
    describe_too_large(outcome, window_name_, window_value_, nrow_, ncol_, msg, sizeof msg);
  else
    describe(outcome, msg, sizeof msg);
  if (call_)
    Rf_errorcall(call_, "%s", msg);
  else
    Rf_error("%s", msg);
}

}  // namespace zavok
