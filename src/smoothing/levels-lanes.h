// The lane kernels of the level planes' first pass: many levels' sums of a
// row updated and read at once, over runs of floats (three planes a level,
// levels side by side).
//
// The running sums are of terms rounded to integers and held modulo 2^32:
// adding a cell and later taking it away leaves no trace, so a window sum
// is exact (its true value is below 2^31 by the choice of scale) and
// depends on the window's cells alone, never on where a run of sums began.
// The vector and the scalar forms do the same operations on each element
// (products in single precision, rounding to nearest even, modular adds),
// so they give the same bits.
#ifndef ZAVOK_SMOOTHING_LEVELS_LANES_H
#define ZAVOK_SMOOTHING_LEVELS_LANES_H

#include <cstddef>
#include <cstdint>

namespace zavok {
namespace levels {

// Four pixels' climbs, one step each (levels-climb.h): lane l from y[l],
// with prev[l] the direction of its step before, in the interval from
// level floor(y[l] * per_level) up whose slope coefficients g[l][0 .. 6]
// hold (where that level is not finite, the slope and curvature are taken
// for 0 and g[l] is not read). The step moves y and prev, and leaves in base[l] the level below
// the new y, floor(y[l] * per_level): the interval the next step needs.
// Lanes are independent: unused ones may hold anything.
struct ClimbLanes {
  double y[4], prev[4], base[4];
  const double* g[4];
};

struct LaneKernels {
  // For each term k < terms, with C_k = sums + 2 k stride and S_k = C_k +
  // stride: C_k[j] += round(v[j] * cs[k]), S_k[j] += round(v[j] * sn[k])
  // for j < n (taken away instead when subtract). Every product must be
  // below 2^31 in magnitude.
  void (*accumulate)(std::uint32_t* sums, std::size_t stride, int terms, const float* cs,
                     const float* sn, const float* v, std::size_t n, bool subtract);
  // out[j] = sum over k of (ac[k] * C_k[j] + as[k] * S_k[j]), the sums read
  // as signed integers, k in order.
  void (*emit)(const std::uint32_t* sums, std::size_t stride, int terms, const float* ac,
               const float* as, std::size_t n, float* out);
  // For each row i < rows: o[j] = o[j] + t[-i] * v[j] over j < n, o = out +
  // i * out_stride.
  void (*axpy)(float* out, std::size_t out_stride, int rows, const float* t, const float* v,
               std::size_t n);
  // The sums of t[m] * x[row_m * stride + l] over m < taps, for the eight
  // lanes l, into out[l]; row_m = start, start + 1, ..., wrapping to 0 at
  // ring. Four partial sums, of m = 0, 1, 2, 3 mod 4, added as (s0 + s1) +
  // (s2 + s3), so that the adds overlap. column16 does the same for
  // sixteen lanes, each to the same bits.
  void (*column)(const float* x, std::size_t stride, int start, int ring, int taps,
                 const float* t, float* out);
  void (*column16)(const float* x, std::size_t stride, int start, int ring, int taps,
                   const float* t, float* out);
  // One step of each lane of c with the rule of newton_step<1>, the slope
  // and curvature from slope_at() taken times per_level and per_curv, as
  // climb() takes them: the same operations, so the same bits. Returns the
  // lanes whose step was no longer than tol (or not a number), lane l as
  // bit l.
  int (*climb_step)(ClimbLanes* c, double per_level, double per_curv, double sigma, double tol);
  // interval() of levels-climb.h from the sums w, m, q, c of the lower
  // level at a[0 .. 3] and of the upper at b[0 .. 3], into g[0 .. 6]: the
  // same operations, so the same bits.
  void (*interval)(const float* a, const float* b, double* g);
};

// The scalar kernels, or the AVX2 ones where simd is asked for, allowed and
// the processor has them.
const LaneKernels& lane_kernels(bool simd);

// The AVX2 kernels, or null where the build has none.
const LaneKernels* lane_kernels_avx2();

}  // namespace levels
}  // namespace zavok

#endif
