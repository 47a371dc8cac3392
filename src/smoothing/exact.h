// The passes of one step of the exact search, in a scalar and an AVX2 form
// that round every operation alike; which form a call runs is chosen once.
#ifndef ZAVOK_SMOOTHING_EXACT_H
#define ZAVOK_SMOOTHING_EXACT_H

#include <cstdint>

#include "smoothing/tables.h"

namespace zavok {
namespace kernel {

struct ExactPasses {
  // Per value x[0 .. n-1]: d = x - y and the exponent -0.5 (d / sigma)^2.
  void (*differences)(const double* x, int n, double y, const CallTables& t, double* d,
                      double* e);
  // e = std::exp(e) per value, or 0 where a cell's contribution is known
  // to be +-0 (CallTables::skip_ok).
  void (*exps)(const double* d, int n, const CallTables& t, double* e);
  // Both sums over n cells from their differences, exps and factors a, b,
  // added one cell at a time in window order.
  void (*sums_cells)(const double* d, const double* e, const double* a, const double* b, int n,
                     const CallTables& t, double* d1, double* d2);
  // Per distinct value: value factor, difference and bracket, four doubles.
  void (*value_table)(const double* d, const double* e, int nd, const CallTables& t,
                      double* vv);
  // Both sums over n cells through their local value ids.
  void (*sums_keyed)(const double* vv, const std::uint16_t* lid, const double* a,
                     const double* b, int n, const CallTables& t, double* d1, double* d2);
};

// The passes a call runs: the AVX2 form where simd allows it, this build
// has it and the CPU has AVX2; the scalar form otherwise.
const ExactPasses& exact_passes(bool simd);

// The exps pass one value at a time, std::exp's own.
void exps_scalar(const double* d, int n, const CallTables& t, double* e);

// The AVX2 form, or null where this build has none. Its exps are the C
// library's exp four at a time where libm_exp_available().
const ExactPasses* exact_passes_avx2();

}  // namespace kernel
}  // namespace zavok

#endif
