#include "smoothing/smoothing.h"

#include <cmath>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "smoothing/kernels.h"

namespace zavok {

namespace {

using kernel::sqrt_2pi;

// Normal density N(u; tau), written exactly as the kernel's definition: the
// order of these operations is part of the result.
inline double normal(double u, double tau) {
  const double z = u / tau;
  return std::exp(-0.5 * (z * z)) / (tau * sqrt_2pi);
}

}  // namespace

double findmode(const PaddedImage& padded, const Geometry& geo, int j, int k,
                double y0, double sigma, const int* keep) {
  const int radius = geo.radius;
  const int span = 2 * radius;  // negative radius: no cell at all
  const double bw = geo.bandwidth;
  const double s2 = sigma * sigma;
  const double s4 = std::pow(sigma, 4);
  const std::size_t side = static_cast<std::size_t>(geo.side);

  double y = y0;
  int prev = 0;
  for (int steps = 1;; ++steps) {
    double d1 = 0, d2 = 0;
    for (int m = 0; m <= span; ++m) {
      const double* row = padded.cells.data() +
                          (static_cast<std::size_t>(j) + m) * padded.cols + k;
      for (int g = 0; g <= span; ++g) {
        if (keep && keep[m * side + g] != 1) continue;
        const double x = row[g];
        const double kern = normal(x - y, sigma) * normal(m - radius, bw) *
                            normal(g - radius, bw);
        d1 += kern * (x - y) / s2;
        d2 += kern * ((x - y) * (x - y) / s4 - 1 / s2);
      }
    }

    if (kernel::newton_step(d1, d2, sigma, steps, &prev, &y)) break;
  }
  return y;
}

}  // namespace zavok

// ---------------------------------------------------------------------------
// The exact search: the same sums in the same order with the same roundings,
// minus the work whose result is known. The spatial factors depend only on
// the cell's offset, so they come from a table made with normal() itself;
// constants of the call (s2, s4, 1/s2, sigma * sqrt_2pi) are formed once, by
// the same operations; a value shared by several cells of the window has its
// value factor and bracket evaluated once per step; a cell whose
// contribution is provably +-0 skips its exp, as adding +-0 to a sum that
// started at +0 changes no bit; and the products, quotients and differences
// run four cells at a time where AVX2 is there, each still rounded on its
// own (no FMA), while the sums are added up one cell at a time in window
// order.

