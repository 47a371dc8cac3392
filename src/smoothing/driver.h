// What the one driver of every call (driver.cpp) hands the row loop
// (pixels.cpp): where the strip's channels are, what each worker owns, and
// the call itself. A grey picture is a picture of one channel; the call's
// plan decides which pixel kernel runs over these shapes.
#ifndef ZAVOK_SMOOTHING_DRIVER_H
#define ZAVOK_SMOOTHING_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "robust/sliding-sort.h"
#include "smoothing/api.h"
#include "smoothing/geometry.h"
#include "smoothing/joint-sums.h"
#include "smoothing/scheduler.h"
#include "smoothing/tables.h"
#include "smoothing/knobs.h"

namespace zavok {
namespace driver {

// Where a strip's channels are: channel a of block cell (q, s) at
// in[a * in_plane + q * in_row + s * in_col] for the input rows, and likewise
// for the result; the alpha block (or null) in the input's shape.
struct Planes {
  const double* in;
  const double* alpha;
  std::size_t in_row, in_col, in_plane;
  double* out;
  std::size_t out_row, out_col, out_plane;

  std::size_t in_cell(int q, int s) const {
    return static_cast<std::size_t>(q) * in_row + static_cast<std::size_t>(s) * in_col;
  }
  std::size_t out_cell(int q, int s) const {
    return static_cast<std::size_t>(q) * out_row + static_cast<std::size_t>(s) * out_col;
  }
};

// Cells of the padded rows that take no part (PaddedImage::opaque),
// counted over every rectangle [0, i) x [0, v) at i * stride + v, so that
// the grey kernels learn in four reads whether a window holds one. The
// counts wrap modulo 2^32, which leaves the count of any window exact, as a
// window has fewer cells.
struct Holes {
  std::vector<std::uint32_t> counts;
  std::size_t stride = 0;

  bool in_window(int j, int k, int rows, int cols) const {
    const std::size_t i0 = static_cast<std::size_t>(j), v0 = static_cast<std::size_t>(k);
    const std::size_t i1 = i0 + static_cast<std::size_t>(rows);
    const std::size_t v1 = v0 + static_cast<std::size_t>(cols);
    const std::uint32_t* c = counts.data();
    return c[i1 * stride + v1] - c[i0 * stride + v1] - c[i1 * stride + v0] +
               c[i0 * stride + v0] != 0;
  }
};

// What one worker owns, on cache lines of its own, as the counts change
// with every pixel. The grey kernels' scratch: the trimmed fit's window,
// mask and index array (the mask also serves the windows that na_rm thins),
// the positions and mask of the finite values of a trimmed window that
// na_rm thins, and the fast searches' scratch, laid out and zeroed by the
// worker itself on its first span (fast_storage), so that no thread waits
// on the others' set-up and each touches its own pages first. The colour
// kernels' scratch: the gathered window. Trimmed, either way: each
// channel's window kept sorted along a span of pixels.
struct alignas(64) Worker {
  double* window = nullptr;
  int* mask = nullptr;
  int* idx = nullptr;
  int* pos = nullptr;
  int* sub = nullptr;
  kernel::Scratch fast;
  double* fast_storage = nullptr;
  std::size_t fast_cells = 0;
  joint::Gathered gathered;
  std::unique_ptr<SlidingSort> sorted[max_joint_channels];
  long long steps = 0;
  long long cells = 0;
};

struct Call {
  Planes planes;
  int shift;  // output row j is input row j + shift
  int channels;
  const Geometry* geo;
  const PaddedImage* padded;
  const SmoothParams* params;
  // The kernel that runs: the literal search, or the exact or vectorised
  // one, through the grey tables (grey kernels) or the colour ones.
  Kernel kernel;
  bool grey;
  bool fours;  // grey vectorised: small untrimmed windows four pixels at a time
  int t;       // trimmed count of a full window (grey)
  const kernel::CallTables* grey_tables;
  // The colour kernels' tables, whose constants the literal search reads
  // for grey calls too.
  const joint::Tables* joint_tables;
  const Holes* holes;  // grey na_rm: null when every cell takes part
  std::vector<Worker>* workers;
  // Settings per pixel: the call of each setting, and the setting of output
  // pixel (j, k) at index[planes.out_cell(j, k)]; null for one setting.
  const Call* map = nullptr;
  const int* index = nullptr;

  // The call that searches output pixel (j, k).
  const Call& at(int j, int k) const {
    return map ? map[index[planes.out_cell(j, k)]] : *this;
  }
};

// The row loop's span for a call: the grey kernels (one channel), or the
// colour kernels for its channel count.
SpanFn span_for(bool grey, int channels);

}  // namespace driver
}  // namespace zavok

#endif
