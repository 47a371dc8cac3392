// The C library's exp to the bit, four lanes at a time where this build
// knows the library's algorithm and a check on first use confirms it.
#ifndef ZAVOK_SMOOTHING_LIBM_EXP_H
#define ZAVOK_SMOOTHING_LIBM_EXP_H

#include <cstddef>
#include <cstdint>

#include "smoothing/tables.h"

namespace zavok {
namespace kernel {

// The exact search's exps pass (see ExactPasses::exps).
using ExpsPass = void (*)(const double* d, int n, const CallTables& t, double* e);

// The four-lane form returns std::exp's bits: the processor has AVX2 and
// FMA, the C library is one whose exp this build repeats, and the two
// agreed on every argument of exp_check_arguments() (checked once).
bool libm_exp_available() noexcept;

// out[i] = std::exp(in[i]), bit for bit, four lanes at a time when
// libm_exp_available(); in and out may be the same array.
void libm_exp(const double* in, double* out, std::size_t n);

// The four-lane exps pass, or null where libm_exp_available() is false.
ExpsPass libm_exps_pass() noexcept;

// Fills out with up to n arguments that probe every range of the library's
// exp (the edges where its result changes form, the table's boundaries,
// then random arguments from the seed); returns how many it wrote.
std::size_t exp_check_arguments(double* out, std::size_t n, std::uint64_t seed);

}  // namespace kernel
}  // namespace zavok

#endif
