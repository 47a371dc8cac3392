// Test-side view of the stand-in for R: what the entry points printed, and
// switches that make R's interrupt check or errors happen on demand.
#ifndef ZAVOK_TESTS_RCONSOLE_H
#define ZAVOK_TESTS_RCONSOLE_H

#include <stdexcept>
#include <string>

namespace rconsole {

// Everything printed through Rprintf since the last take().
std::string take();

// Rf_error() throws this, carrying the formatted message.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// R_ContinueUnwind() throws this: R resuming a jump, here an interrupt.
struct Unwind {};

// The n-th following call of R_CheckUserInterrupt (1 = the next) jumps out as
// an interrupt would; 0 turns this off.
void interrupt_at(int n);

}  // namespace rconsole

#endif
