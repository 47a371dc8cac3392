#include "smoothing/value-range.h"

#include <cmath>
#include <vector>

#include "smoothing/pool.h"

namespace zavok {

FiniteRange finite_range(const double* x, std::size_t n, int threads) {
  // Fixed blocks, whatever the thread count, and their findings taken in
  // order, so that the sign of a zero never depends on how x was shared.
  constexpr std::size_t block = 65536;
  const std::size_t blocks = (n + block - 1) / block;
  std::vector<FiniteRange> found(blocks, FiniteRange{HUGE_VAL, -HUGE_VAL});
  parallel_for(threads, static_cast<long long>(blocks), [&](long long b) {
    const std::size_t i0 = static_cast<std::size_t>(b) * block;
    const std::size_t i1 = n - i0 < block ? n : i0 + block;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (std::size_t i = i0; i < i1; ++i) {
      const double v = x[i];
      if (!std::isfinite(v)) continue;
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
    found[static_cast<std::size_t>(b)] = FiniteRange{lo, hi};
  });
  FiniteRange r{HUGE_VAL, -HUGE_VAL};
  for (const FiniteRange& f : found) {
    r.lo = f.lo < r.lo ? f.lo : r.lo;
    r.hi = f.hi > r.hi ? f.hi : r.hi;
  }
  return r;
}

}  // namespace zavok
