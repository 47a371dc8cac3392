// The impulse screen of one plane, column-major, neighbours beyond the
// border read as the border value repeated: which values no oriented pair
// of neighbours explains, the distances of values from their pairs' means,
// the cells whose clean neighbours are flat, and each impulse's reference
// (the median of its clean neighbours). Every function takes the same
// decisions, value for value, as a literal evaluation of its rule.
#ifndef ZAVOK_NOISE_SCREEN_H
#define ZAVOK_NOISE_SCREEN_H

#include "round-as-written.h"

#include <cstddef>
#include <vector>

namespace zavok {

struct ScreenPlane {
  const double* v;
  std::size_t nrow;
  std::size_t ncol;
};

// out[i] = 1 where no pair explains the value at tolerance tol and it lies
// beyond every neighbour not like it; 0 elsewhere (and at non-finite values).
void screen_unexplained(ScreenPlane m, double tol, int* out);

// Into e, the absolute distances from the four pairs' means of the cells
// whose row and column are marked in rows (nrow flags) and cols (ncol
// flags) and that skip (may be null) leaves out, the non-finite and the
// zero ones dropped; with grow, a cell is skipped when skip marks it or one
// of its 8 neighbours. Throws std::bad_alloc when e cannot grow.
void screen_residuals(ScreenPlane m, const unsigned char* rows, const unsigned char* cols,
                      const int* skip, bool grow, std::vector<double>& e);

// Median of the values as R's median() finds it (the mean of the two middle
// values taken as R's mean() takes it) of v[0 .. n - 1], which it reorders.
// NaN when n is 0.
double screen_median(double* v, std::size_t n);

// out[i] = 1 where m is finite and its 8 neighbours that are finite and have
// code 0 exist and span at most tol.
void screen_flat(ScreenPlane m, const int* code, double tol, int* out);

// out = mask and its 8 neighbours.
void screen_grow(const int* mask, std::size_t nrow, std::size_t ncol, int* out);

// For the impulse at cell `at` (code 2): the median of its 8 neighbours that
// are finite with code 0 (NaN when none is), their count in *count.
double screen_reference(ScreenPlane m, const int* code, std::size_t at, int* count);

// Share of the finite values that lie on a line of three equal values in
// some direction, over the cells off the plane's border (over all of them
// when no finite value is off it), as R's mean() of those flags has it: 1
// when no value is finite, 0 when the plane is under 3 x 3.
double screen_exact_share(ScreenPlane m);

}  // namespace zavok

#endif
