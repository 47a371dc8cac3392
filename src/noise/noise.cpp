#include "round-as-written.h"

#include "noise/noise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <thread>
#include <vector>

namespace zavok {

namespace {

// 6 * qnorm(3/4): the median absolute response of unit white noise, whose
// squared mask weights sum to 36.
constexpr double mask_scale = 6 * 0.67448975019608171;

void responses_rows(const NoisePlane& p, int r0, int r1, double* r, double* g,
                    std::size_t* count) noexcept {
  std::size_t k = 0;
  const std::ptrdiff_t rs = p.row_stride;
  const std::ptrdiff_t cs = p.col_stride;
  for (int i = r0; i < r1; ++i) {
    for (int j = 1; j + 1 < p.ncol; ++j) {
      const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(i) * rs + static_cast<std::ptrdiff_t>(j) * cs;
      double v[3][3];
      bool usable = true;
      bool flat = true;
      for (int a = 0; a < 3 && usable; ++a)
        for (int b = 0; b < 3; ++b) {
          const std::ptrdiff_t at = c + (a - 1) * rs + (b - 1) * cs;
          const double x = p.values[at];
          if (!std::isfinite(x) || (p.alpha && p.alpha[at] == 0)) {
            usable = false;
            break;
          }
          v[a][b] = x;
          flat = flat && x == v[0][0];
        }
      if (!usable || flat) continue;
      // Along the rows first, then across the columns, as noise_sd()'s
      // documentation writes the masks.
      double d[3], e[3], h[3];
      for (int b = 0; b < 3; ++b) {
        d[b] = v[0][b] + -2 * v[1][b] + v[2][b];
        e[b] = -v[0][b] + v[2][b];
        h[b] = v[0][b] + 2 * v[1][b] + v[2][b];
      }
      const double resp = d[0] + -2 * d[1] + d[2];
      const double g1 = e[0] + 2 * e[1] + e[2];
      const double g2 = -h[0] + h[2];
      r[k] = std::fabs(resp);
      g[k] = std::max(std::fabs(g1), std::fabs(g2));
      ++k;
    }
  }
  *count = k;
}

// The k-th smallest (0-based) of the r[i] whose g[i] is at most limit,
// for k below their count: a histogram of the top 16 bits of the values
// (non-negative doubles order as their bits do) finds the bucket, and only
// that bucket's values are sorted. Two passes over the responses, no copy
// of them.
struct Selection {
  std::vector<std::uint32_t> counts;
  std::vector<double> bucket;
};

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Count of responses kept, with the histogram filled.
std::size_t histogram(const double* r, const double* g, std::size_t n, double limit,
                      Selection* s) {
  std::fill(s->counts.begin(), s->counts.end(), 0u);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(g[i] <= limit)) continue;
    ++s->counts[static_cast<std::size_t>(bits_of(r[i]) >> 48)];
    ++kept;
  }
  return kept;
}

double select(const double* r, const double* g, std::size_t n, double limit, std::size_t k,
              Selection* s) {
  std::size_t before = 0;
  std::size_t b = 0;
  while (before + s->counts[b] <= k) before += s->counts[b++];
  s->bucket.clear();
  for (std::size_t i = 0; i < n; ++i)
    if (g[i] <= limit && (bits_of(r[i]) >> 48) == b) s->bucket.push_back(r[i]);
  const std::size_t at = k - before;
  std::nth_element(s->bucket.begin(), s->bucket.begin() + static_cast<std::ptrdiff_t>(at),
                   s->bucket.end());
  return s->bucket[at];
}

// The estimate from the responses with g at most limit (m of them, m > 0).
// Where more than half are exactly 0 but not all (quantised values, many
// exact ties), the median would say 0: Immerkaer's mean absolute response
// then gives the level.
double level(const double* r, const double* g, std::size_t n, double limit, std::size_t m,
             Selection* s) {
  const double upper = select(r, g, n, limit, m / 2, s);
  const double med = m % 2 == 1 ? upper : select(r, g, n, limit, m / 2 - 1, s) / 2 + upper / 2;
  if (med > 0) return med / mask_scale;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (g[i] <= limit) sum += r[i];
  return sum / static_cast<double>(m) * std::sqrt(std::acos(-1.0) / 2) / 6;
}

}  // namespace

