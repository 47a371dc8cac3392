// The per-call tables and one worker's scratch: everything the fast
// searches can work out before the first pixel.
#include "smoothing/tables.h"

#include <cmath>
#include <cstring>

#include "smoothing/density.h"
#include "smoothing/exact.h"
#include "smoothing/newton.h"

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
  t->passes = &exact_passes();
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
  // Vectorised sums of non-finite tables would differ from the exact ones in
  // more than rounding.
  t->vector_ok = vector && t->skip_ok;
  for (double v : t->weight) t->vector_ok = t->vector_ok && std::isfinite(v);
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

void check_range(const double* image, std::size_t n, int threads, CallTables* t) {
#ifndef _OPENMP
  (void)threads;
#endif
  bool finite = true;
  double lo = n > 0 ? image[0] : 0, hi = lo;
  const long long count = static_cast<long long>(n);
#ifdef _OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1 && n > 65536)
#endif
  {
    bool f = true;
    double l = lo, h = hi;
#ifdef _OPENMP
#pragma omp for schedule(static) nowait
#endif
    for (long long i = 0; i < count; ++i) {
      const double x = image[i];
      f = f && std::isfinite(x);
      l = x < l ? x : l;
      h = x > h ? x : h;
    }
#ifdef _OPENMP
#pragma omp critical(zavok_check_range)
#endif
    {
      finite = finite && f;
      lo = l < lo ? l : lo;
      hi = h > hi ? h : hi;
    }
  }
  const double reach = max_steps * std::fabs(t->sigma);
  t->all_safe = finite && hi - lo + reach <= t->dlim;
  t->lo = lo;
  t->hi = hi;
}

}  // namespace kernel
}  // namespace zavok
