// The scalar lane kernels and the choice between them and the AVX2 ones;
// see levels-lanes.h.
#include "round-as-written.h"

#include "smoothing/levels-lanes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "smoothing/cpu.h"

namespace zavok {
namespace levels {

namespace {

// Rounded to the nearest integer, ties to even, as the vector conversion
// rounds under the default rounding mode; |x| < 2^31.
inline std::uint32_t rounded(float x) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::nearbyint(x)));
}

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

void axpy_scalar(float* out, const float* v, std::size_t n, float t) {
  for (std::size_t j = 0; j < n; ++j) out[j] = out[j] + t * v[j];
}

const LaneKernels scalar_kernels = {accumulate_scalar, emit_scalar, axpy_scalar};

}  // namespace

const LaneKernels& lane_kernels(bool simd) {
  const LaneKernels* avx2 = lane_kernels_avx2();
  return simd && simd_allowed() && avx2 && cpu_features().avx2 ? *avx2 : scalar_kernels;
}

}  // namespace levels
}  // namespace zavok
