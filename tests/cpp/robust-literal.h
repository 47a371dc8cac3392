// Slow, literal transcription of the partition sort and the trimmed fit,
// sharing nothing with src/: the library must arrange every array exactly as
// this does. It hangs on NaN keys and recurses up to n deep, so callers give
// it finite keys (or ranks()) and small sizes.
#ifndef ZAVOK_TESTS_ROBUST_LITERAL_H
#define ZAVOK_TESTS_ROBUST_LITERAL_H

// Rounded as the library's exact kernels are: every operation on its own.
#include "round-as-written.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace literal {

// Dense ranks under the library's key order: equal keys (0 and -0, any two
// NaNs) share a rank and every NaN ranks above every number. Plain <= and >=
// on ranks make the decisions the library makes on the keys, so the literal
// scheme, which hangs on NaN, can be run on ranks instead.
inline std::vector<double> ranks(const std::vector<double>& keys) {
  std::vector<double> numbers;
  for (double v : keys)
    if (!std::isnan(v)) numbers.push_back(v);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end(),
                            [](double a, double b) { return a == b; }),
                numbers.end());
  std::vector<double> r;
  r.reserve(keys.size());
  for (double v : keys) {
    if (std::isnan(v)) {
      r.push_back(static_cast<double>(numbers.size()));
    } else {
      r.push_back(static_cast<double>(std::lower_bound(numbers.begin(), numbers.end(), v) -
                                      numbers.begin()));
    }
  }
  return r;
}

// depth, when given, is raised to the deepest call level (outermost = 1).
inline void qsort(double* a, int n, int lo, int hi, int mode, int* depth = nullptr,
                  int level = 1) {
  if (depth && level > *depth) *depth = level;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int i = lo, j = hi;
    while (true) {
      double p = a[mid];
      while (a[i] <= p && i < mid) i = i + 1;
      while (a[j] >= p && j > mid) j = j - 1;
      if (i == j) break;
      double tmp = a[i];
      a[i] = a[j];
      a[j] = tmp;
      if (mid == i)
        mid = j;
      else if (mid == j)
        mid = i;
    }
    if (mode == 1) {
      qsort(a, n, lo, mid - 1, 1, depth, level + 1);
      lo = mid + 1;
    } else {
      int q = n / mode;
      if (mid >= q - 1) qsort(a, n, lo, mid - 1, mode, depth, level + 1);
      if (mid > q + 1) return;
      lo = mid + 1;
    }
  }
}

inline void indexsort(int* idx, const double* x, int n, int lo, int hi, int mode,
                      int* depth = nullptr, int level = 1) {
  if (depth && level > *depth) *depth = level;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int i = lo, j = hi;
    while (true) {
      double p = x[idx[mid]];
      while (x[idx[i]] <= p && i < mid) i = i + 1;
      while (x[idx[j]] >= p && j > mid) j = j - 1;
      if (i == j) break;
      int tmp = idx[i];
      idx[i] = idx[j];
      idx[j] = tmp;
      if (mid == i)
        mid = j;
      else if (mid == j)
        mid = i;
    }
    if (mode == 1) {
      indexsort(idx, x, n, lo, mid - 1, 1, depth, level + 1);
      lo = mid + 1;
    } else {
      int q = n / mode;
      if (mid >= q - 1) indexsort(idx, x, n, lo, mid - 1, mode, depth, level + 1);
      if (mid > q + 1) return;
      lo = mid + 1;
    }
  }
}

inline double indexmean(const int* idx, const double* x, int n) {
  long double sum = 0;
  for (int i = 0; i < n; i++) sum += x[idx[i]];
  return (double)(sum / n);
}

inline double mean(const double* x, int n) {
  long double sum = 0;
  for (int i = 0; i < n; i++) sum += x[i];
  return (double)(sum / n);
}

// For 0 <= t < n only. The sort runs on keys, which default to x: a relabeling
// of x that keeps its order (ranks, say) gives the sort the same decisions.
inline double lts(const double* x, int n, int t, int* mask, const double* keys = nullptr) {
  if (!keys) keys = x;
  std::vector<int> idx(n);
  for (int i = 0; i < n; i++) idx[i] = i;
  indexsort(idx.data(), keys, n, 0, n - 1, 1);
  int h = n - t;
  double best_mean = indexmean(idx.data(), x, h);
  double best_sum = 0;
  for (int i = 0; i < h; i++) {
    double d = x[idx[i]] - best_mean;
    best_sum += d * d;
  }
  int best_start = 0;
  for (int j = 1; j <= t; j++) {
    double run_mean = indexmean(idx.data() + j, x, h);
    double run_sum = 0;
    for (int i = 0; i < h; i++) {
      double d = x[idx[j + i]] - run_mean;
      run_sum += d * d;
    }
    // The one mend carried over from the library: a sum that is not a number
    // (a run holding an infinity) loses to every number, also in run 0.
    if (run_sum < best_sum || (best_sum != best_sum && run_sum == run_sum)) {
      best_start = j;
      best_mean = run_mean;
      best_sum = run_sum;
    }
  }
  for (int i = 0; i < n; i++) mask[idx[i]] = (best_start <= i && i < best_start + h) ? 1 : 0;
  return best_mean;
}

}  // namespace literal

#endif
