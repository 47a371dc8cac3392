// What a call may be asked beyond its parameters, and what it tells back:
// which evaluation of the window sums runs, what it counted, the memory it
// may take. The R glue leaves them at their defaults; tests and benchmarks
// turn them.
#ifndef ZAVOK_SMOOTHING_KNOBS_H
#define ZAVOK_SMOOTHING_KNOBS_H

namespace zavok {

// Which evaluation of the window sums a call runs.
enum class Kernel {
  chosen,   // what SmoothParams::exact picks: exact or vector
  literal,  // joint::search_literal(): every factor afresh for every cell
  exact,    // the exact search: the literal results, bit for bit, faster
  vector    // the vectorised search; the exact one where the CPU lacks AVX2 or FMA
};

// Totals over the pixels of one call: Newton steps taken, and window cells
// evaluated (each step's cells taking part, summed). The grey literal search
// counts nothing, the colour one its steps alone. Also what ran: the kernel,
// and whether it ran SIMD code (the vectorised search, the exact search's
// AVX2 passes, or the colour kernels' AVX2 or AVX-512 sums).
struct Counters {
  double steps = 0;
  double cells = 0;
  Kernel kernel = Kernel::chosen;
  bool simd = false;
};

struct Knobs {
  // A colour call takes chosen or literal alone.
  Kernel kernel = Kernel::chosen;
  // Grey: false, the exact search never keys cells by value ids, as for
  // images of many distinct values; value_ids_always keys them even where
  // the exps run four at a time (kernel::libm_exp_available()), where the
  // ids save only the exps, which then cost less than looking the ids up.
  bool value_ids = true;
  bool value_ids_always = false;
  bool scalar = false;   // colour: the scalar sums even where the AVX2 ones would run
  double memory = -1;    // bytes the call may have, in place of memory_available() (< 0)
  Counters* counters = nullptr;  // the call's totals, when not null
};

}  // namespace zavok

#endif
