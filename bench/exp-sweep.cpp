// The exact search's four-lane exp against the C library's exp on 10^9
// arguments or more (the test suite keeps a sample of 2^20): uniform over
// the search's range [-746, 0] and beyond it to -1100, random exponents of
// either sign, every table boundary (k + 1/2) ln 2 / 128 for the k of
// [-1100, 0] with its neighbours, and the edges where the result changes
// form. Prints how many arguments of each kind differ; exits 1 on any.
//   ./build/bench/zavok_exp_sweep [billions of random arguments, default 1]
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "smoothing/libm-exp.h"

namespace {

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

std::uint64_t splitmix(std::uint64_t* s) {
  std::uint64_t z = (*s += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::atomic<int> shown{0};

// Counts the arguments of x whose two exps differ, printing the first few.
unsigned long compare(const std::vector<double>& x, std::vector<double>* y) {
  zavok::kernel::libm_exp(x.data(), y->data(), x.size());
  unsigned long differ = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    volatile double xi = x[i];
    const double want = std::exp(xi);
    if (bits(want) != bits((*y)[i])) {
      if (differ++ < 3 && shown++ < 10)
        std::printf("  exp(%a): library %a, four lanes %a\n", x[i], want, (*y)[i]);
    }
  }
  return differ;
}

}  // namespace

int main(int argc, char** argv) {
  const double billions = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (!zavok::kernel::libm_exp_available()) {
    std::printf("the four-lane exp is not in use here: nothing to compare\n");
    return 1;
  }
  const std::size_t block = std::size_t{1} << 22;
  const auto blocks = static_cast<long>(billions * 1e9 / static_cast<double>(block)) + 1;
  unsigned long uniform = 0, exponents = 0, boundaries = 0, edges = 0, total = 0;

#pragma omp parallel reduction(+ : uniform, exponents, boundaries, total)
  {
    std::vector<double> x(block), y(block);
#pragma omp for schedule(dynamic)
    for (long b = 0; b < blocks; ++b) {
      std::uint64_t s = 0x5eed0000ULL + static_cast<std::uint64_t>(b);
      // Three blocks in four uniform on [-1100, 0] (most on the search's
      // [-746, 0]), one in four random exponents 2^-60 .. 2^10, either sign.
      const bool by_exponent = b % 4 == 3;
      for (std::size_t i = 0; i < block; ++i) {
        const std::uint64_t u = splitmix(&s);
        if (by_exponent) {
          const std::uint64_t e = 0x3c3 + (u >> 1) % (0x409 - 0x3c3);
          const std::uint64_t m = splitmix(&s) >> 12;
          const std::uint64_t v = ((u & 1) << 63) | (e << 52) | m;
          std::memcpy(&x[i], &v, sizeof v);
        } else {
          const double span = (u & 7) == 0 ? 1100.0 : 746.0;
          x[i] = -span * static_cast<double>(u >> 11) * 0x1p-53;
        }
      }
      const unsigned long d = compare(x, &y);
      (by_exponent ? exponents : uniform) += d;
      total += block;
    }
    // Every boundary where x 128 / ln 2 rounds to another k, five
    // arguments on either side of it.
    const long kmin = -203200;  // -1100 * 128 / ln 2
#pragma omp for schedule(dynamic)
    for (long k0 = kmin; k0 <= 0; k0 += 4096) {
      std::size_t n = 0;
      for (long k = k0; k < k0 + 4096 && k <= 0; ++k) {
        double v = (static_cast<double>(k) + 0.5) * 0.0054152123481245725;
        for (int j = 0; j < 5; ++j) v = std::nextafter(v, -HUGE_VAL);
        for (int j = 0; j < 11; ++j, v = std::nextafter(v, HUGE_VAL)) x[n++] = v;
      }
      std::vector<double> xs(x.begin(), x.begin() + static_cast<long>(n));
      boundaries += compare(xs, &y);
      total += n;
    }
  }
  // The edges of every range, as in the check on first use.
  std::vector<double> x(1 << 16), y(1 << 16);
  x.resize(zavok::kernel::exp_check_arguments(x.data(), x.size(), 1));
  edges = compare(x, &y);
  total += x.size();

  std::printf("arguments %lu: differ uniform %lu, random exponents %lu, table boundaries %lu, "
              "edges %lu\n",
              total, uniform, exponents, boundaries, edges);
  return uniform + exponents + boundaries + edges == 0 ? 0 : 1;
}
