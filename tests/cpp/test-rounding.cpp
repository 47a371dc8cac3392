// The literal evaluations round every operation on its own, as the exact
// kernels do, whatever the compiler and its flags: a check that the pin in
// round-as-written.h holds for the compiler at hand, in code shaped as the
// window sums are.
#include "round-as-written.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// From memory, so that nothing can be folded at compile time.
volatile double one_up = 1 + 0x1p-30, one_down = 1 - 0x1p-30, minus_one = -1;

// (1 + 2^-30)(1 - 2^-30) = 1 - 2^-60 rounds to 1 on its own, so a * b + c
// is 0 as written; fused into one rounding it is -2^-60.
TEST(Rounding, ProductsAreRoundedBeforeTheyAreAdded) {
  const double a = one_up, b = one_down, c = minus_one;
  ASSERT_NE(std::fma(a, b, c), 0.0);  // the values do tell the two apart
  EXPECT_EQ(a * b + c, 0.0);
  // Across statements, as GCC fuses by default.
  const double p = a * b;
  const double q = p + c;
  EXPECT_EQ(q, 0.0);
  // Into a running sum, as the window sums are added up.
  double sum = c;
  sum += a * b;
  EXPECT_EQ(sum, 0.0);
}

}  // namespace
