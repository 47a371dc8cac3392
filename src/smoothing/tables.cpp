// The per-call tables and one worker's scratch: everything the fast
// searches can work out before the first pixel.
#include "round-as-written.h"

#include "smoothing/tables.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "smoothing/density.h"
#include "smoothing/newton.h"
#include "smoothing/pool.h"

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

void spatial_factors(int radius, double bandwidth, std::vector<double>* f) {
  f->resize(2 * static_cast<std::size_t>(radius) + 1);
  for (int i = 0; i <= 2 * radius; ++i) (*f)[i] = normal(i - radius, bandwidth);
}

void make_tables(const Geometry& geo, double sigma, bool vector, CallTables* t) {
  t->sigma = sigma;
  t->s2 = sigma * sigma;
  t->s4 = std::pow(sigma, 4);
  t->inv_s2 = 1 / t->s2;
  t->denom = sigma * sqrt_2pi;
  t->rows.clear();
  t->cols.clear();
  t->exponent.clear();
  bool finite = true;
  if (!geo.empty()) {
    spatial_factors(geo.radius_rows, geo.bandwidth_rows, &t->rows);
    spatial_factors(geo.radius_cols, geo.bandwidth_cols, &t->cols);
    for (double f : t->rows) finite = finite && std::isfinite(f);
    for (double f : t->cols) finite = finite && std::isfinite(f);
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
  if (!geo.empty()) {
    // Row and column factor of each cell of a full window, in window order,
    // with zeros filling the last block of four.
    const std::size_t rows = static_cast<std::size_t>(geo.side_rows);
    const std::size_t cols = static_cast<std::size_t>(geo.side_cols);
    const std::size_t padded4 = (rows * cols + 3) & ~static_cast<std::size_t>(3);
    t->rowf.assign(padded4, 0.0);
    t->colf.assign(padded4, 0.0);
    for (std::size_t m = 0; m < rows; ++m)
      for (std::size_t g = 0; g < cols; ++g) {
        t->rowf[m * cols + g] = t->rows[m];
        t->colf[m * cols + g] = t->cols[g];
      }
  }

  t->inv_sigma = 1 / sigma;
  // Vectorised sums of non-finite tables would differ from the exact ones in
  // more than rounding.
  t->vector_ok = vector && t->skip_ok;
  if (vector && !geo.empty()) {
    const std::size_t rows = static_cast<std::size_t>(geo.side_rows);
    const std::size_t cols = static_cast<std::size_t>(geo.side_cols);
    std::vector<double> weight(rows * cols);
    double wmax = 0;
    for (std::size_t m = 0; m < rows; ++m)
      for (std::size_t g = 0; g < cols; ++g) {
        const double w = t->rows[m] * t->cols[g] / t->denom;
        t->vector_ok = t->vector_ok && std::isfinite(w);
        weight[m * cols + g] = w;
        wmax = w > wmax ? w : wmax;
      }
    t->vector_ok = t->vector_ok && wmax > 0;
    // Zeros after the last cell fill the last block of four lanes, which the
    // sums mask.
    t->exponent.assign((rows * cols + 3) & ~static_cast<std::size_t>(3), 0.0);
    t->weight_max = wmax;
    t->exponent_max = 0;
    if (t->vector_ok)
      for (std::size_t i = 0; i < weight.size(); ++i) {
        const double e = -std::log2(weight[i] / wmax);
        t->exponent[i] = e;
        t->exponent_max = e > t->exponent_max ? e : t->exponent_max;
      }
  }
}

namespace {

// Open addressing over bit patterns with room for max_ids of them: twice as
// many slots keeps the probes short.
struct IdTable {
  static constexpr std::size_t slots = 2 * static_cast<std::size_t>(max_ids);
  std::vector<std::uint64_t> keys = std::vector<std::uint64_t>(slots);
  std::vector<std::int32_t> id = std::vector<std::int32_t>(slots, -1);
  std::vector<std::uint64_t> order;  // the patterns by id

  static std::size_t home(std::uint64_t bits) {
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 51) & (slots - 1);
  }
  // The id of bits, given one if it is new; -1 when the table is full.
  std::int32_t insert(std::uint64_t bits) {
    std::size_t h = home(bits);
    while (id[h] >= 0 && keys[h] != bits) h = (h + 1) & (slots - 1);
    if (id[h] < 0) {
      if (order.size() >= static_cast<std::size_t>(max_ids)) return -1;
      id[h] = static_cast<std::int32_t>(order.size());
      keys[h] = bits;
      order.push_back(bits);
    }
    return id[h];
  }
  // The id of bits, which must be in the table (the table is never more
  // than half full, so the probe ends either way).
  std::int32_t find(std::uint64_t bits) const {
    std::size_t h = home(bits);
    while (id[h] >= 0 && keys[h] != bits) h = (h + 1) & (slots - 1);
    return id[h];
  }
};

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace

// Three passes, the first and last over shares of the cells on several
// threads: each share collects its distinct patterns, the calling thread
// merges them in share order, and each share then looks up the ids of its
// cells. Which id a value gets depends on the thread count, but the
// searches only ask which cells share a value, so their results do not.
void key_values(const PaddedImage& padded, int threads, CallTables* t) {
  t->ids.clear();
  t->values.clear();
  const std::size_t n = padded.cells.size();
  // Too few cells to share out: one share.
  const int shares = n < 65536 ? 1 : threads < 1 ? 1 : threads;
  // Everything that can throw is had before the parallel passes.
  std::vector<IdTable> local(static_cast<std::size_t>(shares));
  for (IdTable& table : local) table.order.reserve(static_cast<std::size_t>(max_ids));
  IdTable global;
  global.order.reserve(static_cast<std::size_t>(max_ids));
  std::vector<std::uint16_t, UninitAllocator<std::uint16_t>> ids(n);
  const double* cells = padded.cells.data();
  const long long count = static_cast<long long>(n);
  const long long share = (count + shares - 1) / shares;
  std::atomic<bool> too_many{false};

  parallel_for(shares, shares, [&](long long s) {
    IdTable& mine = local[static_cast<std::size_t>(s)];
    const long long lo = std::min(count, s * share), hi = std::min(count, lo + share);
    std::uint64_t last = 0;
    bool have_last = false;
    for (long long c = lo; c < hi; ++c) {
      const std::uint64_t bits = bits_of(cells[c]);
      if (have_last && bits == last) continue;
      if (mine.insert(bits) < 0) {
        too_many.store(true, std::memory_order_relaxed);
        return;
      }
      last = bits;
      have_last = true;
    }
  });
  for (std::size_t l = 0; l < local.size() && !too_many; ++l)
    for (std::uint64_t bits : local[l].order)
      if (global.insert(bits) < 0) {
        too_many = true;
        break;
      }
  if (too_many) return;  // too many distinct values: not keyed

  parallel_for(shares, shares, [&](long long s) {
    const long long lo = std::min(count, s * share), hi = std::min(count, lo + share);
    std::uint64_t last = 0;
    bool have_last = false;
    std::uint16_t last_id = 0;
    for (long long c = lo; c < hi; ++c) {
      const std::uint64_t bits = bits_of(cells[c]);
      if (!have_last || bits != last) {
        last_id = static_cast<std::uint16_t>(global.find(bits));
        last = bits;
        have_last = true;
      }
      ids[static_cast<std::size_t>(c)] = last_id;
    }
  });
  t->values.resize(global.order.size());
  for (std::size_t v = 0; v < global.order.size(); ++v)
    std::memcpy(&t->values[v], &global.order[v], sizeof(double));
  t->ids.swap(ids);
}

// In blocks of a fixed size, whatever the thread count, and the blocks'
// findings taken in order: the smallest of +0 and -0 is whichever comes
// first, so the range must not depend on how the image is shared out.
void check_range(const double* image, std::size_t n, int threads, CallTables* t) {
  constexpr std::size_t block = 65536;
  struct Found {
    bool finite;
    double lo, hi;
  };
  const std::size_t blocks = n == 0 ? 1 : (n + block - 1) / block;
  // Every block starts from the first pixel, as one pass over them all
  // does: the same range, also when some pixel is not a number.
  const double first = n > 0 ? image[0] : 0;
  std::vector<Found> found(blocks, Found{true, first, first});
  parallel_for(threads, static_cast<long long>(blocks), [&](long long b) {
    const std::size_t i0 = static_cast<std::size_t>(b) * block;
    const std::size_t i1 = i0 + block < n ? i0 + block : n;
    bool f = true;
    double l = first, h = first;
    for (std::size_t i = i0; i < i1; ++i) {
      const double x = image[i];
      f = f && std::isfinite(x);
      l = x < l ? x : l;
      h = x > h ? x : h;
    }
    found[static_cast<std::size_t>(b)] = Found{f, l, h};
  });
  bool finite = true;
  double lo = first, hi = first;
  for (const Found& f : found) {
    finite = finite && f.finite;
    lo = f.lo < lo ? f.lo : lo;
    hi = f.hi > hi ? f.hi : hi;
  }
  set_range(finite, lo, hi, t);
}

void set_range(bool finite, double lo, double hi, CallTables* t) {
  const double reach = max_steps * std::fabs(t->sigma);
  t->all_safe = finite && hi - lo + reach <= t->dlim;
  t->finite = finite;
  t->lo = lo;
  t->hi = hi;
}

}  // namespace kernel
}  // namespace zavok
