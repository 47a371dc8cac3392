// The partition sort behind qsort() and index_sort(). Internal: included by
// sort.cpp, and by the tests, which measure its recursion depth.
#ifndef ZAVOK_ROBUST_PARTITION_H
#define ZAVOK_ROBUST_PARTITION_H

#include <cmath>
#include <utility>

#include "robust/going.h"

namespace zavok {
namespace detail {

// Comparisons under the order where a NaN is above every number and equal to
// any other NaN. With plain <= and >= a NaN pivot, or a NaN swapped onto the
// pivot's side, stops the scans for good and the partition never ends. Under
// a total order a scan stops only at a key on the wrong side of the pivot;
// the swap puts it on the right side, the next pass moves past it, and j - i
// shrinks on every pass. For numbers these are exactly <= and >=.
inline bool key_le(double a, double b) { return std::isnan(b) || a <= b; }
inline bool key_ge(double a, double b) { return std::isnan(a) || a >= b; }

// The array sorted in place.
struct Values {
  double* a;
  double key(int p) const { return a[p]; }
  void swap(int p, int r) const { std::swap(a[p], a[r]); }
};

// Positions into a read-only array, sorted by the values they point at.
struct Indexed {
  int* idx;
  const double* x;
  double key(int p) const { return x[idx[p]]; }
  void swap(int p, int r) const { std::swap(idx[p], idx[r]); }
};

// Partitions s[lo..hi] (lo < hi) around its middle element and returns the
// pivot's final position. Accesses stay within lo..hi: i never passes mid,
// j never drops below it, and mid only moves to i or j.
template <class Seq>
int partition(const Seq& s, int lo, int hi) {
  // Truncates toward zero like (lo + hi) / 2, without the overflow.
  int mid = static_cast<int>((static_cast<long long>(lo) + hi) / 2);
  int i = lo, j = hi;
  for (;;) {
    const double p = s.key(mid);
    while (key_le(s.key(i), p) && i < mid) ++i;
    while (key_ge(s.key(j), p) && j > mid) --j;
    if (i == j) return mid;
    s.swap(i, j);
    if (mid == i) {
      mid = j;
    } else if (mid == j) {
      mid = i;
    }
  }
}

// Sorts s[lo..hi]; mode <= 1 fully, otherwise only what is needed to settle
// positions n/mode - 2 ... n/mode + 2. The two sides of a pivot are disjoint
// and each is arranged by its own content alone, so the order in which they
// are visited does not change the result. Recursing into the smaller side and
// looping over the larger keeps the depth within log2 of the range, where
// always recursing into one fixed side can go n deep.
//
// max_depth, when given, is raised to the deepest call level reached (the
// outermost call is level 1). With asking, each partition is counted as
// work; false when it said stop (s is then only partly sorted).
template <class Seq>
bool partition_sort(const Seq& s, int n, int lo, int hi, int mode,
                    int* max_depth = nullptr, int depth = 1, Asking* asking = nullptr) {
  if (max_depth != nullptr && depth > *max_depth) *max_depth = depth;
  const bool full = mode <= 1;
  const int q = full ? 0 : n / mode;
  while (lo < hi) {
    if (asking && !asking->on(static_cast<double>(hi) - lo + 1)) return false;
    const int mid = partition(s, lo, hi);
    // In partial mode a side is only needed when it can reach q-2 ... q+2;
    // at least one of the two always is.
    const bool left = full || mid >= q - 1;
    const bool right = full || mid <= q + 1;
    if (!left) {
      lo = mid + 1;
    } else if (!right) {
      hi = mid - 1;
    } else if (mid - lo < hi - mid) {
      if (lo < mid - 1 && !partition_sort(s, n, lo, mid - 1, mode, max_depth, depth + 1, asking))
        return false;
      lo = mid + 1;
    } else {
      if (mid + 1 < hi && !partition_sort(s, n, mid + 1, hi, mode, max_depth, depth + 1, asking))
        return false;
      hi = mid - 1;
    }
  }
  return true;
}

// Does of partition_sort(s, n, lo, hi, 1) only what decides which elements
// lie before position c1 and which before c2: a side is arranged further
// only when one of those cuts falls inside it. A side that holds no cut
// keeps the content the full sort gives it, as each side is arranged by its
// own content alone, so the elements in c1 .. c2 - 1 are those the full sort
// puts there, at O(n) expected cost instead of O(n log n). With asking, as
// partition_sort().
template <class Seq>
bool partition_split(const Seq& s, int lo, int hi, int c1, int c2, Asking* asking = nullptr) {
  while (lo < hi) {
    if (asking && !asking->on(static_cast<double>(hi) - lo + 1)) return false;
    const int mid = partition(s, lo, hi);
    // A cut c falls inside lo .. hi when lo < c <= hi.
    const bool left = (lo < c1 && c1 < mid) || (lo < c2 && c2 < mid);
    const bool right = (mid + 1 < c1 && c1 <= hi) || (mid + 1 < c2 && c2 <= hi);
    if (left && right) {
      if (mid - lo < hi - mid) {
        if (!partition_split(s, lo, mid - 1, c1, c2, asking)) return false;
        lo = mid + 1;
      } else {
        if (!partition_split(s, mid + 1, hi, c1, c2, asking)) return false;
        hi = mid - 1;
      }
    } else if (left) {
      hi = mid - 1;
    } else if (right) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  return true;
}

}  // namespace detail
}  // namespace zavok

#endif
