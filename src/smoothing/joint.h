// Colour pictures: every pixel climbs from its own colour vector to a local
// mode of a kernel density of the colours of its window, each neighbour
// weighted by its spatial factors times a Gaussian of the Euclidean distance
// of the colours (bandwidth sigma). The step rule is in joint-newton.h; with
// one channel the search is the grey one, bit for bit.
//
// The trimmed variant runs the one-dimensional trimmed fit on each channel
// of the window and keeps the cells that every channel keeps, so that a
// speck in a single channel goes even where the others look ordinary.
#ifndef ZAVOK_SMOOTHING_JOINT_H
#define ZAVOK_SMOOTHING_JOINT_H

#include "smoothing/smooth.h"

namespace zavok {

// Most colour channels one joint search takes.
constexpr int max_joint_channels = 4;

// What a colour call takes beyond SmoothParams, whose tol bounds the length
// of the last step (a vector) and whose clamp keeps each channel within the
// finite values of that channel that took part.
struct JointParams {
  int channels = 1;  // colour planes searched together, 1 .. max_joint_channels
  // One more plane of the input's shape (nrow x ncol, or a strip's rows),
  // or null. A pixel whose alpha is exactly 0 takes part in no window, its
  // own included, and keeps its colour; so does, with SmoothParams::na_rm,
  // one with a channel that is not finite.
  const double* alpha = nullptr;
};

// For tests and benchmarks.
struct JointKnobs {
  bool literal = false;  // every factor afresh for every cell, as for huge windows
  bool scalar = false;   // the scalar sums even where the AVX2 ones would run
  Counters* counters = nullptr;
};

// Smooths channels consecutive nrow x ncol column-major planes of image
// into as many planes of result (the alpha plane is not written). Nothing is
// written to result unless every check passed and the scratch storage was
// had. Never throws. exact = false takes the vectorised window sums where
// the CPU has AVX2 and FMA, equal to the exact ones up to rounding.
Outcome smooth_joint(const double* image, int nrow, int ncol, const SmoothParams& params,
                     const JointParams& joint, double* result, const Hooks& hooks) noexcept;
Outcome smooth_joint(const double* image, int nrow, int ncol, const SmoothParams& params,
                     const JointParams& joint, double* result, RowHook hook,
                     void* context) noexcept;

Outcome smooth_joint_with(const double* image, int nrow, int ncol, const SmoothParams& params,
                          const JointParams& joint, const JointKnobs& knobs, double* result,
                          const Hooks& hooks) noexcept;
Outcome smooth_joint_with(const double* image, int nrow, int ncol, const SmoothParams& params,
                          const JointParams& joint, const JointKnobs& knobs, double* result,
                          RowHook hook, void* context) noexcept;

// Smooths the output rows of a strip of a colour picture, with the geometry
// and border clamping of the whole picture, so that every strip's rows are
// bit for bit those of the whole picture's result, wherever it is cut.
// rows holds channels consecutive blocks of the image rows strip_rows()
// names, each (last - first) x ncol cells in the strip's layout (as terra
// reads the layers of a raster), and alpha one more such block; result gets
// channels blocks of (r1 - r0) x ncol cells in that layout. Never throws.
Outcome smooth_joint_strip(const double* rows, const Strip& strip, const SmoothParams& params,
                           const JointParams& joint, double* result,
                           const Hooks& hooks) noexcept;

// smooth_joint_strip() with knobs. smooth_joint() and smooth_joint_with()
// are this function over the strip of every row.
Outcome smooth_joint_strip_with(const double* rows, const Strip& strip,
                                const SmoothParams& params, const JointParams& joint,
                                const JointKnobs& knobs, double* result,
                                const Hooks& hooks) noexcept;

}  // namespace zavok

#endif
