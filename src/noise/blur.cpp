#include "noise/blur.h"

#include <cmath>
#include <vector>

#include "smoothing/pool.h"

namespace zavok {

namespace {

// dst[i] = sum of w[t] * src[clamp(i + t - r)] over the n cells of one
// column; the taps are summed in the order of t, from zero.
template <typename T>
void blur_edge(const T* src, std::size_t n, const double* w, std::size_t r, std::size_t i,
               double* dst) {
  double s = 0;
  for (std::size_t t = 0; t <= 2 * r; ++t) {
    // i + t - r, kept within 0 .. n - 1 without going below zero.
    std::size_t j = i + t < r ? 0 : i + t - r;
    if (j >= n) j = n - 1;
    s += w[t] * src[j];
  }
  dst[i] = s;
}

// The same sums, tap by tap over the cells whose window lies within the
// column (independent additions rather than one chain per cell, in the same
// order for each cell), the cells near the ends one by one.
template <typename T>
void blur_line(const T* src, std::size_t n, const double* w, std::size_t r, double* dst) {
  if (n <= 2 * r) {
    for (std::size_t i = 0; i < n; ++i) blur_edge(src, n, w, r, i, dst);
    return;
  }
  for (std::size_t i = 0; i < r; ++i) blur_edge(src, n, w, r, i, dst);
  for (std::size_t i = n - r; i < n; ++i) blur_edge(src, n, w, r, i, dst);
  const std::size_t inner = n - 2 * r;
  double* out = dst + r;
  for (std::size_t i = 0; i < inner; ++i) out[i] = 0;
  for (std::size_t t = 0; t <= 2 * r; ++t) {
    const double wt = w[t];
    const T* in = src + t;
    for (std::size_t i = 0; i < inner; ++i) out[i] += wt * in[i];
  }
}

template <typename T>
void blur_any(const T* v, std::size_t nrow, std::size_t ncol, const double* w, std::size_t r,
              double* out, int threads) {
  if (nrow == 0 || ncol == 0) return;
  std::vector<double> down(nrow * ncol);
  const long long cols = static_cast<long long>(ncol);
  // Each column on its own, so that the threads change nothing.
  parallel_for(threads, cols, [&](long long cl) {
    const std::size_t c = static_cast<std::size_t>(cl);
    blur_line(v + c * nrow, nrow, w, r, down.data() + c * nrow);
  });
  // Across the columns a whole column at a time, which reads memory in order.
  parallel_for(threads, cols, [&](long long cl) {
    const std::size_t c = static_cast<std::size_t>(cl);
    double* dst = out + c * nrow;
    for (std::size_t i = 0; i < nrow; ++i) dst[i] = 0;
    for (std::size_t t = 0; t <= 2 * r; ++t) {
      std::size_t j = c + t < r ? 0 : c + t - r;
      if (j >= ncol) j = ncol - 1;
      const double* src = down.data() + j * nrow;
      for (std::size_t i = 0; i < nrow; ++i) dst[i] += w[t] * src[i];
    }
  });
}

}  // namespace

void blur_plane(const double* v, std::size_t nrow, std::size_t ncol, const double* w,
                std::size_t r, double* out, int threads) {
  blur_any(v, nrow, ncol, w, r, out, threads);
}

void blur_plane(const int* v, std::size_t nrow, std::size_t ncol, const double* w,
                std::size_t r, double* out, int threads) {
  blur_any(v, nrow, ncol, w, r, out, threads);
}

void squared_gradient(double* b, std::size_t nrow, std::size_t ncol) {
  if (nrow == 0 || ncol == 0) return;
  std::vector<double> g(nrow * ncol);
  for (std::size_t c = 0; c < ncol; ++c) {
    const std::size_t left = c == 0 ? 0 : c - 1;
    const std::size_t right = c + 1 == ncol ? c : c + 1;
    for (std::size_t i = 0; i < nrow; ++i) {
      const std::size_t up = i == 0 ? 0 : i - 1;
      const std::size_t down = i + 1 == nrow ? i : i + 1;
      const double gr = (b[down + c * nrow] - b[up + c * nrow]) / 2;
      const double gc = (b[i + right * nrow] - b[i + left * nrow]) / 2;
      g[i + c * nrow] = gr * gr + gc * gc;
    }
  }
  for (std::size_t k = 0; k < g.size(); ++k) b[k] = g[k];
}

void add_scaled(double* acc, const double* g, std::size_t n, double scale) {
  for (std::size_t k = 0; k < n; ++k) {
    const double q = g[k] / scale;
    acc[k] = acc[k] + q;
  }
}

void structure_classes(const double* acc, std::size_t n, double planes, double cut1,
                       double cut2, int* out) {
  for (std::size_t k = 0; k < n; ++k) {
    const double g = std::sqrt(acc[k] / planes);
    out[k] = 1 + (g >= cut1 ? 1 : 0) + (g >= cut2 ? 1 : 0);
  }
}

void blend_levels(const double* u, std::size_t n, int between, int* out) {
  const double top = 2.0 * between + 1.0;
  for (std::size_t k = 0; k < n; ++k) {
    // nearbyint in the default rounding mode: ties to even, as R's round().
    const double scaled = (u[k] - 1.0) * static_cast<double>(between);
    double level = std::nearbyint(scaled) + 1.0;
    if (!(level >= 1.0)) level = 1.0;
    if (level > top) level = top;
    out[k] = static_cast<int>(level);
  }
}

}  // namespace zavok
