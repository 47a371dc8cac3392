// The lane kernels eight floats at a time (AVX2, no FMA: every product and
// sum rounds on its own, as in the scalar form, whose loops also take the
// tails); see levels-lanes.h.
#include "round-as-written.h"

#include "smoothing/levels-lanes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "smoothing/cpu.h"

#if ZAVOK_X86_AVX2
#include <immintrin.h>
#endif

namespace zavok {
namespace levels {

#if ZAVOK_X86_AVX2

namespace {

inline std::uint32_t rounded(float x) {
  // Adding and taking away 1.5 * 2^52 leaves no fraction bits of a double,
  // which holds every float exactly: the rounding of the addition is the
  // one to nearest even.
  const double big = 6755399441055744.0;
  const double r = (static_cast<double>(x) + big) - big;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(r));
}

ZAVOK_TARGET_AVX2 void accumulate_avx2(std::uint32_t* sums, std::size_t stride, int terms,
                                       const float* cs, const float* sn, const float* v,
                                       std::size_t n, bool subtract) {
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 x = _mm256_loadu_ps(v + j);
    for (int k = 0; k < terms; ++k) {
      std::uint32_t* c = sums + 2 * static_cast<std::size_t>(k) * stride + j;
      std::uint32_t* s = c + stride;
      const __m256i tc = _mm256_cvtps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(cs[k])));
      const __m256i ts = _mm256_cvtps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(sn[k])));
      const __m256i oc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
      const __m256i os = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(c),
                          subtract ? _mm256_sub_epi32(oc, tc) : _mm256_add_epi32(oc, tc));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(s),
                          subtract ? _mm256_sub_epi32(os, ts) : _mm256_add_epi32(os, ts));
    }
  }
  for (; j < n; ++j)
    for (int k = 0; k < terms; ++k) {
      std::uint32_t* c = sums + 2 * static_cast<std::size_t>(k) * stride + j;
      const std::uint32_t tc = rounded(v[j] * cs[k]), ts = rounded(v[j] * sn[k]);
      if (subtract) {
        c[0] -= tc;
        c[stride] -= ts;
      } else {
        c[0] += tc;
        c[stride] += ts;
      }
    }
}

ZAVOK_TARGET_AVX2 void emit_avx2(const std::uint32_t* sums, std::size_t stride, int terms,
                                 const float* ac, const float* as, std::size_t n, float* out) {
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m256 acc = _mm256_setzero_ps();
    for (int k = 0; k < terms; ++k) {
      const std::uint32_t* c = sums + 2 * static_cast<std::size_t>(k) * stride + j;
      const __m256 cf =
          _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)));
      const __m256 sf =
          _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + stride)));
      const __m256 x = _mm256_mul_ps(_mm256_set1_ps(ac[k]), cf);
      const __m256 y = _mm256_mul_ps(_mm256_set1_ps(as[k]), sf);
      acc = _mm256_add_ps(acc, _mm256_add_ps(x, y));
    }
    _mm256_storeu_ps(out + j, acc);
  }
  for (; j < n; ++j) {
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

ZAVOK_TARGET_AVX2 void axpy_avx2(float* out, std::size_t out_stride, int rows, const float* t,
                                 const float* v, std::size_t n) {
  for (int i = 0; i < rows; ++i) {
    float* o = out + static_cast<std::size_t>(i) * out_stride;
    const float w = *(t - i);
    const __m256 tv = _mm256_set1_ps(w);
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8)
      _mm256_storeu_ps(o + j, _mm256_add_ps(_mm256_loadu_ps(o + j),
                                            _mm256_mul_ps(tv, _mm256_loadu_ps(v + j))));
    for (; j < n; ++j) o[j] = o[j] + w * v[j];
  }
}

template <int V>
ZAVOK_TARGET_AVX2 inline void column_row(__m256* acc, float t, const float* at) {
  const __m256 tm = _mm256_set1_ps(t);
  for (int h = 0; h < V; ++h)
    acc[h] = _mm256_add_ps(acc[h], _mm256_mul_ps(tm, _mm256_loadu_ps(at + 8 * h)));
}

template <int V>
ZAVOK_TARGET_AVX2 inline void column_avx2(const float* x, std::size_t stride, int start, int ring,
                                          int taps, const float* t, float* out) {
  __m256 acc[4][V];
  for (int i = 0; i < 4; ++i)
    for (int h = 0; h < V; ++h) acc[i][h] = _mm256_setzero_ps();
#define ZAVOK_LEVELS_ADD(i, m, row) column_row<V>(acc[i], t[m], x + static_cast<std::size_t>(row) * stride)
  int m = 0, row = start;
  for (int part = 0; part < 2; ++part) {
    const int end = taps < m + (ring - row) ? taps : m + (ring - row);
    for (; m < end && (m & 3) != 0; ++m, ++row) ZAVOK_LEVELS_ADD(m & 3, m, row);
    for (; m + 3 < end; m += 4, row += 4) {
      ZAVOK_LEVELS_ADD(0, m, row);
      ZAVOK_LEVELS_ADD(1, m + 1, row + 1);
      ZAVOK_LEVELS_ADD(2, m + 2, row + 2);
      ZAVOK_LEVELS_ADD(3, m + 3, row + 3);
    }
    for (; m < end; ++m, ++row) ZAVOK_LEVELS_ADD(m & 3, m, row);
    row = 0;
  }
#undef ZAVOK_LEVELS_ADD
  for (int h = 0; h < V; ++h)
    _mm256_storeu_ps(out + 8 * h, _mm256_add_ps(_mm256_add_ps(acc[0][h], acc[1][h]),
                                                _mm256_add_ps(acc[2][h], acc[3][h])));
}

ZAVOK_TARGET_AVX2 void column8_avx2(const float* x, std::size_t stride, int start, int ring,
                                    int taps, const float* t, float* out) {
  column_avx2<1>(x, stride, start, ring, taps, t, out);
}

ZAVOK_TARGET_AVX2 void column16_avx2(const float* x, std::size_t stride, int start, int ring,
                                     int taps, const float* t, float* out) {
  column_avx2<2>(x, stride, start, ring, taps, t, out);
}

const LaneKernels avx2_kernels = {accumulate_avx2, emit_avx2, axpy_avx2, column8_avx2,
                                  column16_avx2};

}  // namespace

const LaneKernels* lane_kernels_avx2() { return &avx2_kernels; }

#else

const LaneKernels* lane_kernels_avx2() { return nullptr; }

#endif

}  // namespace levels
}  // namespace zavok
