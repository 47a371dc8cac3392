// The lane kernels eight floats at a time (AVX2, no FMA: every product and
// sum rounds on its own, as in the scalar form, whose loops also take the
// tails); see levels-lanes.h.
#include "round-as-written.h"

#include "smoothing/levels-lanes.h"
#include "smoothing/levels-planes.h"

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

// The tails' counterpart of _mm256_cvtps_epi32 in the default rounding mode, for |x| < 2^31: an
// element gets the same integer whether a vector or the tail takes it. Ties go to even: 2.5 gives
// 2, 3.5 gives 4.
inline std::uint32_t rounded(float x) {
  // Adding and taking away 1.5 * 2^52 leaves no fraction bits of a double,
  // which holds every float exactly: the rounding of the addition is the
  // one to nearest even.
  const double big = 6755399441055744.0;
  // The sum lies between 2^52 and 2^53, for a negative x too, where doubles are 1 apart. The
  // parentheses matter: cancelling big first would lose the rounding.
  const double r = (static_cast<double>(x) + big) - big;
  // Through the signed type, a negative term becomes its value modulo 2^32: -3 is held as
  // 4294967293, and adding that to 5 leaves 2.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(r));
}

// Takes eight elements through every term before the next eight, so v is loaded once a block. The
// scalar form goes term by term instead; modular integer sums come out the same in either order.
ZAVOK_TARGET_AVX2 void accumulate_avx2(std::uint32_t* sums, std::size_t stride, int terms,
                                       const float* cs, const float* sn, const float* v,
                                       std::size_t n, bool subtract) {
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 x = _mm256_loadu_ps(v + j);
    for (int k = 0; k < terms; ++k) {
      // Cosine and sine rows alternate: with a stride of 56, term 1 has its cosine sums at 112 and
      // its sine sums at 168.
      std::uint32_t* c = sums + 2 * static_cast<std::size_t>(k) * stride + j;
      std::uint32_t* s = c + stride;
      // The product rounds to single precision first and to an integer second. Taking a cell away
      // repeats both roundings on the same inputs, so it removes exactly the integer that was
      // added.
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
  // Runs for a last odd level: 20 floats make two vectors and leave four elements here.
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

// These sums are floating point, so unlike in accumulate their order shows in the result: the
// vector loop and the tail both go through k upwards from an acc of zero.
ZAVOK_TARGET_AVX2 void emit_avx2(const std::uint32_t* sums, std::size_t stride, int terms,
                                 const float* ac, const float* as, std::size_t n, float* out) {
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m256 acc = _mm256_setzero_ps();
    for (int k = 0; k < terms; ++k) {
      const std::uint32_t* c = sums + 2 * static_cast<std::size_t>(k) * stride + j;
      // The bits are read as signed, so a window sum below zero comes back negative. Beyond 2^24
      // in magnitude the conversion rounds to the nearest float.
      const __m256 cf =
          _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)));
      const __m256 sf =
          _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + stride)));
      const __m256 x = _mm256_mul_ps(_mm256_set1_ps(ac[k]), cf);
      const __m256 y = _mm256_mul_ps(_mm256_set1_ps(as[k]), sf);
      // The cosine and sine parts are added to each other before they join acc. Adding them to acc
      // one by one would round differently from the scalar form.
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

// A cell's run of V vectors held in registers while every row takes it.
template <int V>
ZAVOK_TARGET_AVX2 inline void axpy_held(float* out, std::size_t out_stride, int rows, const float* t,
                                        const float* v) {
  // With V at most 7, the run, the tap and a working value fit the sixteen vector registers of
  // x86-64, so v is not loaded again for each row.
  __m256 x[V];
  for (int h = 0; h < V; ++h) x[h] = _mm256_loadu_ps(v + 8 * h);
  for (int i = 0; i < rows; ++i) {
    float* o = out + static_cast<std::size_t>(i) * out_stride;
    // Taps run backwards as rows go up, so t must have rows - 1 entries before it. With radius 2,
    // cell 6 of a long row reaches outputs 2 to 6: t points at taps[4] and the fifth row reads
    // taps[0].
    const __m256 tv = _mm256_set1_ps(*(t - i));
    for (int h = 0; h < V; ++h)
      _mm256_storeu_ps(o + 8 * h, _mm256_add_ps(_mm256_loadu_ps(o + 8 * h), _mm256_mul_ps(tv, x[h])));
  }
}

