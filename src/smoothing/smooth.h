// Edge-preserving smoothing: the parameters of a call, how it ends, and
// smooth(). Nothing here depends on R; failures come back as a Status that
// src/r/ turns into R errors once every C++ object is gone.
#ifndef ZAVOK_SMOOTHING_SMOOTH_H
#define ZAVOK_SMOOTHING_SMOOTH_H

#include "smoothing/geometry.h"

namespace zavok {

struct SmoothParams {
  double sigma = 1;
  double spatial = 0.1;
  // true: the window reaches radius whole pixels each way and the spatial
  // weights have standard deviation bandwidth pixels; spatial is not used.
  bool window = false;
  int radius = 0;
  double bandwidth = 0;
  // Non-finite cells take no part in any window, and a pixel that is not
  // finite itself keeps its value.
  bool na_rm = false;
  bool trimmed = false;  // run the trimmed fit on every window first
  double trim = 0;       // fraction of each window trimmed (trimmed only)
  double tol = 0.01;     // a search ends on a step of at most this size
  bool clamp = false;    // keep each result within the values of its search
  int threads = 1;
  bool exact = true;     // false: the vectorised kernel, equal up to rounding
  // false: no SIMD code at all, as on a CPU without it; the environment
  // variable ZAVOK_SIMD=0 has the same effect (see simd_allowed()).
  bool simd = true;
  // What the vectorised kernel decides from the whole image, for a call that
  // sees only a strip of it: whether every pixel is finite, and the range.
  // Without it a strip of part of an image is taken as not all finite.
  bool range_given = false;
  bool range_finite = false;
  double range_lo = 0, range_hi = 0;
};

// Output rows r0 .. r1 - 1 of an nrow x ncol image; the whole image is the
// strip of rows 0 .. nrow - 1.
struct Strip {
  int nrow = 0;
  int ncol = 0;
  int r0 = 0;
  int r1 = 0;
  Layout layout = Layout::column_major;  // of both the rows given and the result
};

enum class Status {
  ok,
  bad_radius,        // floor(max(nrow, ncol) * spatial), or the radius, has no int value
  bad_trim,          // trim is not a number
  bad_channels,      // a colour call with no channel or more than it takes
  window_too_large,  // side * side does not fit an int
  no_memory,         // scratch storage could not be sized or had
  too_large,         // the call needs more memory than the process may have
  stopped,           // a hook asked to stop
  bad_strip          // the strip's rows are not within the image
};

struct Outcome {
  Status status = Status::ok;
  double bytes = 0;  // storage asked for, when status is no_memory or too_large
  // too_large: the bytes the process may have, the call's window radius and
  // the largest radius that would have fitted (-1: none).
  double available = 0;
  int radius = 0;
  int largest = -1;
};

// Called on the calling thread before each row (row is 1-based, of the
// whole image even in a strip); returning false stops the call before that
// row.
using RowHook = bool (*)(void* context, int row, int nrow);

// How far a call has got: pixels finished, of the image's total (in a
// strip: of the whole image, the rows above the strip counted as done).
struct Progress {
  double done = 0;
  double total = 0;
  int nrow = 0;
  int ncol = 0;
};

// Called on the calling thread when a call starts, about every
// poll_interval_ms while it runs, whatever the window, and once more when
// every pixel is done; returning false stops the call within about that
// interval.
using PollHook = bool (*)(void* context, const Progress& progress);

constexpr int poll_interval_ms = 20;

// What a call tells its host, and how the host stops it. A call with a row
// hook runs on the calling thread alone, so that each row's hook comes
// before any pixel of that row.
struct Hooks {
  RowHook row = nullptr;
  PollHook poll = nullptr;
  void* context = nullptr;  // passed to both
};

// Trimmed count for a window of n cells: floor(n * trim) with trim < 0 as 0
// and anything at or beyond n as n (every cell trimmed either way).
int trimmed_count(int n, double trim);

// Smooths an nrow x ncol column-major image into result (same layout).
// Nothing is written to result unless every check passed and the scratch
// storage was had. Never throws.
Outcome smooth(const double* image, int nrow, int ncol, const SmoothParams& params,
               double* result, const Hooks& hooks) noexcept;

// The same with a row hook alone.
Outcome smooth(const double* image, int nrow, int ncol, const SmoothParams& params,
               double* result, RowHook hook, void* context) noexcept;

// The geometry of a call: from spatial, or the explicit window. false when
// it has none (Status::bad_radius).
bool call_geometry(int nrow, int ncol, const SmoothParams& params, Geometry* g);

// The image rows a strip reads: [*first, *last) =
// [max(0, r0 - radius), min(nrow, r1 + radius)), and at least its own rows
// whatever the radius. false when the geometry is bad.
bool strip_rows(const Strip& strip, const SmoothParams& params, int* first, int* last);

// Smooths the output rows of a strip, with the geometry and the border
// clamping of the whole image, so that every strip's rows are bit for bit
// those of the whole image's result, wherever the image is cut. rows holds
// the image rows strip_rows() names, (last - first) x ncol cells in the
// strip's layout; result gets (r1 - r0) x ncol cells in that layout. For
// the vectorised kernel on part of an image, give the whole image's range
// in params. Nothing is written to result unless every check passed and
// the scratch storage was had. Never throws.
Outcome smooth_strip(const double* rows, const Strip& strip, const SmoothParams& params,
                     double* result, const Hooks& hooks) noexcept;

// Whether this CPU runs the vectorised kernel (AVX2 and FMA); where it does
// not (arm64 among others), exact = false gives the exact path's results.
bool vector_kernel_available() noexcept;

// false when the environment variable ZAVOK_SIMD is 0 (or false, no, off,
// in any case): then no call runs SIMD code, whatever SmoothParams::simd
// says. Read afresh on every call of smooth() (and of this function).
bool simd_allowed() noexcept;

// For tests and benchmarks: which evaluation of the window sums a call runs.
enum class Kernel {
  chosen,   // what SmoothParams::exact picks: exact or vector
  literal,  // find_mode(): every factor afresh for every cell
  exact,    // the exact search: find_mode()'s results, bit for bit, faster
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

}  // namespace zavok

#endif
