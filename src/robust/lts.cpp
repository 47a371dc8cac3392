// The least trimmed squares fit: sort once, then find the best run of n - t
// values without evaluating every run where rounding bounds allow.
#include "round-as-written.h"

#include "robust/robust.h"

#include <cmath>
#include <limits>
#include <vector>

namespace zavok {

namespace {

// The sorted values, through the index array that sorts them or directly.
struct ByIndex {
  const int* idx;
  const double* x;
  double operator[](int i) const { return x[idx[i]]; }
};
struct Direct {
  const double* x;
  double operator[](int i) const { return x[i]; }
};

// Mean of the run v[j .. j+h-1] exactly as index_mean() forms it: summed in
// long double in order, divided once.
template <class V>
double run_mean(const V& v, int j, int h) {
  long double sum = 0;
  for (int i = j; i < j + h; ++i) sum += v[i];
  return static_cast<double>(sum / h);
}

// Sum of squared deviations of the run v[j .. j+h-1] from its mean m, in
// order, in double.
template <class V>
double run_squares(const V& v, int j, int h, double m) {
  double sum = 0;
  for (int i = j; i < j + h; ++i) {
    const double d = v[i] - m;
    sum += d * d;
  }
  return sum;
}

// Beyond this magnitude the running sums below, in double, could overflow
// for some int n, and the error bounds would not hold.
constexpr double fast_limit = 1e100;

// What every run's bounds take from the values, found in one pass: the
// first run's sums, shifted by a middle value c so that the squares stay
// close to the spread, and upper bounds on the totals that scale the
// bounds.
struct RunSums {
  double c, s1_first, s2_first, z1, z2, v1, vmax;
};

// Four lanes each, as any order of the additions is within the bounds.
template <class V>
RunSums run_sums(const V& v, int n, int h) {
  const double c = v[n / 2];
  double s1l[4] = {0, 0, 0, 0}, s2l[4] = {0, 0, 0, 0};
  double z1l[4] = {0, 0, 0, 0}, z2l[4] = {0, 0, 0, 0}, v1l[4] = {0, 0, 0, 0};
  int i = 0;
  for (; i + 4 <= h; i += 4)
    for (int l = 0; l < 4; ++l) {
      const double x = v[i + l], z = x - c;
      s1l[l] += z;
      s2l[l] += z * z;
      z1l[l] += std::fabs(z);
      v1l[l] += std::fabs(x);
    }
  for (; i < h; ++i) {
    const double x = v[i], z = x - c;
    s1l[0] += z;
    s2l[0] += z * z;
    z1l[0] += std::fabs(z);
    v1l[0] += std::fabs(x);
  }
  for (; i + 4 <= n; i += 4)
    for (int l = 0; l < 4; ++l) {
      const double x = v[i + l], z = x - c;
      z2l[l] += z * z;
      z1l[l] += std::fabs(z);
      v1l[l] += std::fabs(x);
    }
  for (; i < n; ++i) {
    const double x = v[i], z = x - c;
    z2l[0] += z * z;
    z1l[0] += std::fabs(z);
    v1l[0] += std::fabs(x);
  }
  RunSums r;
  r.c = c;
  r.s1_first = (s1l[0] + s1l[1]) + (s1l[2] + s1l[3]);
  r.s2_first = (s2l[0] + s2l[1]) + (s2l[2] + s2l[3]);
  // Upper bounds on the totals: a sum of n terms of one sign is off by less
  // than n u of itself, and n u < 2^-20 for any int n.
  const double up_by = 1 + std::ldexp(1.0, -20);
  r.z1 = ((z1l[0] + z1l[1]) + (z1l[2] + z1l[3])) * up_by;
  r.z2 = (r.s2_first + ((z2l[0] + z2l[1]) + (z2l[2] + z2l[3]))) * up_by;
  r.v1 = ((v1l[0] + v1l[1]) + (v1l[2] + v1l[3])) * up_by;
  r.vmax = std::fmax(std::fabs(v[0]), std::fabs(v[n - 1]));
  return r;
}

// Rounding of the running sums (each value enters and leaves at most once,
// each shifted value is off by u of itself), of the mean as index_mean()
// computes it (in long double, then rounded to double), and of the double
// sum of squares. Below the normal range doubles round by an absolute
// amount: the shifted squares, the mean, each square and the sum of
// squares may each be off by one subnormal step.
struct RunBounds {
  double g, gd, delta, slack, slack_sums, inv_h;
};

inline RunBounds run_bounds(const RunSums& r, int n, int h) {
  const double u = std::numeric_limits<double>::epsilon() / 2;
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double u_ld = std::numeric_limits<long double>::epsilon() / 2;
  RunBounds b;
  b.g = (2 * static_cast<double>(n) + 16) * u;
  b.gd = 2 * (h + 4) * u / (1 - (h + 4) * u);
  b.delta = 2 * (u_ld * r.v1 + u * r.vmax) + 2 * tiny;
  b.slack = 4 * (static_cast<double>(n) + 4) * tiny;
  b.slack_sums = (2 * static_cast<double>(n) + 16) * tiny;
  b.inv_h = 1.0 / h;
  return b;
}

// Picks the run start that the run-by-run comparison picks (the first run
// whose sum of squares is smallest), without evaluating every run: running
// sums give each run's sum of squares to within a bound on the rounding of
// both computations, and only the runs that can still be the smallest are
// evaluated as the comparison does; when only one can, it is the one, and
// its sum is not needed. Sorted values must be finite and within
// fast_limit. Returns the start, and sets *best_mean unless it is null;
// 0 when asking said stop.
template <class V>
int best_run(const V& v, int n, int t, int h, double* best_mean, Asking* asking) {
  const double u = std::numeric_limits<double>::epsilon() / 2;
  const RunSums r = run_sums(v, n, h);
  if (asking && !asking->on(n)) return 0;
  const RunBounds b = run_bounds(r, n, h);
  const double c = r.c;

  // Pass 0 finds the smallest upper bound; pass 1 counts the runs whose
  // lower bound reaches it; pass 2, only when there are several, evaluates
  // them as the comparison does.
  double upper_min = std::numeric_limits<double>::infinity();
  int first = -1, candidates = 0;
  int best = -1;
  double best_sum = 0;
  for (int pass = 0; pass < 3; ++pass) {
    // The run whose upper bound is smallest reaches it: there is at least
    // one candidate.
    if (pass == 2 && candidates == 1) {
      if (best_mean) *best_mean = run_mean(v, first, h);
      return first;
    }
    double s1 = r.s1_first, s2 = r.s2_first;
    for (int j = 0; j <= t; ++j) {
      if (asking && (j & 1023) == 1023 && !asking->on(1024)) return 0;
      if (j > 0) {
        const double out = v[j - 1] - c, in = v[j + h - 1] - c;
        s1 += in - out;
        s2 += in * in - out * out;
      }
      const double q = s1 * s1 * b.inv_h;
      const double a = s2 - q;
      const double err =
          2 * (b.g * r.z2 + (2 * std::fabs(s1) * b.g * r.z1 + b.g * b.g * r.z1 * r.z1) * b.inv_h +
               4 * u * (s2 + q) + b.slack_sums) +
          b.slack;
      if (pass == 0) {
        const double up = (a + err + h * b.delta * b.delta) * (1 + b.gd) + b.slack;
        if (up < upper_min) upper_min = up;
        continue;
      }
      const double low = a - err > 0 ? (a - err) * (1 - b.gd) - b.slack : 0;
      if (low > upper_min) continue;
      if (pass == 1) {
        if (candidates++ == 0) first = j;
        continue;
      }
      if (asking && !asking->on(2.0 * h)) return 0;
      const double m = run_mean(v, j, h);
      const double s = run_squares(v, j, h, m);
      if (best < 0 || s < best_sum) {
        best = j;
        best_sum = s;
        if (best_mean) *best_mean = m;
        // No sum of squares is below zero: nothing later can win.
        if (s == 0) return best;
      }
    }
  }
  return best;
}

// lts_run() over the sorted values v.
template <class V>
int choose_run(const V& v, int n, int t, double* best_mean, const Going* going) {
  const int h = n - t;
  Asking asking(going);
  Asking* const ask = going ? &asking : nullptr;
  // Non-numbers sort last and infinities to the ends, so checking the ends
  // covers every value.
  const bool tame = std::fabs(v[0]) <= fast_limit && std::fabs(v[n - 1]) <= fast_limit;
  if (t > 0 && tame) return best_run(v, n, t, h, best_mean, ask);

  // A run holding a NaN or an infinity has a sum that is not a number.
  // Such a sum loses to every number, also when it is the first run's (an
  // -Inf sorts first and would otherwise be kept whatever the trimming);
  // as NaNs sort last and infinities to the ends, they are trimmed first.
  int best_start = 0;
  double best = run_mean(v, 0, h);
  double best_sum = run_squares(v, 0, h, best);
  for (int j = 1; j <= t; ++j) {
    if (ask && !ask->on(2.0 * h)) break;
    const double m = run_mean(v, j, h);
    const double s = run_squares(v, j, h, m);
    if (s < best_sum || (std::isnan(best_sum) && !std::isnan(s))) {
      best_start = j;
      best = m;
      best_sum = s;
    }
  }
  if (best_mean) *best_mean = best;
  return best_start;
}

}  // namespace

int lts_run(const int* idx, const double* x, int n, int t, double* best_mean,
            const Going* going) {
  return choose_run(ByIndex{idx, x}, n, t, best_mean, going);
}

int lts_run_sorted(const double* sorted, int n, int t, double* best_mean, const Going* going) {
  return choose_run(Direct{sorted}, n, t, best_mean, going);
}

double lts_scratch(const double* x, int n, int t, int* mask, int* idx, const Going* going) {
  if (n <= 0) return mean(x, n);
  if (t < 0) t = 0;
  const int h = n - t;
  if (h <= 0) {
    // Nothing retained: the mean of an empty run.
    for (int p = 0; p < n; ++p) mask[p] = 0;
    return std::numeric_limits<double>::quiet_NaN();
  }

  for (int p = 0; p < n; ++p) idx[p] = p;
  index_sort(idx, x, n, 0, n - 1, 1, going);
  double best_mean = 0;
  const int best_start = lts_run(idx, x, n, t, &best_mean, going);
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