ZAVOK_TARGET_AVX2 void axpy_avx2(float* out, std::size_t out_stride, int rows, const float* t,
                                 const float* v, std::size_t n) {
  // The runs a cell's levels make, two levels a vector (levels-planes.cpp).
  switch (n) {
    // At four floats a level these are runs of 14, 12 and 10 levels. Other lengths take the loop
    // below, which does the same product and sum on each element.
    case 56: return axpy_held<7>(out, out_stride, rows, t, v);
    case 48: return axpy_held<6>(out, out_stride, rows, t, v);
    case 40: return axpy_held<5>(out, out_stride, rows, t, v);
    default: break;
  }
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
  // Each partial sum has its own accumulators, so an add need not wait for the one just before it.
  __m256 acc[4][V];
  for (int i = 0; i < 4; ++i)
    for (int h = 0; h < V; ++h) acc[i][h] = _mm256_setzero_ps();
#define ZAVOK_LEVELS_ADD(i, m, row) column_row<V>(acc[i], t[m], x + static_cast<std::size_t>(row) * stride)
  // Two parts cover the ring before and after its wrap, so taps must not exceed ring. With ring 7,
  // start 5 and taps 5, the first part takes m = 0, 1 from rows 5, 6 and the second m = 2, 3, 4
  // from rows 0, 1, 2.
  int m = 0, row = start;
  for (int part = 0; part < 2; ++part) {
    const int end = taps < m + (ring - row) ? taps : m + (ring - row);
    // Brings m to a multiple of 4 after a wrap in mid-block. The partial sum a tap joins thus
    // depends on m alone, and the same window gives the same bits wherever it starts in the ring.
    for (; m < end && (m & 3) != 0; ++m, ++row) ZAVOK_LEVELS_ADD(m & 3, m, row);
    for (; m + 3 < end; m += 4, row += 4) {
      ZAVOK_LEVELS_ADD(0, m, row);
      ZAVOK_LEVELS_ADD(1, m + 1, row + 1);
      ZAVOK_LEVELS_ADD(2, m + 2, row + 2);
      ZAVOK_LEVELS_ADD(3, m + 3, row + 3);
    }
    for (; m < end; ++m, ++row) ZAVOK_LEVELS_ADD(m & 3, m, row);
    // If the first part took every tap, end equals m in the second and its loops do nothing.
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

// copysign(1, x).
ZAVOK_TARGET_AVX2 inline __m256d unit(__m256d x) {
  // Only the sign bit of x is kept: -3 gives -1, 0 gives 1 and -0 gives -1. The callers blend or
  // mask zeros and NaNs themselves.
  return _mm256_or_pd(_mm256_and_pd(x, _mm256_set1_pd(-0.0)), _mm256_set1_pd(1));
}

// slope_at() and newton_step<1>() four lanes at a time, each operation as
// the scalar form has it, its branches taken as blends.
ZAVOK_TARGET_AVX2 int climb_step_avx2(ClimbLanes* c, double per_level, double per_curv,
                                      double sigma, double tol) {
  const __m256d y = _mm256_loadu_pd(c->y);
  const __m256d u = _mm256_mul_pd(y, _mm256_set1_pd(per_level));
  const __m256d base = _mm256_floor_pd(u);
  // Where the level is not finite the slope and curvature are 0.
  const __m256d finite = _mm256_cmp_pd(_mm256_sub_pd(base, base), _mm256_setzero_pd(), _CMP_EQ_OQ);
  // For an infinite u the difference is not a number; the mask turns it into 0.
  const __m256d t = _mm256_and_pd(_mm256_sub_pd(u, base), finite);
  // The lanes' coefficients, four by four.
  __m256d g[8];
  // The first pass transposes coefficients 0 to 3, the second 4 to 6 with a zero in the eighth
  // place, as an interval has only seven.
  for (int h = 0; h < 2; ++h) {
    __m256d r[4];
    for (int l = 0; l < 4; ++l)
      r[l] = h == 0 ? _mm256_loadu_pd(c->g[l])
                    : _mm256_set_pd(0, c->g[l][6], c->g[l][5], c->g[l][4]);
    const __m256d lo01 = _mm256_unpacklo_pd(r[0], r[1]), hi01 = _mm256_unpackhi_pd(r[0], r[1]);
    const __m256d lo23 = _mm256_unpacklo_pd(r[2], r[3]), hi23 = _mm256_unpackhi_pd(r[2], r[3]);
    // Joining the low halves gives coefficient 4h of lanes 0 to 3, and the high halves below give
    // 4h + 2; the hi pairs give the odd ones.
    g[4 * h] = _mm256_permute2f128_pd(lo01, lo23, 0x20);
    g[4 * h + 1] = _mm256_permute2f128_pd(hi01, hi23, 0x20);
    g[4 * h + 2] = _mm256_permute2f128_pd(lo01, lo23, 0x31);
    g[4 * h + 3] = _mm256_permute2f128_pd(hi01, hi23, 0x31);
  }
  // Horner's rule for the polynomial and its derivative together: curv starts from 6 g[6] and
  // takes i g[i], ending at i = 1 since g[0] has no part in a derivative.
  __m256d slope = g[6], curv = _mm256_mul_pd(_mm256_set1_pd(6), g[6]);
  for (int i = 5; i >= 0; --i) {
    slope = _mm256_add_pd(g[i], _mm256_mul_pd(t, slope));
    if (i >= 1) {
      const __m256d gi = i == 1 ? g[1] : _mm256_mul_pd(_mm256_set1_pd(i), g[i]);
      curv = _mm256_add_pd(gi, _mm256_mul_pd(t, curv));
    }
  }
  slope = _mm256_and_pd(slope, finite);
  curv = _mm256_and_pd(curv, finite);
  const __m256d G = _mm256_mul_pd(slope, _mm256_set1_pd(per_level));
  const __m256d H = _mm256_mul_pd(curv, _mm256_set1_pd(per_curv));
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1), sig = _mm256_set1_pd(sigma);
  const __m256d sign = _mm256_set1_pd(-0.0);
  // Not concave: a step of sigma along the slope's sign (1 where it is 0
  // or not a number).
  const __m256d dir_a = _mm256_blendv_pd(one, unit(G), _mm256_cmp_pd(G, zero, _CMP_NEQ_OQ));
  const __m256d step_a = _mm256_mul_pd(sig, dir_a);
  // Concave: the Newton step, capped at sigma, halved against the last.
  const __m256d delta = _mm256_div_pd(_mm256_xor_pd(G, sign), H);
  const __m256d len = _mm256_andnot_pd(sign, delta);
  const __m256d dir_b = _mm256_and_pd(unit(delta), _mm256_cmp_pd(len, zero, _CMP_GT_OQ));
  // A prev of 0 gives a product of 0, so a step with no direction before it is not halved.
  const __m256d back = _mm256_cmp_pd(_mm256_mul_pd(_mm256_loadu_pd(c->prev), delta), zero, _CMP_LT_OQ);
  const __m256d h = _mm256_blendv_pd(one, _mm256_set1_pd(0.5), back);
  // Cap and halving combine: with sigma 2, delta -5 and prev 1 the step is 2 * 0.5 * -1 = -1.
  const __m256d step_b = _mm256_blendv_pd(_mm256_mul_pd(h, delta),
                                          _mm256_mul_pd(_mm256_mul_pd(sig, h), dir_b),
                                          _mm256_cmp_pd(len, sig, _CMP_GT_OQ));
  const __m256d flat = _mm256_cmp_pd(H, zero, _CMP_GE_OQ);
  const __m256d step = _mm256_blendv_pd(step_b, step_a, flat);
  const __m256d dir = _mm256_blendv_pd(dir_b, dir_a, flat);
  const __m256d next = _mm256_add_pd(y, step);
  _mm256_storeu_pd(c->y, next);
  // The same product and floor as the next call's base, so the interval fetched for this level is
  // the one t will be measured in.
  _mm256_storeu_pd(c->base, _mm256_floor_pd(_mm256_mul_pd(next, _mm256_set1_pd(per_level))));
  const __m256d go = _mm256_cmp_pd(_mm256_andnot_pd(sign, step), _mm256_set1_pd(tol), _CMP_GT_OQ);
  // Lanes that stop keep their old prev, though their y has taken the last step.
  const __m256d prev = _mm256_blendv_pd(_mm256_loadu_pd(c->prev), dir, go);
  _mm256_storeu_pd(c->prev, prev);
  // A NaN step compares false and so counts as stopped. With lanes 0 and 2 going on, the mask is 5
  // and the result 10, lanes 1 and 3.
  return ~_mm256_movemask_pd(go) & 15;
}

// interval() with its four last coefficients side by side: each sum of
// seven products added left to right as written there, a term taken away
// being the same bits as its negative added.
ZAVOK_TARGET_AVX2 void interval_avx2(const float* a, const float* b, double* g) {
  const double h = level_spacing, h2 = h * h, h3 = h2 * h;
  const double aw = a[0], am = a[1], aq = a[2], ac = a[3];
  const double bw = b[0], bm = b[1], bq = b[2], bc = b[3];
  const double a1 = am * h, a2 = (aq - aw) * h2, a3 = (ac - 3 * am) * h3;
  const double b1 = bm * h, b2 = (bq - bw) * h2, b3 = (bc - 3 * bm) * h3;
  const double dp = aw - bw;
  g[0] = a1;
  g[1] = a2;
  g[2] = 0.5 * a3;
  // Rows g[3] .. g[6], lane i row 3 + i.
  const __m256d k_dp = _mm256_setr_pd(-140, 420, -420, 140);
  const __m256d k_a1 = _mm256_setr_pd(-80, 225, -216, 70);
  const __m256d k_a2 = _mm256_setr_pd(-20, 50, -45, 14);
  const __m256d k_a3 = _mm256_setr_pd(-(8.0 / 3), 5, -4, 7.0 / 6);
  const __m256d k_b1 = _mm256_setr_pd(-60, 195, -204, 70);
  const __m256d k_b2 = _mm256_setr_pd(10, -35, 39, -14);
  const __m256d k_b3 = _mm256_setr_pd(-(2.0 / 3), 2.5, -3, 7.0 / 6);
  __m256d acc = _mm256_mul_pd(k_dp, _mm256_set1_pd(dp));
  acc = _mm256_add_pd(acc, _mm256_mul_pd(k_a1, _mm256_set1_pd(a1)));
  acc = _mm256_add_pd(acc, _mm256_mul_pd(k_a2, _mm256_set1_pd(a2)));
  acc = _mm256_add_pd(acc, _mm256_mul_pd(k_a3, _mm256_set1_pd(a3)));
  acc = _mm256_add_pd(acc, _mm256_mul_pd(k_b1, _mm256_set1_pd(b1)));
  acc = _mm256_add_pd(acc, _mm256_mul_pd(k_b2, _mm256_set1_pd(b2)));
  acc = _mm256_add_pd(acc, _mm256_mul_pd(k_b3, _mm256_set1_pd(b3)));
  _mm256_storeu_pd(g + 3, acc);
}

// Entries go by position. The two column kernels have the same type, so swapping them would still
// compile.
const LaneKernels avx2_kernels = {accumulate_avx2, emit_avx2, axpy_avx2, column8_avx2,
                                  column16_avx2, climb_step_avx2, interval_avx2};

}  // namespace

// Tells only that the build has these kernels; lane_kernels() checks the processor before using
// them.
const LaneKernels* lane_kernels_avx2() { return &avx2_kernels; }

#else

const LaneKernels* lane_kernels_avx2() { return nullptr; }

#endif

}  // namespace levels
}  // namespace zavok
