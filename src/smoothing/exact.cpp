// The exact search: the literal search's sums in the same order with the
// same roundings, minus the work whose result is known in advance.
#include "round-as-written.h"

#include <cmath>
#include <cstring>

#include "smoothing/cpu.h"
#include "smoothing/exact.h"
#include "smoothing/newton.h"
#include "smoothing/searches.h"

namespace zavok {
namespace kernel {

namespace {

// Each step's sums in passes: differences and exponents per value, the exps
// (0 for a known +-0 contribution, see CallTables::skip_ok, which adds
// nothing), then the literal products and quotients added in window order.

void differences(const double* x, int n, double y, const CallTables& t, double* d, double* e) {
  const double sigma = t.sigma;
  for (int c = 0; c < n; ++c) {
    const double dc = x[c] - y;
    const double z = dc / sigma;
    d[c] = dc;
    e[c] = -0.5 * (z * z);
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

const ExactPasses scalar_passes = {differences, exps_scalar, sums_cells, value_table, sums_keyed};

}  // namespace

void exps_scalar(const double* d, int n, const CallTables& t, double* e) {
  const bool skip_ok = t.skip_ok;
  const double dlim = t.dlim;
  for (int c = 0; c < n; ++c) {
    const double ec = e[c];
    e[c] = skip_ok && ec < exp_floor && std::fabs(d[c]) <= dlim ? 0.0 : std::exp(ec);
  }
}

const ExactPasses& exact_passes(bool simd) {
  const ExactPasses* avx2 = exact_passes_avx2();
  return simd && avx2 && cpu_features().avx2 ? *avx2 : scalar_passes;
}

namespace {

// A window as the passes read it: n cells (their values in s->x), their
// row and column factors, and with value ids the nd distinct values (in
// s->vx) each cell points to.
struct ExactWindow {
  int n = 0, nd = 0;
  bool keyed = false;
  const double* as = nullptr;
  const double* bs = nullptr;
};

// The cells of the window that take part (keep == 1, or all without
// keep), with their own factors, and with value ids (keyed) the distinct
// values they point to: *n cells, *nd values.
void gather_kept(const PaddedImage& padded, const Geometry& geo, const CallTables& t, int j,
                 int k, const int* keep, bool keyed, Scratch* s, int* n_out, int* nd_out) {
  const int span_rows = 2 * geo.radius_rows, span_cols = 2 * geo.radius_cols;
  const std::size_t cols = static_cast<std::size_t>(geo.side_cols);
  const double* row_factor = t.rows.data();
  const double* col_factor = t.cols.data();
  std::uint32_t gen = ++s->generation;
  if (gen == 0) {
    std::memset(s->stamp, 0, static_cast<std::size_t>(max_ids) * sizeof(std::uint32_t));
    gen = s->generation = 1;
  }
  int n = 0, nd = 0;
  for (int m = 0; m <= span_rows; ++m) {
    const std::size_t off = padded.offset(j, k, m);
    const double* row = padded.cells.data() + off;
    const std::uint16_t* idrow = keyed ? t.ids.data() + off : nullptr;
    const double am = row_factor[m];
    for (int g = 0; g <= span_cols; ++g) {
      if (keep && keep[m * cols + g] != 1) continue;
      s->x[n] = row[g];
      s->a[n] = am;
      s->b[n] = col_factor[g];
      if (keyed) {
        const std::uint16_t id = idrow[g];
        if (s->stamp[id] != gen) {
          s->stamp[id] = gen;
          s->local[id] = static_cast<std::uint16_t>(nd);
          s->vx[nd++] = t.values[id];
        }
        s->lid[n] = s->local[id];
      }
      ++n;
    }
  }
  *n_out = n;
  *nd_out = nd;
}

// Copies the window of the pixel in row j, column k (its cells that take
// part, where keep says) into s; no arithmetic on the values.
ExactWindow gather_exact(const PaddedImage& padded, const Geometry& geo, const CallTables& t,
                         int j, int k, double y0, const int* keep, Scratch* s) {
  const int span_rows = 2 * geo.radius_rows;
  const std::size_t cols = static_cast<std::size_t>(geo.side_cols);
  bool keyed = !t.ids.empty();
  if (keyed && s->unkeyed_run > 0) {
    --s->unkeyed_run;
    keyed = false;
  }
  double* xs = s->x;
  const double* as = s->a;
  const double* bs = s->b;
  std::uint16_t* lid = s->lid;
  int n = 0, nd = 0;
  if (!keep && !keyed) {
    // Every cell takes part: the factors are the call's tables, in order.
    for (int m = 0; m <= span_rows; ++m) {
      std::memcpy(xs + n, padded.row(j, k, m), cols * sizeof(double));
      n += static_cast<int>(cols);
    }
    as = t.rowf.data();
    bs = t.colf.data();
  } else {
    gather_kept(padded, geo, t, j, k, keep, keyed, s, &n, &nd);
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
  if (!keyed) {
    const int n4 = (n + 3) & ~3;
    for (int c = n; c < n4; ++c) xs[c] = n > 0 ? xs[0] : y0;
  }
  ExactWindow w;
  w.n = n;
  w.nd = nd;
  w.keyed = keyed;
  w.as = as;
  w.bs = bs;
  return w;
}

}  // namespace

double mode_exact(const PaddedImage& padded, const Geometry& geo, const CallTables& t,
                  int j, int k, double y0, const int* keep, Scratch* s, int* steps_out,
                  int* cells_out) {
  const ExactWindow w = gather_exact(padded, geo, t, j, k, y0, keep, s);
  const int n = w.n, nd = w.nd;
  const bool keyed = w.keyed;
  const double* as = w.as;
  const double* bs = w.bs;
  const double* xs = s->x;
  std::uint16_t* lid = s->lid;
  *cells_out = n;

  const ExactPasses& p = *t.passes;
  double y = y0;
  double prev = 0;
  const double* vals = keyed ? s->vx : xs;
  const int nv = keyed ? nd : n;
  for (int steps = 1;; ++steps) {
    double d1, d2;
    p.differences(vals, nv, y, t, s->d, s->e);
    p.exps(s->d, nv, t, s->e);
    if (keyed) {
      p.value_table(s->d, s->e, nd, t, s->vv);
      p.sums_keyed(s->vv, lid, as, bs, n, t, &d1, &d2);
    } else {
      p.sums_cells(s->d, s->e, as, bs, n, t, &d1, &d2);
    }
    if (newton_step<1>(&d1, &d2, t.sigma, t.tol, steps, &prev, &y)) {
      *steps_out = steps;
      return y;
    }
  }
}

}  // namespace kernel
}  // namespace zavok
