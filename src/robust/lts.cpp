// The least trimmed squares fit: sort once, then find the best run of n - t
// values without evaluating every run where rounding bounds allow.
#include "robust/robust.h"

#include <cmath>
#include <limits>
#include <vector>

namespace zavok {

namespace {

// Sum of squared deviations of the run x[idx[0..h-1]] from its mean m.
double squares(const int* idx, const double* x, int h, double m) {
  double sum = 0;
  for (int i = 0; i < h; ++i) {
    const double d = x[idx[i]] - m;
    sum += d * d;
  }
  return sum;
}

// Beyond this magnitude the squares and their sums could overflow, and the
// error bounds below would not hold.
constexpr double fast_limit = 1e150;

// Picks the run start that the run-by-run comparison picks (the first run
// whose sum of squares is smallest), without evaluating every run: running
// sums give each run's sum of squares to within a bound on the rounding of
// both computations, and only the runs that can still be the smallest are
// evaluated as the comparison does. Sorted values must be finite and below
// fast_limit. Returns the start and sets *best_mean.
int best_run(const int* idx, const double* x, int n, int t, int h, double* best_mean) {
  using real = long double;
  const real u_ld = std::numeric_limits<real>::epsilon() / 2;
  const real u_d = std::numeric_limits<double>::epsilon() / 2;

  // Shift by a middle value so that the squares stay close to the spread.
  const real c = x[idx[n / 2]];
  real z1 = 0, z2 = 0, v1 = 0, vmax = 0;
  for (int i = 0; i < n; ++i) {
    const real v = x[idx[i]];
    const real z = v - c;
    z1 += std::fabs(z);
    z2 += z * z;
    v1 += std::fabs(v);
    if (std::fabs(v) > vmax) vmax = std::fabs(v);
  }
  // Rounding of the running sums (each value enters and leaves at most once),
  // of the mean as index_mean() computes it, and of the double sum of squares.
  const real g = (2 * static_cast<real>(n) + 16) * u_ld;
  const real gd = 2 * (h + 4) * u_d / (1 - (h + 4) * u_d);
  // Below the normal range doubles round by an absolute amount: the mean,
  // each square and the sum of squares may each be off by one subnormal step.
  const real tiny = std::numeric_limits<double>::denorm_min();
  const real delta = 2 * (u_ld * v1 + u_d * vmax) + 2 * tiny;
  const real slack = 4 * (static_cast<real>(n) + 4) * tiny;

  // Two passes over the same running sums: the first finds the smallest
  // upper bound, the second evaluates the runs whose lower bound reaches it.
  real upper_min = std::numeric_limits<real>::infinity();
  int best = -1;
  double best_sum = 0;
  for (int pass = 0; pass < 2; ++pass) {
    real s1 = 0, s2 = 0;
    for (int i = 0; i < h; ++i) {
      const real z = x[idx[i]] - c;
      s1 += z;
      s2 += z * z;
    }
    for (int j = 0; j <= t; ++j) {
      if (j > 0) {
        const real out = x[idx[j - 1]] - c, in = x[idx[j + h - 1]] - c;
        s1 += in - out;
        s2 += in * in - out * out;
      }
      const real q = s1 * s1 / h;
      const real a = s2 - q;
      const real err =
          2 * (g * z2 + (2 * std::fabs(s1) * g * z1 + g * g * z1 * z1) / h + 4 * u_ld * (s2 + q)) +
          slack;
      if (pass == 0) {
        const real up = (a + err + h * delta * delta) * (1 + gd) + slack;
        if (up < upper_min) upper_min = up;
        continue;
      }
      const real low = a - err > 0 ? (a - err) * (1 - gd) - slack : 0;
      if (low > upper_min) continue;
      const double m = index_mean(idx + j, x, h);
      const double s = squares(idx + j, x, h, m);
      if (best < 0 || s < best_sum) {
        best = j;
        best_sum = s;
        *best_mean = m;
        // No sum of squares is below zero: nothing later can win.
        if (s == 0) return best;
      }
    }
  }
  return best;
}

}  // namespace

double lts_scratch(const double* x, int n, int t, int* mask, int* idx) {
  if (n <= 0) return mean(x, n);
  if (t < 0) t = 0;
  const int h = n - t;
  if (h <= 0) {
    // Nothing retained: the mean of an empty run.
    for (int p = 0; p < n; ++p) mask[p] = 0;
    return std::numeric_limits<double>::quiet_NaN();
  }

  for (int p = 0; p < n; ++p) idx[p] = p;
  index_sort(idx, x, n, 0, n - 1, 1);

  // Non-numbers sort last and infinities to the ends, so checking the ends
  // covers every value.
  const double lowest = x[idx[0]], highest = x[idx[n - 1]];
  const bool tame = std::fabs(lowest) <= fast_limit && std::fabs(highest) <= fast_limit;

  int best_start = 0;
  double best_mean = 0;
  if (t > 0 && tame) {
    best_start = best_run(idx, x, n, t, h, &best_mean);
  } else {
    // A run holding a NaN or an infinity has a sum that is not a number.
    // Such a sum loses to every number, also when it is the first run's (an
    // -Inf sorts first and would otherwise be kept whatever the trimming);
    // as NaNs sort last and infinities to the ends, they are trimmed first.
    best_mean = index_mean(idx, x, h);
    double best_sum = squares(idx, x, h, best_mean);
    for (int j = 1; j <= t; ++j) {
      const double m = index_mean(idx + j, x, h);
      const double s = squares(idx + j, x, h, m);
      if (s < best_sum || (std::isnan(best_sum) && !std::isnan(s))) {
        best_start = j;
        best_mean = m;
        best_sum = s;
      }
    }
  }

  for (int i = 0; i < n; ++i)
    mask[idx[i]] = (i >= best_start && i < best_start + h) ? 1 : 0;
  return best_mean;
}

double lts(const double* x, int n, int t, int* mask) {
  if (n <= 0) return mean(x, n);
  std::vector<int> idx(static_cast<std::size_t>(n));
  return lts_scratch(x, n, t, mask, idx.data());
}

}  // namespace zavok
