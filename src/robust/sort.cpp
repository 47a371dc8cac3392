// The partition sort over values and over positions, and the means that the
// trimmed fit takes of its runs.
#include "round-as-written.h"

#include "robust/robust.h"

#include <limits>

#include "robust/partition.h"

namespace zavok {

void qsort(double* a, int n, int lo, int hi, int mode) {
  detail::partition_sort(detail::Values{a}, n, lo, hi, mode);
}

void index_sort(int* idx, const double* x, int n, int lo, int hi, int mode, const Going* going) {
  Asking asking(going);
  detail::partition_sort(detail::Indexed{idx, x}, n, lo, hi, mode, nullptr, 1,
                         going ? &asking : nullptr);
}

double mean(const double* x, int n) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  long double sum = 0;
  for (int i = 0; i < n; ++i) sum += x[i];
  return static_cast<double>(sum / n);
}

double index_mean(const int* idx, const double* x, int n) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  long double sum = 0;
  for (int i = 0; i < n; ++i) sum += x[idx[i]];
  return static_cast<double>(sum / n);
}

}  // namespace zavok
