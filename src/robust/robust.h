// Robust statistics over raw arrays: partition sort, means and the least
// trimmed squares fit. The library calls the names in namespace zavok; the
// global functions at the end are the shared library's exported set.
#ifndef ZAVOK_ROBUST_H
#define ZAVOK_ROBUST_H

// The C library's qsort(void*, size_t, size_t, cmp) must stay visible beside
// the exported one: the overload below is told apart by its parameter list.
#include <cstdlib>

#include "robust/going.h"

namespace zavok {

// Sorts a[lo..hi] (inclusive) in place, ascending. mode 1 (or less) sorts
// fully; any larger mode only places the elements around position
// n / mode: positions n/mode - 2 ... n/mode + 2 within lo..hi end up holding
// their fully sorted values. Keys that are not numbers sort after every
// number. Not stable: the arrangement of equal keys is that of the partition
// scheme, and lts() depends on it. lo..hi must be valid positions of a when
// lo < hi (nothing is touched otherwise). Recursion depth stays within
// log2(hi - lo + 1); no allocation, never throws. Time is quadratic at worst,
// and close to it on data with few distinct values (equal keys are not
// grouped): fine for pixel windows, not for whole images.
void qsort(double* a, int n, int lo, int hi, int mode);

// As qsort(), but permutes the positions idx[lo..hi] by the keys x[idx[p]];
// x is only read. With going, asks it now and then whether to go on
// (robust/going.h).
void index_sort(int* idx, const double* x, int n, int lo, int hi, int mode,
                const Going* going = nullptr);

// Mean of x[0..n-1], summed in long double and divided once; 0/n for n <= 0
// (NaN for 0), without reading x.
double mean(const double* x, int n);

// Mean of x[idx[0]] ... x[idx[n-1]], as mean().
double index_mean(const int* idx, const double* x, int n);

// Least trimmed squares location of x[0..n-1] with t values trimmed: the
// mean of the run of n - t consecutive sorted values whose sum of squared
// deviations from its own mean is smallest (the earliest run on ties).
// mask[p] is set to 1 when x[p] is retained, 0 when trimmed. t < 0 counts as
// 0; for t >= n every mask entry is 0 and the result is NaN (the mean of
// nothing); for n <= 0 the result is 0/n and no mask entry is written.
// Values that are not numbers sort last, infinities to the ends, and a run
// holding any of them never beats one that holds none, so they are trimmed
// first: with at most t of them the result is a number. Throws
// std::bad_alloc when the n-int index array cannot be allocated.
double lts(const double* x, int n, int t, int* mask);

// lts() with caller-provided scratch for the index array (n ints, contents
// on entry irrelevant, left unspecified), so that callers running it once per
// pixel allocate once. Same results as lts(); never throws. With going,
// asks it now and then whether to go on, also inside the sort, so that a
// window of millions of cells stays stoppable (robust/going.h).
double lts_scratch(const double* x, int n, int t, int* mask, int* idx,
                   const Going* going = nullptr);

// The start of the run that lts() retains, for n > 0 values and
// 0 <= t < n, given idx[0..n-1] ordering x ascending as index_sort() does
// (NaNs last); *best_mean gets the run's mean unless best_mean is null. Any
// order that sorts the values gives the same start and mean: sums over a run
// depend on its values, not on which of several equal ones sits where (zeros
// of either sign included). With going, as lts_scratch(); told to stop, it
// returns a start within 0 .. t.
int lts_run(const int* idx, const double* x, int n, int t, double* best_mean,
            const Going* going = nullptr);

// The same for values already in ascending order, sorted[0..n-1].
int lts_run_sorted(const double* sorted, int n, int t, double* best_mean,
                   const Going* going = nullptr);

}  // namespace zavok

// The exported set: zavok::qsort(), index_sort(), mean(), index_mean() and
// lts() under the names and signatures the shared library has always had,
// with C++ linkage so that their symbols carry their parameter types (x of
// lts() is only read).
void qsort(double* a, int n, int lo, int hi, int mode);
void indexsort(int* idx, const double* x, int n, int lo, int hi, int mode);
double mean(const double* x, int n);
double indexmean(const int* idx, const double* x, int n);
double lts(double* x, int n, int t, int* mask);

#endif
