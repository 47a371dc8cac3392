// The scalar lane kernels and the choice between them and the AVX2 ones;
// see levels-lanes.h.
#include "round-as-written.h"

#include "smoothing/levels-lanes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>

#include "smoothing/cpu.h"
#include "smoothing/levels-climb.h"
#include "smoothing/newton.h"

namespace zavok {
namespace levels {

namespace {

// Rounded to the nearest integer, ties to even, as the vector conversion
// rounds under the default rounding mode; |x| < 2^31.
inline std::uint32_t rounded(float x) {
  // Adding and taking away 1.5 * 2^52 leaves no fraction bits of a double,
  // which holds every float exactly: the rounding of the addition is the
  // one to nearest even.
  const double big = 6755399441055744.0;
  // Worked on 2.5: big + 2.5 lies halfway between big + 2 and big + 3, and as big is even the sum
  // goes to big + 2, leaving 2.
  const double r = (static_cast<double>(x) + big) - big;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(r));
}

// Unsigned sums wrap by definition, so passing 2^32 on the way is harmless as long as the window's
// true sum fits a signed 32-bit integer.
void accumulate_scalar(std::uint32_t* sums, std::size_t stride, int terms, const float* cs,
                       const float* sn, const float* v, std::size_t n, bool subtract) {
  for (int k = 0; k < terms; ++k) {
    std::uint32_t* c = sums + 2 * static_cast<std::size_t>(k) * stride;
    std::uint32_t* s = c + stride;
    const float a = cs[k], b = sn[k];
    if (subtract) {
      for (std::size_t j = 0; j < n; ++j) {
        c[j] -= rounded(v[j] * a);
        s[j] -= rounded(v[j] * b);
      }
    } else {
      for (std::size_t j = 0; j < n; ++j) {
        c[j] += rounded(v[j] * a);
        s[j] += rounded(v[j] * b);
      }
    }
  }
}

// Works element by element with the terms inside, so each output adds its terms in the order of k,
// as each vector lane does.
void emit_scalar(const std::uint32_t* sums, std::size_t stride, int terms, const float* ac,
                 const float* as, std::size_t n, float* out) {
  for (std::size_t j = 0; j < n; ++j) {
    float acc = 0;
    for (int k = 0; k < terms; ++k) {
      const std::uint32_t* c = sums + 2 * static_cast<std::size_t>(k) * stride;
      const float x = ac[k] * static_cast<float>(static_cast<std::int32_t>(c[j]));
      const float y = as[k] * static_cast<float>(static_cast<std::int32_t>(c[stride + j]));
      acc = acc + (x + y);
    }
    out[j] = acc;
  }
}

void axpy_scalar(float* out, std::size_t out_stride, int rows, const float* t, const float* v,
                 std::size_t n) {
  for (int i = 0; i < rows; ++i) {
    float* o = out + static_cast<std::size_t>(i) * out_stride;
    // Row i takes the tap i places before t: a cell further along in an output's window meets a
    // later tap.
    const float w = *(t - i);
    for (std::size_t j = 0; j < n; ++j) o[j] = o[j] + w * v[j];
  }
}

// A GCC and Clang vector type of eight floats. Its operators work element by element, so
// column_lanes keeps the AVX2 form's lanes without needing AVX2.
typedef float f8 __attribute__((vector_size(32)));

template <int V>
void column_lanes(const float* x, std::size_t stride, int start, int ring, int taps,
                  const float* t, float* out) {
  f8 acc[4][V] = {};
  auto add = [&](int i, int m, int row) {
    for (int h = 0; h < V; ++h) {
      f8 v;
      // The copy loads without requiring 32-byte alignment, which dereferencing an f8 pointer
      // would assume.
      std::memcpy(&v, x + static_cast<std::size_t>(row) * stride + 8 * h, sizeof v);
      acc[i][h] = acc[i][h] + t[m] * v;
    }
  };
  int m = 0, row = start;
  for (int part = 0; part < 2; ++part) {
    // The part ends at the last tap or at the ring's last row, whichever comes first; the second
    // part goes on from row 0 with the m reached.
    const int end = std::min(taps, m + (ring - row));
    for (; m < end && (m & 3) != 0; ++m, ++row) add(m & 3, m, row);
    for (; m + 3 < end; m += 4, row += 4) {
      add(0, m, row);
      add(1, m + 1, row + 1);
      add(2, m + 2, row + 2);
      add(3, m + 3, row + 3);
    }
    for (; m < end; ++m, ++row) add(m & 3, m, row);
    row = 0;
  }
  for (int h = 0; h < V; ++h) {
    // Must add in this order: another grouping of the four partial sums could round differently
    // from the AVX2 kernel.
    const f8 total = (acc[0][h] + acc[1][h]) + (acc[2][h] + acc[3][h]);
    std::memcpy(out + 8 * h, &total, sizeof total);
  }
}

int climb_step_scalar(ClimbLanes* c, double per_level, double per_curv, double sigma, double tol) {
  int stop = 0;
  for (int l = 0; l < 4; ++l) {
    const double u = c->y[l] * per_level, base = std::floor(u);
    double slope = 0, curv = 0;
    // For an infinite or NaN y there is no interval to read: slope and curvature stay 0, and the
    // step rule still runs.
    if (std::isfinite(base)) {
      Interval v;
      for (int i = 0; i < 7; ++i) v.g[i] = c->g[l][i];
      slope_at(v, u - base, &slope, &curv);
    }
    const double g = slope * per_level, H = curv * per_curv;
    // Steps counted apart: the caller stops a lane after max_steps.
    if (newton_step<1>(&g, &H, sigma, tol, 1, &c->prev[l], &c->y[l])) stop |= 1 << l;
    // Taken from the y just moved, also for a lane that stops, so the caller can fetch the next
    // interval without repeating the product.
    c->base[l] = std::floor(c->y[l] * per_level);
  }
  return stop;
}

void interval_scalar(const float* a, const float* b, double* g) {
  // The floats widen to double exactly, so interval() starts from the same values as the AVX2
  // kernel.
  Sample sa, sb;
  sa.w = a[0];
  sa.m = a[1];
  sa.q = a[2];
  sa.c = a[3];
  sb.w = b[0];
  sb.m = b[1];
  sb.q = b[2];
  sb.c = b[3];
  Interval v;
  interval(sa, sb, &v);
  for (int i = 0; i < 7; ++i) g[i] = v.g[i];
}

const LaneKernels scalar_kernels = {accumulate_scalar, emit_scalar, axpy_scalar, column_lanes<1>,
                                    column_lanes<2>, climb_step_scalar, interval_scalar};

}  // namespace

// The choice changes speed, not results. The scalar set is the fallback when simd is false, when
// simd_allowed() says no, when the build has no AVX2 kernels (a null pointer) or when the
// processor lacks AVX2; the pointer is tested before it is dereferenced.
const LaneKernels& lane_kernels(bool simd) {
  const LaneKernels* avx2 = lane_kernels_avx2();
  return simd && simd_allowed() && avx2 && cpu_features().avx2 ? *avx2 : scalar_kernels;
}

}  // namespace levels
}  // namespace zavok
