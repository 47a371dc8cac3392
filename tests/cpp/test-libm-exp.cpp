// The exact search's four-lane exp against the C library's own, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "smoothing/cpu.h"
#include "smoothing/libm-exp.h"

namespace {

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

TEST(LibmExp, SameBitsAsTheLibrary) {
  // Another seed than the check on first use, and 256 times as many: a
  // rounding of the library's left out (one addition not fused) shows in
  // about one argument in three million.
  std::vector<double> x(std::size_t{1} << 24);
  x.resize(zavok::kernel::exp_check_arguments(x.data(), x.size(), 20261222));
  std::vector<double> y(x.size());
  zavok::kernel::libm_exp(x.data(), y.data(), x.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    volatile double xi = x[i];
    const double want = std::exp(xi);
    if (bits(want) != bits(y[i]) && ++differ <= 5)
      ADD_FAILURE() << "exp(" << std::hexfloat << x[i] << ") = " << want << ", four-lane form "
                    << y[i];
  }
  EXPECT_EQ(differ, 0u);
}

TEST(LibmExp, UsedWhereTheLibraryIsKnown) {
#if defined(__x86_64__) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  const zavok::CpuFeatures& f = zavok::cpu_features();
  if (!f.avx2 || !f.fma) GTEST_SKIP() << "no AVX2 and FMA on this CPU";
  // False here means the library's exp is another build than the one
  // repeated (glibc told to ignore FMA, say): still exact, one at a time.
  EXPECT_TRUE(zavok::kernel::libm_exp_available());
  EXPECT_NE(zavok::kernel::libm_exps_pass(), nullptr);
#else
  EXPECT_FALSE(zavok::kernel::libm_exp_available());
#endif
}

}  // namespace