namespace zavok {
namespace kernel {

namespace {

constexpr std::size_t round_up(std::size_t bytes) {
  return (bytes + sizeof(double) - 1) / sizeof(double);
}

}  // namespace

std::size_t scratch_doubles(std::size_t n) {
  const std::size_t ids = static_cast<std::size_t>(max_ids);
  const std::size_t cells = n + 8;
  return 6 * cells + round_up(n * sizeof(std::uint16_t)) + (ids + 8) + 4 * ids +
         round_up(ids * sizeof(std::uint32_t)) + round_up(ids * sizeof(std::uint16_t));
}

Scratch carve_scratch(double* storage, std::size_t n) {
  const std::size_t ids = static_cast<std::size_t>(max_ids);
  std::memset(storage, 0, scratch_doubles(n) * sizeof(double));
  const std::size_t cells = n + 8;
  Scratch s;
  double* p = storage;
  s.x = p; p += cells;
  s.a = p; p += cells;
  s.b = p; p += cells;
  s.w = p; p += cells;
  s.d = p; p += cells;
  s.e = p; p += cells;
  s.lid = reinterpret_cast<std::uint16_t*>(p); p += round_up(n * sizeof(std::uint16_t));
  s.vx = p; p += ids + 8;
  s.vv = p; p += 4 * ids;
  s.stamp = reinterpret_cast<std::uint32_t*>(p); p += round_up(ids * sizeof(std::uint32_t));
  s.local = reinterpret_cast<std::uint16_t*>(p);
  s.generation = 0;
  return s;
}

void make_tables(const Geometry& geo, double sigma, bool vector, CallTables* t) {
  t->sigma = sigma;
  t->s2 = sigma * sigma;
  t->s4 = std::pow(sigma, 4);
  t->inv_s2 = 1 / t->s2;
  t->denom = sigma * sqrt_2pi;
  t->spatial.clear();
  t->weight.clear();
  bool finite = true;
  if (geo.radius >= 0) {
    const int span = 2 * geo.radius;
    t->spatial.resize(static_cast<std::size_t>(span) + 1);
    for (int i = 0; i <= span; ++i) {
      t->spatial[i] = normal(i - geo.radius, geo.bandwidth);
      finite = finite && std::isfinite(t->spatial[i]);
    }
  }
  // Whether exp really is 0 below the floor is the library's business:
  // look rather than assume.
  const bool exp_floor_holds = std::exp(exp_floor) == 0 && std::exp(-1e300) == 0;
  // A finite 1 / s2 also rules out s2 = 0 and a NaN sigma. Today dlim = 0
  // already covers those (s4 is 0 there) and non-finite spatial factors come
  // only with one-cell windows, whose centre is never skipped; the checks
  // stay so that exactness does not hang on those coincidences.
  t->skip_ok = finite && exp_floor_holds && std::isfinite(t->inv_s2);
  // With |d| <= dlim, d*d is at most about 1e306 * s4 and at most 1e308:
  // (d*d)/s4 stays finite whatever s4 is, and so does the bracket.
  const double r = std::sqrt(t->s4) * 1e153;
  t->dlim = t->skip_ok ? (r < 1e154 ? r : 1e154) : 0;
  if (!(t->dlim >= 0)) t->dlim = 0;

  t->rowf.clear();
  t->colf.clear();
  if (geo.radius >= 0) {
    // Row and column factor of each cell of a full window, in window order,
    // with zeros filling the last block of four.
    const std::size_t side = static_cast<std::size_t>(geo.side);
    const std::size_t padded4 = (side * side + 3) & ~static_cast<std::size_t>(3);
    t->rowf.assign(padded4, 0.0);
    t->colf.assign(padded4, 0.0);
    for (std::size_t m = 0; m < side; ++m)
      for (std::size_t g = 0; g < side; ++g) {
        t->rowf[m * side + g] = t->spatial[m];
        t->colf[m * side + g] = t->spatial[g];
      }
  }

  t->inv_sigma = 1 / sigma;
  if (vector && geo.radius >= 0) {
    const std::size_t side = static_cast<std::size_t>(geo.side);
    // Zeros after the last cell fill the last block of four lanes.
    t->weight.assign((side * side + 3) & ~static_cast<std::size_t>(3), 0.0);
    for (std::size_t m = 0; m < side; ++m)
      for (std::size_t g = 0; g < side; ++g)
        t->weight[m * side + g] = t->spatial[m] * t->spatial[g] / t->denom;
  }
}

void key_values(const PaddedImage& padded, CallTables* t) {
  t->ids.clear();
  t->values.clear();
  // Open addressing over the bit patterns; twice max_ids slots keeps the
  // probes short.
  constexpr std::size_t slots = 2 * static_cast<std::size_t>(max_ids);
  std::vector<std::uint64_t> keys(slots);
  std::vector<std::int32_t> slot_id(slots, -1);
  std::vector<double> values;
  std::vector<std::uint16_t> ids(padded.cells.size());
  std::uint64_t last_bits = 0;
  std::uint16_t last_id = 0;
  bool have_last = false;
  for (std::size_t c = 0; c < padded.cells.size(); ++c) {
    std::uint64_t bits;
    std::memcpy(&bits, &padded.cells[c], sizeof bits);
    if (have_last && bits == last_bits) {
      ids[c] = last_id;
      continue;
    }
    std::size_t h = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 51) & (slots - 1);
    while (slot_id[h] >= 0 && keys[h] != bits) h = (h + 1) & (slots - 1);
    if (slot_id[h] < 0) {
      if (values.size() >= static_cast<std::size_t>(max_ids)) return;  // too many: not keyed
      slot_id[h] = static_cast<std::int32_t>(values.size());
      keys[h] = bits;
      values.push_back(padded.cells[c]);
    }
    last_bits = bits;
    last_id = static_cast<std::uint16_t>(slot_id[h]);
    have_last = true;
    ids[c] = last_id;
  }
  t->ids.swap(ids);
  t->values.swap(values);
}

namespace {

// Each step's sums in passes: per value (one per cell, or one per distinct
// value of the window) the difference d and the exponent; std::exp of the
// exponent, or 0 in its place where the cell's whole contribution is known
// to be +-0 (see CallTables::skip_ok); then per cell the literal products
// and quotients, added in window order. Computing a known +-0 contribution
// in full and adding it changes nothing, so the zero needs no flag. The exp
// calls have a loop of their own, where nothing else competes with them.

void differences(const double* x, int n, double y, const CallTables& t, double* d, double* e) {
  const double sigma = t.sigma;
  for (int c = 0; c < n; ++c) {
    const double dc = x[c] - y;
    const double z = dc / sigma;
    d[c] = dc;
    e[c] = -0.5 * (z * z);
  }
}

void exps(const double* d, int n, const CallTables& t, double* e) {
  const bool skip_ok = t.skip_ok;
  const double dlim = t.dlim;
  for (int c = 0; c < n; ++c) {
    const double ec = e[c];
    e[c] = skip_ok && ec < exp_floor && std::fabs(d[c]) <= dlim ? 0.0 : std::exp(ec);
  }
}

void sums_cells(const double* d, const double* e, const double* a, const double* b, int n,
                const CallTables& t, double* d1, double* d2) {
  const double denom = t.denom, s2 = t.s2, s4 = t.s4, inv_s2 = t.inv_s2;
  double u = 0, v = 0;
  for (int c = 0; c < n; ++c) {
    const double dc = d[c];
    const double kern = e[c] / denom * a[c] * b[c];
    u += kern * dc / s2;
    v += kern * (dc * dc / s4 - inv_s2);
  }
  *d1 = u;
  *d2 = v;
}

void value_table(const double* d, const double* e, int nd, const CallTables& t, double* vv) {
  const double denom = t.denom, s4 = t.s4, inv_s2 = t.inv_s2;
  for (int v = 0; v < nd; ++v) {
    const double dv = d[v];
    vv[4 * v] = e[v] / denom;
    vv[4 * v + 1] = dv;
    vv[4 * v + 2] = dv * dv / s4 - inv_s2;
  }
}

void sums_keyed(const double* vv, const std::uint16_t* lid, const double* a, const double* b,
                int n, const CallTables& t, double* d1, double* d2) {
  const double s2 = t.s2;
  double u = 0, v = 0;
  for (int c = 0; c < n; ++c) {
    const double* q = vv + 4 * static_cast<std::size_t>(lid[c]);
    const double kern = q[0] * a[c] * b[c];
    u += kern * q[1] / s2;
    v += kern * q[2];
  }
  *d1 = u;
  *d2 = v;
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZAVOK_EXACT_AVX2 1

// The same operations four lanes at a time. AVX2 without FMA: every
// product, quotient and sum is rounded on its own exactly as in the scalar
// code, and with no FMA instruction available nothing can be contracted.
// The additions stay scalar and in order; lanes past n are computed from
// filler and never added.
#define ZAVOK_AVX2_ONLY __attribute__((target("avx2")))

ZAVOK_AVX2_ONLY void differences_avx2(const double* x, int n, double y, const CallTables& t,
                                      double* d, double* e) {
  const __m256d yv = _mm256_set1_pd(y);
  const __m256d sg = _mm256_set1_pd(t.sigma);
  const __m256d mh = _mm256_set1_pd(-0.5);
  for (int c = 0; c < n; c += 4) {
    const __m256d dc = _mm256_sub_pd(_mm256_loadu_pd(x + c), yv);
    const __m256d z = _mm256_div_pd(dc, sg);
    _mm256_storeu_pd(d + c, dc);
    _mm256_storeu_pd(e + c, _mm256_mul_pd(mh, _mm256_mul_pd(z, z)));
  }
}

ZAVOK_AVX2_ONLY void sums_cells_avx2(const double* dp, const double* ep, const double* a,
                                     const double* b, int n, const CallTables& t, double* d1,
                                     double* d2) {
  const __m256d denom = _mm256_set1_pd(t.denom), s2 = _mm256_set1_pd(t.s2);
  const __m256d s4 = _mm256_set1_pd(t.s4), inv_s2 = _mm256_set1_pd(t.inv_s2);
  double u = 0, v = 0;
  alignas(32) double p[4], q[4];
  for (int c = 0; c < n; c += 4) {
    const __m256d d = _mm256_loadu_pd(dp + c);
    const __m256d kern = _mm256_mul_pd(
        _mm256_mul_pd(_mm256_div_pd(_mm256_loadu_pd(ep + c), denom), _mm256_loadu_pd(a + c)),
        _mm256_loadu_pd(b + c));
    _mm256_store_pd(p, _mm256_div_pd(_mm256_mul_pd(kern, d), s2));
    _mm256_store_pd(
        q, _mm256_mul_pd(kern, _mm256_sub_pd(_mm256_div_pd(_mm256_mul_pd(d, d), s4), inv_s2)));
    const int lanes = n - c < 4 ? n - c : 4;
    for (int l = 0; l < lanes; ++l) {
      u += p[l];
      v += q[l];
    }
  }
  *d1 = u;
  *d2 = v;
}

ZAVOK_AVX2_ONLY void value_table_avx2(const double* dp, const double* ep, int nd,
                                      const CallTables& t, double* vv) {
  const __m256d denom = _mm256_set1_pd(t.denom);
  const __m256d s4 = _mm256_set1_pd(t.s4), inv_s2 = _mm256_set1_pd(t.inv_s2);
  alignas(32) double f[4], br[4];
  for (int v = 0; v < nd; v += 4) {
    const __m256d d = _mm256_loadu_pd(dp + v);
    _mm256_store_pd(f, _mm256_div_pd(_mm256_loadu_pd(ep + v), denom));
    _mm256_store_pd(br, _mm256_sub_pd(_mm256_div_pd(_mm256_mul_pd(d, d), s4), inv_s2));
    const int lanes = nd - v < 4 ? nd - v : 4;
    for (int l = 0; l < lanes; ++l) {
      vv[4 * (v + l)] = f[l];
      vv[4 * (v + l) + 1] = dp[v + l];
      vv[4 * (v + l) + 2] = br[l];
    }
  }
}

ZAVOK_AVX2_ONLY void sums_keyed_avx2(const double* vv, const std::uint16_t* lid, const double* a,
                                     const double* b, int n, const CallTables& t, double* d1,
                                     double* d2) {
  const __m256d s2 = _mm256_set1_pd(t.s2);
  double u = 0, v = 0;
  alignas(32) double p[4], q[4];
  for (int c = 0; c < n; c += 4) {
    // Four ids' (factor, difference, bracket, 0) rows, transposed. Lanes
    // past n read id 0, set in the cells' tail: any row will do.
    const __m256d r0 = _mm256_loadu_pd(vv + 4 * static_cast<std::size_t>(lid[c]));
    const __m256d r1 = _mm256_loadu_pd(vv + 4 * static_cast<std::size_t>(lid[c + 1]));
    const __m256d r2 = _mm256_loadu_pd(vv + 4 * static_cast<std::size_t>(lid[c + 2]));
    const __m256d r3 = _mm256_loadu_pd(vv + 4 * static_cast<std::size_t>(lid[c + 3]));
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);  // f0 f1 b0 b1
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);  // d0 d1 0 0
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    const __m256d f = _mm256_permute2f128_pd(t0, t2, 0x20);
    const __m256d br = _mm256_permute2f128_pd(t0, t2, 0x31);
    const __m256d d = _mm256_permute2f128_pd(t1, t3, 0x20);
    const __m256d kern =
        _mm256_mul_pd(_mm256_mul_pd(f, _mm256_loadu_pd(a + c)), _mm256_loadu_pd(b + c));
    _mm256_store_pd(p, _mm256_div_pd(_mm256_mul_pd(kern, d), s2));
    _mm256_store_pd(q, _mm256_mul_pd(kern, br));
    const int lanes = n - c < 4 ? n - c : 4;
    for (int l = 0; l < lanes; ++l) {
      u += p[l];
      v += q[l];
    }
  }
  *d1 = u;
  *d2 = v;
}

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool exact_avx2() {
  static const bool yes = cpu_has_avx2();
  return yes;
}

#else
#define ZAVOK_EXACT_AVX2 0
#endif

}  // namespace

