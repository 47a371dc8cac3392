// Shared by the fuzz targets: a byte reader that never fails (missing bytes
// read as zero, so every input is valid and short inputs stay meaningful),
// value decoders biased towards ties and the values that break arithmetic,
// and the key order the library sorts by (bits.h compares the results).
#ifndef ZAVOK_FUZZ_COMMON_H
#define ZAVOK_FUZZ_COMMON_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <vector>

#include "bits.h"

namespace fuzz {

// A failed invariant must reach libFuzzer as a crash so the input is saved.
[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "\n%s:%d: invariant failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond)                                        \
  do {                                                          \
    if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond);       \
  } while (0)

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

  std::uint8_t u8() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
  std::int32_t i32() {
    const std::uint32_t u = u32();
    std::int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
  }
  double raw_double() {
    std::uint64_t bits = u32();
    bits |= static_cast<std::uint64_t>(u32()) << 32;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  std::size_t left() const { return n_; }

  double last = 0;  // the element read last, for near-ties

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// Values that make sums, products and comparisons misbehave.
inline double special(int which) {
  switch (which % 12) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return -std::numeric_limits<double>::quiet_NaN();
    case 2: return bits::from(0x7ff0000000000001ULL);  // signalling NaN, payload 1
    case 3: return std::numeric_limits<double>::infinity();
    case 4: return -std::numeric_limits<double>::infinity();
    case 5: return DBL_MAX;
    case 6: return -DBL_MAX;
    case 7: return std::numeric_limits<double>::denorm_min();
    case 8: return -0.0;
    case 9: return 1e300;
    case 10: return -1e300;
    default: return DBL_MIN;
  }
}

// One array element: mostly a coarse grid (so ties are frequent), sometimes
// a special value, a few units in the last place off the element before it
// (near-ties, where rounding decides comparisons), a small integer at a
// scale from 2^-240 to 2^530, or any bit pattern.
inline double element(Reader& in) {
  const int tag = in.u8();
  double v;
  if (tag < 200) {
    v = (tag - 100) / 8.0;
  } else if (tag < 212) {
    v = special(tag - 200);
  } else if (tag < 228) {
    v = in.last;
    const double towards = tag < 220 ? -INFINITY : INFINITY;
    for (int k = tag < 220 ? 220 - tag : tag - 219; k > 0; --k) v = std::nextafter(v, towards);
  } else if (tag < 240) {
    v = std::ldexp(in.u8() - 128.0, (tag - 228) * 70 - 240);
  } else {
    v = in.raw_double();
  }
  in.last = v;
  return v;
}

// A scalar parameter: a grid of ordinary values scaled by `unit`, negatives,
// specials, a coarser grid off the first one, or any bit pattern.
inline double parameter(Reader& in, double unit) {
  const int tag = in.u8();
  if (tag < 128) return tag * unit;
  if (tag < 160) return -(tag - 127) * unit;
  if (tag < 172) return special(tag - 160);
  if (tag < 180) {
    switch (tag - 172) {
      case 0: return 1e12;
      case 1: return -1e12;
      case 2: return 1073741823.0;  // the largest radius whose side an int holds
      case 3: return 1073741824.0;
      case 4: return 1e-300;
      case 5: return 0.01;  // the step size below which a search ends
      case 6: return 0.5 + 1e-16;
      default: return 1e6;
    }
  }
  if (tag < 240) return (tag - 180 + 0.5) * 4 * unit;
  return in.raw_double();
}

// The library's key order: numbers ascending, every NaN after every number
// and equal to any other NaN.
inline bool key_less(double a, double b) {
  if (std::isnan(a)) return false;
  return std::isnan(b) || a < b;
}
inline bool key_equal(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

}  // namespace fuzz

#endif