std::size_t noise_responses(const NoisePlane& plane, int r0, int r1, int threads, double* r,
                            double* g) noexcept {
  if (plane.nrow < 3 || plane.ncol < 3 || r1 <= r0) return 0;
  const std::size_t width = static_cast<std::size_t>(plane.ncol) - 2;
  const int rows = r1 - r0;
  int workers = std::max(1, std::min({threads, rows, 64}));
  // Under a few hundred thousand cells a thread costs more than it saves.
  if (static_cast<double>(rows) * static_cast<double>(width) < 2e5) workers = 1;
  std::vector<std::size_t> counts;
  std::vector<std::thread> pool;
  try {
    counts.assign(static_cast<std::size_t>(workers), 0);
    pool.reserve(static_cast<std::size_t>(workers));
  } catch (...) {
    workers = 1;
  }
  auto span = [&](int w, int* a, int* b) {
    *a = r0 + static_cast<int>(static_cast<long long>(rows) * w / workers);
    *b = r0 + static_cast<int>(static_cast<long long>(rows) * (w + 1) / workers);
  };
  if (workers == 1) {
    std::size_t n = 0;
    responses_rows(plane, r0, r1, r, g, &n);
    return n;
  }
  int started = 0;
  for (int w = 1; w < workers; ++w) {
    int a, b;
    span(w, &a, &b);
    const std::size_t offset = static_cast<std::size_t>(a - r0) * width;
    try {
      pool.emplace_back(responses_rows, std::cref(plane), a, b, r + offset, g + offset,
                        &counts[static_cast<std::size_t>(w)]);
      ++started;
    } catch (...) {
      break;
    }
  }
  // This thread takes the first span and any a thread could not be
  // started for.
  {
    int a, b;
    span(0, &a, &b);
    responses_rows(plane, a, b, r, g, &counts[0]);
    for (int w = started + 1; w < workers; ++w) {
      int c, d;
      span(w, &c, &d);
      const std::size_t offset = static_cast<std::size_t>(c - r0) * width;
      responses_rows(plane, c, d, r + offset, g + offset, &counts[static_cast<std::size_t>(w)]);
    }
  }
  for (std::thread& t : pool) t.join();
  // Close the gaps each span left at its end, keeping row order.
  std::size_t n = counts[0];
  for (int w = 1; w < workers; ++w) {
    int a, b;
    span(w, &a, &b);
    const std::size_t offset = static_cast<std::size_t>(a - r0) * width;
    const std::size_t c = counts[static_cast<std::size_t>(w)];
    if (offset != n) {
      std::copy(r + offset, r + offset + c, r + n);
      std::copy(g + offset, g + offset + c, g + n);
    }
    n += c;
  }
  return n;
}

double noise_from_responses(const double* r, const double* g, std::size_t n,
                            NoiseStatus* status) noexcept {
  *status = NoiseStatus::ok;
  if (n < min_noise_responses) {
    *status = NoiseStatus::too_few;
    return std::numeric_limits<double>::quiet_NaN();
  }
  try {
    Selection sel;
    sel.counts.assign(std::size_t{1} << 16, 0u);
    const double all = std::numeric_limits<double>::infinity();
    double s = level(r, g, n, all, histogram(r, g, n, all, &sel), &sel);
    for (int pass = 0; pass < 3; ++pass) {
      const double limit = 3 * std::sqrt(12.0) * s;
      const std::size_t m = histogram(r, g, n, limit, &sel);
      // None kept: s is 0 and every window has a gradient, so nothing but
      // structure is left to measure; s stands.
      if (m == 0) break;
      s = level(r, g, n, limit, m, &sel);
    }
    return s;
  } catch (...) {
    *status = NoiseStatus::no_memory;
    return std::numeric_limits<double>::quiet_NaN();
  }
}

void noise_sd_planes(const NoisePlane* planes, int n, int threads, double* const* r,
                     double* const* g, double* out, NoiseStatus* status) noexcept {
  auto one = [&](int p, int share) {
    const std::size_t k = noise_responses(planes[p], 1, planes[p].nrow - 1, share, r[p], g[p]);
    out[p] = noise_from_responses(r[p], g[p], k, &status[p]);
  };
  const int at_once = std::max(1, std::min(n, threads));
  const int share = std::max(1, threads / at_once);
  for (int first = 0; first < n; first += at_once) {
    const int last = std::min(n, first + at_once);
    std::vector<std::thread> pool;
    int p = first + 1;
    try {
      pool.reserve(static_cast<std::size_t>(last - first));
      for (; p < last; ++p) pool.emplace_back(one, p, share);
    } catch (...) {
      // What could not get a thread runs on this one.
    }
    one(first, share);
    for (int q = p; q < last; ++q) one(q, share);
    for (std::thread& t : pool) t.join();
  }
}

}  // namespace zavok
