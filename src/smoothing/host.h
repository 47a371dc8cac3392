// The few places where the smoother meets R: progress lines, interrupt
// checks and errors. R's longjmps never cross a C++ frame that owns
// anything: they are caught with R_UnwindProtect and resumed by the entry
// point once the C++ work has returned.
#ifndef ZAVOK_HOST_H
#define ZAVOK_HOST_H

#include <cstddef>

#include <Rinternals.h>

#include "smoothing/smoothing.h"

namespace zavok {
namespace host {

// Runs fn(data) under R_UnwindProtect with the continuation token. Returns
// false when R wanted to jump out (an interrupt, a time limit, an error);
// the caller then unwinds its C++ work and calls R_ContinueUnwind(token).
bool run_protected(SEXP token, void (*fn)(void*), void* data);

// Writes the R error message for a failed outcome into buf.
void describe(const Outcome& outcome, char* buf, std::size_t size);

// Row hook of the .C entry points: prints "Row: i / n" and checks for an
// interrupt. context is a RowPrinter.
struct RowPrinter {
  SEXP token;
  bool unwinding;
};
bool print_row(void* context, int row, int nrow);

// Raises the R error for a finished call, or resumes R's jump when the hook
// was cut short; returns when the call succeeded. Call it only from a frame
// that owns no C++ object.
void finish(const Outcome& outcome, SEXP token, bool unwinding);

}  // namespace host
}  // namespace zavok

#endif
