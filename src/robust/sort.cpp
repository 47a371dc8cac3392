#include "robust/robust.h"

#include <limits>

#include "robust/partition.h"

void qsort(double* a, int n, int lo, int hi, int mode) {
  zavok::detail::partition_sort(zavok::detail::Values{a}, n, lo, hi, mode);
}

void indexsort(int* idx, const double* x, int n, int lo, int hi, int mode) {
  zavok::detail::partition_sort(zavok::detail::Indexed{idx, x}, n, lo, hi, mode);
}

double mean(const double* x, int n) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  long double sum = 0;
  for (int i = 0; i < n; ++i) sum += x[i];
  return static_cast<double>(sum / n);
}

double indexmean(const int* idx, const double* x, int n) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  long double sum = 0;
  for (int i = 0; i < n; ++i) sum += x[idx[i]];
  return static_cast<double>(sum / n);
}
