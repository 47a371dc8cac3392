// The noise estimate behind noise_sd(): Immerkaer's 3 x 3 mask, its
// responses gated by a Sobel gradient, the median of what is left.
#ifndef ZAVOK_NOISE_NOISE_H
#define ZAVOK_NOISE_NOISE_H

#include <cstddef>
#include <vector>

#include "smoothing/hooks.h"

namespace zavok {

// One plane, cell (i, j) at values[i * row_stride + j * col_stride]; alpha,
// if not null, has the same layout, and a cell whose alpha is 0 takes part
// in no response.
struct NoisePlane {
  const double* values;
  const double* alpha;
  std::ptrdiff_t row_stride;
  std::ptrdiff_t col_stride;
  int nrow;
  int ncol;
};

// stopped: the host's poll said stop (the estimate is then NaN).
enum class NoiseStatus { ok, too_few, no_memory, stopped };

// Fewest responses an estimate is made from.
constexpr std::size_t min_noise_responses = 25;

// Responses at the centres of rows r0 .. r1 - 1 (0-based, 1 <= r0, r1 <=
// nrow - 1) and columns 1 .. ncol - 2: the mask's absolute response into
// r[k] and the larger absolute Sobel response into g[k], for every 3 x 3
// window whose cells are all finite, none transparent, and not all equal.
// r and g hold room for (r1 - r0) * (ncol - 2) values; returns how many
// were written, in row order. Uses up to `threads` threads.
std::size_t noise_responses(const NoisePlane& plane, int r0, int r1, int threads, double* r,
                            double* g) noexcept;



// The estimate from n responses: the median of r over
// 6 * qnorm(3/4), refined three times over the responses whose g is at most
// 3 sqrt(12) times the estimate. NaN with too_few when fewer than
// min_noise_responses are given. Uses up to `threads` threads.
double noise_from_responses(const double* r, const double* g, std::size_t n, int threads,
                            NoiseStatus* status, const Hooks& hooks = Hooks()) noexcept;

// Estimates of n planes on `threads` threads, with the room for each
// plane's responses in r[p] and g[p] ((nrow - 2) * (ncol - 2) values each).
// Stops, every status stopped, when hooks.poll says so.
void noise_sd_planes(const NoisePlane* planes, int n, int threads, double* const* r,
                     double* const* g, double* out, NoiseStatus* status,
                     const Hooks& hooks = Hooks()) noexcept;

// The responses of the layers of a picture read in blocks of rows, kept
// block after block, so that each layer's estimate is the one its whole
// plane gives: the same responses in the same order.
class NoiseResponses {
 public:
  explicit NoiseResponses(int layers) : r_(static_cast<std::size_t>(layers)), g_(r_.size()) {}

  int layers() const { return static_cast<int>(r_.size()); }

  // Adds the responses at rows r0 .. r1 - 1 of block, a plane of layer's
  // rows (as noise_responses() takes them). no_memory, with nothing added,
  // when they cannot be kept; stopped when hooks.poll said stop.
  NoiseStatus add(int layer, const NoisePlane& block, int r0, int r1, int threads,
                  const Hooks& hooks) noexcept;

  // The estimate of layer from every response added (noise_from_responses()).
  double estimate(int layer, int threads, NoiseStatus* status, const Hooks& hooks) const noexcept;

 private:
  std::vector<std::vector<double>> r_, g_;
};

}  // namespace zavok

#endif
