// Slow, literal evaluation of noise_sd()'s estimate as its documentation
// states it, with no code shared with the library: each 3 x 3 mask summed
// term by term over a column-major image, the windows it leaves out tested
// one cell at a time, medians by sorting.
#ifndef ZAVOK_TESTS_NOISE_LITERAL_H
#define ZAVOK_TESTS_NOISE_LITERAL_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace noise_literal {

struct Responses {
  std::vector<double> r;  // |Immerkaer's mask|
  std::vector<double> g;  // the larger |Sobel| of the two directions
};

// Windows centred on rows r0 .. r1 - 1 and columns 1 .. ncol - 2, in row
// order; alpha (same layout) may be null.
inline Responses responses(const std::vector<double>& img, const std::vector<double>* alpha,
                           int nrow, int ncol, int r0, int r1) {
  static const double mask[3][3] = {{1, -2, 1}, {-2, 4, -2}, {1, -2, 1}};
  static const double sobel[3][3] = {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}};
  Responses out;
  for (int i = r0; i < r1; ++i)
    for (int j = 1; j + 1 < ncol; ++j) {
      bool usable = true, constant = true;
      double m = 0, across = 0, along = 0;
      const double corner =
          img[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(nrow) * (j - 1)];
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
          const std::size_t at =
              static_cast<std::size_t>(i + a - 1) +
              static_cast<std::size_t>(nrow) * static_cast<std::size_t>(j + b - 1);
          const double x = img[at];
          if (!std::isfinite(x) || (alpha && (*alpha)[at] == 0)) usable = false;
          if (x != corner) constant = false;
          m += mask[a][b] * x;
          across += sobel[a][b] * x;
          along += sobel[b][a] * x;
        }
      if (!usable || constant) continue;
      out.r.push_back(std::fabs(m));
      out.g.push_back(std::max(std::fabs(across), std::fabs(along)));
    }
  return out;
}

// median(|r|) / (6 qnorm(3/4)), or, when that median is 0,
// sqrt(pi / 2) mean(|r|) / 6.
inline double level(std::vector<double> r) {
  std::sort(r.begin(), r.end());
  const std::size_t n = r.size();
  const double med = n % 2 == 1 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
  if (med > 0) return med / (6 * 0.674489750196081743);
  double sum = 0;
  for (double v : r) sum += v;
  return std::sqrt(3.14159265358979323846 / 2) * (sum / static_cast<double>(n)) / 6;
}

// NaN, with too_few set, under 25 responses; otherwise the level of all
// of them, refined three times over those whose gradient is at most
// 3 sqrt(12) times the last estimate (the last one stands when none is).
inline double estimate(const Responses& all, bool* too_few) {
  *too_few = all.r.size() < 25;
  if (*too_few) return std::numeric_limits<double>::quiet_NaN();
  double s = level(all.r);
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<double> kept;
    for (std::size_t k = 0; k < all.r.size(); ++k)
      if (all.g[k] <= 3 * std::sqrt(12.0) * s) kept.push_back(all.r[k]);
    if (kept.empty()) break;
    s = level(kept);
  }
  return s;
}

}  // namespace noise_literal

#endif
