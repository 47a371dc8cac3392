// The exported symbols, kept for programs that link against the shared
// library: thin wrappers, so the library itself never depends on global names.
#include "round-as-written.h"

#include "robust/robust.h"

void qsort(double* a, int n, int lo, int hi, int mode) { zavok::qsort(a, n, lo, hi, mode); }

void indexsort(int* idx, const double* x, int n, int lo, int hi, int mode) {
  zavok::index_sort(idx, x, n, lo, hi, mode);
}

double mean(const double* x, int n) { return zavok::mean(x, n); }

double indexmean(const int* idx, const double* x, int n) { return zavok::index_mean(idx, x, n); }

double lts(double* x, int n, int t, int* mask) { return zavok::lts(x, n, t, mask); }
