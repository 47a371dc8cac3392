#include "round-as-written.h"

#include "robust/window-fit.h"

#include "robust/partition.h"
#include "robust/robust.h"

namespace zavok {

void lts_sorted(const double* x, const double* sorted, int n, int t, int* mask, int* idx,
                double* mean, const Going* going) {
  if (n <= 0 || t >= n) {
    const double m = lts_scratch(x, n, t, mask, idx, going);
    if (mean) *mean = m;
    return;
  }
  if (t < 0) t = 0;
  const int h = n - t;

  const int start = lts_run_sorted(sorted, n, t, mean, going);
  const int end = start + h;
  const double lo = sorted[start], hi = sorted[end - 1];
  const bool tied = (start > 0 && sorted[start - 1] == lo) || (end < n && sorted[end] == hi);
  Asking asking(going);
  if (!tied) {
    // Every value before the run is below lo, every one after it above hi.
    // In pieces, as the first pass over a huge mask also takes its pages.
    constexpr int piece = 1 << 16;
    for (int p0 = 0; p0 < n; p0 += piece) {
      const int p1 = n - p0 > piece ? p0 + piece : n;
      for (int p = p0; p < p1; ++p) mask[p] = (lo <= x[p]) & (x[p] <= hi);
      // The work done, not the piece: a small window's fit then asks
      // nothing (its caller asks between pixels).
      if (!asking.on(p1 - p0)) return;
    }
    return;
  }
  for (int i = 0; i < n; ++i) idx[i] = i;
  detail::partition_split(detail::Indexed{idx, x}, 0, n - 1, start, end,
                          going ? &asking : nullptr);
  for (int i = 0; i < n; ++i) mask[idx[i]] = i >= start && i < end ? 1 : 0;
}

}  // namespace zavok
