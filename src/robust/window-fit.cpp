#include "round-as-written.h"

#include "robust/window-fit.h"

#include "robust/partition.h"
#include "robust/robust.h"

namespace zavok {

void lts_sorted(const double* x, const double* sorted, int n, int t, int* mask, int* idx,
                double* mean) {
  if (n <= 0 || t >= n) {
    const double m = lts_scratch(x, n, t, mask, idx);
    if (mean) *mean = m;
    return;
  }
  if (t < 0) t = 0;
  const int h = n - t;

  const int start = lts_run_sorted(sorted, n, t, mean);
  const int end = start + h;
  const double lo = sorted[start], hi = sorted[end - 1];
  const bool tied = (start > 0 && sorted[start - 1] == lo) || (end < n && sorted[end] == hi);
  if (!tied) {
    // Every value before the run is below lo, every one after it above hi.
    for (int p = 0; p < n; ++p) mask[p] = (lo <= x[p]) & (x[p] <= hi);
    return;
  }
  for (int i = 0; i < n; ++i) idx[i] = i;
  detail::partition_split(detail::Indexed{idx, x}, 0, n - 1, start, end);
  for (int i = 0; i < n; ++i) mask[idx[i]] = i >= start && i < end ? 1 : 0;
}

}  // namespace zavok
