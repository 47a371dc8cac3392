// Where a call meets R while the C++ work runs, so that R's longjmps never
// cross a C++ frame that owns anything.
#ifndef ZAVOK_R_SESSION_H
#define ZAVOK_R_SESSION_H

#include <type_traits>

#include <Rinternals.h>

#include "smoothing/api.h"

namespace zavok {

class Session {
 public:
  // token: from R_MakeUnwindCont(), protected for the session's life. call:
  // the call an error names (R_NilValue: none), or nullptr for R's current
  // call, the .C call.
  Session(SEXP token, SEXP call) : token_(token), call_(call) {}

  // Runs fn(data) under R_UnwindProtect. Returns false, and remembers it,
  // when R wanted to jump out: the caller then stops its C++ work.
  bool run(void (*fn)(void*), void* data);

  // Ends the call as R must see it: resumes a jump that run() cut short,
  // raises the R error for a failed outcome, or returns. Call it only from a
  // frame that owns no C++ object.
  void finish(const Outcome& outcome) const;

  // Whether run() cut a jump short.
  bool unwinding() const { return unwinding_; }

  // The argument that gave the call's window ("radius" or "spatial"),
  // its value (and a radius's along columns, or -1 for a square one) and
  // the image's size, which an error about the memory a window needs names.
  void window_argument(const char* name, double value, int cols, int nrow, int ncol) {
    window_name_ = name;
    window_value_ = value;
    window_cols_ = cols;
    nrow_ = nrow;
    ncol_ = ncol;
  }

 private:
  SEXP token_;
  SEXP call_;
  const char* window_name_ = "spatial";
  double window_value_ = 0;
  int window_cols_ = -1;
  int nrow_ = 0;
  int ncol_ = 0;
  bool unwinding_ = false;
};

static_assert(std::is_trivially_destructible<Session>::value,
              "R jumps across the frames that hold a session");

}  // namespace zavok

#endif