double mode_exact(const PaddedImage& padded, const Geometry& geo, const CallTables& t,
                  int j, int k, double y0, const int* keep, Scratch* s, int* steps_out,
                  int* cells_out) {
  const int span = 2 * geo.radius;
  const std::size_t side = static_cast<std::size_t>(geo.side);
  bool keyed = !t.ids.empty();
  if (keyed && s->unkeyed_run > 0) {
    --s->unkeyed_run;
    keyed = false;
  }
  const double* spatial = t.spatial.data();

  double* xs = s->x;
  const double* as = s->a;
  const double* bs = s->b;
  std::uint16_t* lid = s->lid;
  int n = 0, nd = 0;
  if (!keep && !keyed) {
    // Every cell takes part: the factors are the call's tables, in order.
    for (int m = 0; m <= span; ++m) {
      const double* row =
          padded.cells.data() + (static_cast<std::size_t>(j) + m) * padded.cols + k;
      std::memcpy(xs + n, row, side * sizeof(double));
      n += static_cast<int>(side);
    }
    as = t.rowf.data();
    bs = t.colf.data();
  } else {
    std::uint32_t gen = ++s->generation;
    if (gen == 0) {
      std::memset(s->stamp, 0, static_cast<std::size_t>(max_ids) * sizeof(std::uint32_t));
      gen = s->generation = 1;
    }
    for (int m = 0; m <= span; ++m) {
      const std::size_t off = (static_cast<std::size_t>(j) + m) * padded.cols + k;
      const double* row = padded.cells.data() + off;
      const std::uint16_t* idrow = keyed ? t.ids.data() + off : nullptr;
      const double am = spatial[m];
      for (int g = 0; g <= span; ++g) {
        if (keep && keep[m * side + g] != 1) continue;
        xs[n] = row[g];
        s->a[n] = am;
        s->b[n] = spatial[g];
        if (keyed) {
          const std::uint16_t id = idrow[g];
          if (s->stamp[id] != gen) {
            s->stamp[id] = gen;
            s->local[id] = static_cast<std::uint16_t>(nd);
            s->vx[nd++] = t.values[id];
          }
          lid[n] = s->local[id];
        }
        ++n;
      }
    }
    // Evaluating a value once pays only when several cells share it. After
    // a few windows in a row where it does not, the next ones skip the ids.
    if (keyed) {
      if (2 * nd > n) {
        if (++s->misses >= 4) {
          s->misses = 0;
          s->unkeyed_run = 64;
        }
      } else {
        s->misses = 0;
      }
    }
    if (keyed && 2 * nd > n) {
      keyed = false;
      if (!keep) {
        as = t.rowf.data();
        bs = t.colf.data();
      }
    }
    // The vector passes read whole blocks of four; what they compute in the
    // lanes past the end is never added.
    const int n4 = (n + 3) & ~3, nd4 = (nd + 3) & ~3;
    for (int c = n; c < n4; ++c) {
      xs[c] = n > 0 ? xs[0] : y0;
      s->a[c] = s->b[c] = 0;
      lid[c] = 0;
    }
    for (int v = nd; v < nd4; ++v) s->vx[v] = nd > 0 ? s->vx[0] : y0;
  }
  *cells_out = n;
  if (!keyed) {
    const int n4 = (n + 3) & ~3;
    for (int c = n; c < n4; ++c) xs[c] = n > 0 ? xs[0] : y0;
  }

#if ZAVOK_EXACT_AVX2
  const bool avx2 = exact_avx2();
#endif
  double y = y0;
  int prev = 0;
  const double* vals = keyed ? s->vx : xs;
  const int nv = keyed ? nd : n;
  for (int steps = 1;; ++steps) {
    double d1, d2;
#if ZAVOK_EXACT_AVX2
    if (avx2) {
      differences_avx2(vals, nv, y, t, s->d, s->e);
      exps(s->d, nv, t, s->e);
      if (keyed) {
        value_table_avx2(s->d, s->e, nd, t, s->vv);
        sums_keyed_avx2(s->vv, lid, as, bs, n, t, &d1, &d2);
      } else {
        sums_cells_avx2(s->d, s->e, as, bs, n, t, &d1, &d2);
      }
    } else
#endif
    {
      differences(vals, nv, y, t, s->d, s->e);
      exps(s->d, nv, t, s->e);
      if (keyed) {
        value_table(s->d, s->e, nd, t, s->vv);
        sums_keyed(s->vv, lid, as, bs, n, t, &d1, &d2);
      } else {
        sums_cells(s->d, s->e, as, bs, n, t, &d1, &d2);
      }
    }
    if (newton_step(d1, d2, t.sigma, steps, &prev, &y)) {
      *steps_out = steps;
      return y;
    }
  }
}

}  // namespace kernel
}  // namespace zavok
