// The knobs tests and benchmarks turn beyond a call's parameters: which
// kernel runs, what it counted, and the entry points that take them.
#ifndef ZAVOK_SMOOTHING_TESTING_H
#define ZAVOK_SMOOTHING_TESTING_H

#include "smoothing/api.h"

namespace zavok {

// For tests and benchmarks: which evaluation of the window sums a call runs.
enum class Kernel {
  chosen,   // what SmoothParams::exact picks: exact or vector
  literal,  // joint::search_literal(): every factor afresh for every cell
  exact,    // the exact search: the literal results, bit for bit, faster
  vector    // the vectorised search; the exact one where the CPU lacks AVX2 or FMA
};

// Totals over the pixels of one call: Newton steps taken, and window cells
// evaluated (each step's cells taking part, summed). Kernel::literal counts
// nothing. Also what ran: the kernel, and whether it ran SIMD code (the
// vectorised search, or the exact search's AVX2 passes).
struct Counters {
  double steps = 0;
  double cells = 0;
  Kernel kernel = Kernel::chosen;
  bool simd = false;
};

// For tests and benchmarks: what a call may be asked beyond its parameters.
struct Knobs {
  Kernel kernel = Kernel::chosen;
  // false: the exact search never keys cells by value ids, as for images
  // of many distinct values.
  bool value_ids = true;
  // Key cells by value ids even where the exps run four at a time
  // (kernel::libm_exp_available()): the ids save only the exps, which then
  // cost less than looking the ids up.
  bool value_ids_always = false;
  Counters* counters = nullptr;  // the call's totals, when not null
};

// smooth() with knobs; smooth() is smooth_with(..., Knobs(), ...).
Outcome smooth_with(const double* image, int nrow, int ncol, const SmoothParams& params,
                    const Knobs& knobs, double* result, const Hooks& hooks) noexcept;
Outcome smooth_with(const double* image, int nrow, int ncol, const SmoothParams& params,
                    const Knobs& knobs, double* result, RowHook hook, void* context) noexcept;

// smooth_strip() with knobs. smooth() and smooth_with() are this function
// over the strip of every row.
Outcome smooth_strip_with(const double* rows, const Strip& strip, const SmoothParams& params,
                          const Knobs& knobs, double* result, const Hooks& hooks) noexcept;


// For tests and benchmarks: what a colour call may be asked beyond its
// parameters.
struct JointKnobs {
  bool literal = false;  // every factor afresh for every cell, as for huge windows
  bool scalar = false;   // the scalar sums even where the AVX2 ones would run
  Counters* counters = nullptr;
};

// smooth_joint() with knobs.
Outcome smooth_joint_with(const double* image, int nrow, int ncol, const SmoothParams& params,
                          const JointParams& joint, const JointKnobs& knobs, double* result,
                          const Hooks& hooks) noexcept;
Outcome smooth_joint_with(const double* image, int nrow, int ncol, const SmoothParams& params,
                          const JointParams& joint, const JointKnobs& knobs, double* result,
                          RowHook hook, void* context) noexcept;

// smooth_joint_strip() with knobs. smooth_joint() and smooth_joint_with()
// are this function over the strip of every row.
Outcome smooth_joint_strip_with(const double* rows, const Strip& strip,
                                const SmoothParams& params, const JointParams& joint,
                                const JointKnobs& knobs, double* result,
                                const Hooks& hooks) noexcept;

}  // namespace zavok

#endif
