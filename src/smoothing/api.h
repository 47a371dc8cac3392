// Edge-preserving smoothing as the R glue calls it: the parameters of a
// call, how it ends, and the one entry point for grey and colour pictures,
// in strips or whole. Nothing here depends on R; failures come back as a
// Status that src/r/ turns into R errors once every C++ object is gone.
//
// Colour pictures: every pixel climbs from its own colour vector to a local
// mode of a kernel density of the colours of its window, each neighbour
// weighted by its spatial factors times a Gaussian of the Euclidean distance
// of the colours (bandwidth sigma). The step rule is in newton.h, whose one-
// dimensional case is the grey step; with one channel the search is the
// grey one, bit for bit.
//
// The trimmed variant runs the one-dimensional trimmed fit on each channel
// of the window and keeps the cells that every channel keeps, so that a
// speck in a single channel goes even where the others look ordinary.
#ifndef ZAVOK_SMOOTHING_API_H
#define ZAVOK_SMOOTHING_API_H

#include <cstddef>

#include "smoothing/cpu.h"
#include "smoothing/geometry.h"
#include "smoothing/hooks.h"
#include "smoothing/knobs.h"

namespace zavok {

struct SmoothParams {
  double sigma = 1;
  double spatial = 0.1;
  // true: the window reaches radius whole pixels each way and the spatial
  // weights have standard deviation bandwidth pixels; spatial is not used.
  // With radius_cols >= 0 the window is a rectangle: radius and bandwidth
  // then hold along rows (up and down), radius_cols and bandwidth_cols
  // along columns (left and right).
  bool window = false;
  int radius = 0;
  double bandwidth = 0;
  int radius_cols = -1;
  double bandwidth_cols = 0;
  // Non-finite cells take no part in any window, and a pixel that is not
  // finite itself keeps its value.
  bool na_rm = false;
  bool trimmed = false;  // run the trimmed fit on every window first
  double trim = 0;       // fraction of each window trimmed (trimmed only)
  double tol = 0.01;     // a search ends on a step of at most this size
  bool clamp = false;    // keep each result within the values of its search
  int threads = 1;
  bool exact = true;     // false: the vectorised kernel, equal up to rounding
  // true: the level-stack engine (levels.h) for grey untrimmed calls of
  // windows larger than levels::small_window_cells, within its stated bound
  // of the exact result; smaller windows take the kernel exact chooses.
  bool levels = false;
  // false: no SIMD code at all, as on a CPU without it; the environment
  // variable ZAVOK_SIMD=0 has the same effect (see simd_allowed()).
  bool simd = true;
  // What the vectorised kernel decides from the whole image, for a call that
  // sees only a strip of it: whether every pixel is finite, and the range.
  // Without it a strip of part of an image is taken as not all finite.
  bool range_given = false;
  bool range_finite = false;
  double range_lo = 0, range_hi = 0;
  // Settings per pixel, or none (map_index null): settings 0 .. map_count - 1
  // of sigma, bandwidth (along rows and columns alike) and tol, and the
  // setting of every output pixel of the strip, map_cells = (r1 - r0) x ncol
  // of them in the strip's layout. Each pixel is searched as the call with
  // its setting's values in place of sigma, bandwidth and tol searches it,
  // bit for bit; the window's radius is the call's (window must be true),
  // and the level-stack engine is not used.
  const int* map_index = nullptr;
  std::size_t map_cells = 0;
  int map_count = 0;
  const double* map_sigma = nullptr;
  const double* map_bandwidth = nullptr;
  const double* map_tol = nullptr;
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
  bad_strip,         // the strip's rows are not within the image
  bad_map            // per-pixel settings that do not fit the strip or its window
};

struct Outcome {
  Status status = Status::ok;
  double bytes = 0;  // storage asked for, when status is no_memory or too_large
  // too_large: the bytes the process may have, the call's window radii
  // (rows, columns) and the largest radius of a square window that would
  // have fitted (-1: none).
  double available = 0;
  int radius = 0;
  int radius_cols = 0;
  int largest = -1;
};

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

// Trimmed count for a window of n cells: floor(n * trim) with trim < 0 as 0
// and anything at or beyond n as n (every cell trimmed either way).
int trimmed_count(int n, double trim);

// The geometry of a call: from spatial, or the explicit window. false when
// it has none (Status::bad_radius).
bool call_geometry(int nrow, int ncol, const SmoothParams& params, Geometry* g);

// The image rows a strip reads: [*first, *last) =
// [max(0, r0 - radius), min(nrow, r1 + radius)) for the window's radius
// along rows, and at least its own rows whatever the radius. false when the
// geometry is bad.
bool strip_rows(const Strip& strip, const SmoothParams& params, int* first, int* last);

// The strip of every row of an nrow x ncol picture (none for nrow <= 0).
Strip whole_picture(int nrow, int ncol);

// Smooths the output rows of a strip, with the geometry and the border
// clamping of the whole picture, so that every strip's rows are bit for bit
// those of the whole picture's result, wherever it is cut. colour null: a
// grey picture; else a colour one of colour->channels planes (and alpha),
// searched together. rows holds as many consecutive blocks of the image
// rows strip_rows() names, each (last - first) x ncol cells in the strip's
// layout (as terra reads the layers of a raster), and alpha one more such
// block; result gets as many blocks of (r1 - r0) x ncol cells in that
// layout (the alpha block is not written). For the vectorised kernel on
// part of a picture, give the whole picture's range in params. exact =
// false takes the vectorised window sums where the CPU has AVX2 and FMA,
// equal to the exact ones up to rounding. Nothing is written to result
// unless every check passed and the scratch storage was had. Never throws.
Outcome smooth_strip(const double* rows, const Strip& strip, const SmoothParams& params,
                     const JointParams* colour, double* result, const Hooks& hooks,
                     const Knobs& knobs = Knobs()) noexcept;

// smooth_strip() over the strip of every row of an nrow x ncol picture,
// column-major.
Outcome smooth(const double* image, int nrow, int ncol, const SmoothParams& params,
               const JointParams* colour, double* result, const Hooks& hooks,
               const Knobs& knobs = Knobs()) noexcept;

}  // namespace zavok

#endif
