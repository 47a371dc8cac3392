// The spatial filters of the level planes and the planes' values; see
// levels-planes.h.
#include "round-as-written.h"

#include "smoothing/levels-planes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavok {
namespace levels {

namespace {

// Most offsets a fit is solved on; the error is still measured on every one.
constexpr int max_fit_points = 2048;

// Least squares for sum_k a_k cos(pi k m / period) ~ w(m) over the offsets
// ms (weights: 1 for m = 0, 2 for the others, as each stands for -m and m),
// by Householder QR in long double. false when the columns are dependent.
bool fit_cosines(const std::vector<int>& ms, double b, int terms, double period,
                 std::vector<double>* coef) {
  const std::size_t n = ms.size(), t = static_cast<std::size_t>(terms);
  std::vector<long double> A(n * t), y(n);
  const long double pi = 3.141592653589793238462643383279502884L;
  for (std::size_t i = 0; i < n; ++i) {
    const long double m = ms[i];
    const long double s = ms[i] == 0 ? 1.0L : std::sqrt(2.0L);
    for (std::size_t k = 0; k < t; ++k)
      A[i * t + k] = s * std::cos(pi * static_cast<long double>(k) * m / period);
    y[i] = s * std::exp(-m * m / (2.0L * b * b));
  }
  for (std::size_t k = 0; k < t; ++k) {
    long double norm = 0;
    for (std::size_t i = k; i < n; ++i) norm += A[i * t + k] * A[i * t + k];
    norm = std::sqrt(norm);
    if (!(norm > 1e-30L)) return false;
    const long double alpha = A[k * t + k] > 0 ? -norm : norm;
    std::vector<long double> v(n - k);
    for (std::size_t i = k; i < n; ++i) v[i - k] = A[i * t + k];
    v[0] -= alpha;
    long double vv = 0;
    for (long double x : v) vv += x * x;
    if (!(vv > 0)) continue;
    for (std::size_t c = k; c < t; ++c) {
      long double d = 0;
      for (std::size_t i = k; i < n; ++i) d += v[i - k] * A[i * t + c];
      d = 2 * d / vv;
      for (std::size_t i = k; i < n; ++i) A[i * t + c] -= d * v[i - k];
    }
    long double d = 0;
    for (std::size_t i = k; i < n; ++i) d += v[i - k] * y[i];
    d = 2 * d / vv;
    for (std::size_t i = k; i < n; ++i) y[i] -= d * v[i - k];
  }
  coef->assign(t, 0);
  for (std::size_t k = t; k-- > 0;) {
    long double s = y[k];
    for (std::size_t c = k + 1; c < t; ++c) s -= A[k * t + c] * (*coef)[c];
    if (!(std::fabs(A[k * t + k]) > 1e-30L)) return false;
    (*coef)[k] = static_cast<double>(s / A[k * t + k]);
  }
  return true;
}

// The cosine form's tables for an integer period, and its largest error
// over offsets 0 .. r as the filter evaluates it.
double cosine_error(AxisFilter* f, long long period) {
  f->period2 = 2 * period;
  const std::size_t len = static_cast<std::size_t>(f->period2);
  f->cos_table.resize(len);
  f->sin_table.resize(len);
  const long double pi = 3.141592653589793238462643383279502884L;
  for (std::size_t p = 0; p < len; ++p) {
    const long double a = pi * static_cast<long double>(p) / static_cast<long double>(period);
    f->cos_table[p] = static_cast<double>(std::cos(a));
    f->sin_table[p] = static_cast<double>(std::sin(a));
  }
  double worst = 0;
  for (int m = 0; m <= f->radius; ++m) {
    double s = 0;
    for (int k = 0; k < f->terms; ++k) s = s + f->coef[k] * f->cos_table[f->phase(k, m)];
    const double err = std::fabs(s - f->taps[static_cast<std::size_t>(f->radius + m)]);
    worst = std::max(worst, err);
  }
  return worst;
}

// The offsets a fit is solved on: all of 0 .. r, or max_fit_points of them
// spread evenly, both ends included.
std::vector<int> fit_points(int r) {
  std::vector<int> ms;
  if (r < max_fit_points) {
    for (int m = 0; m <= r; ++m) ms.push_back(m);
    return ms;
  }
  for (int i = 0; i < max_fit_points; ++i)
    ms.push_back(static_cast<int>(static_cast<long long>(r) * i / (max_fit_points - 1)));
  return ms;
}

// The fewest cosine terms, over a few periods, that meet filter_tolerance
// at a cost below the taps'; false (f in its direct form) when none does.
bool choose_cosines(AxisFilter* f) {
  const int r = f->radius;
  const std::vector<int> ms = fit_points(r);
  const long long periods[] = {r + 1LL, r + r / 4 + 1LL, r + r / 2 + 1LL, 2LL * r + 1,
                               3LL * r + 1};
  for (int terms = 1; terms <= max_terms && terms <= r + 1; ++terms) {
    // A term costs about what eight taps do: measured on whole calls on a
    // textured photograph, one thread, four terms took 0.95 s at radius 25
    // where the 51 taps took 0.99 s, and the 25 taps at radius 12 less than
    // the terms (on one row of dense levels, bench/levels-kernels.cpp, the
    // taps look cheaper than they are in a picture, whose rows reach fewer
    // levels).
    if (8 * terms >= 2 * r + 1) return false;
    for (long long period : periods) {
      std::vector<double> coef;
      if (!fit_cosines(ms, f->bandwidth, terms, static_cast<double>(period), &coef)) continue;
      f->terms = terms;
      f->coef = coef;
      const double err = cosine_error(f, period);
      if (err <= filter_tolerance) {
        f->cosine = true;
        f->max_error = err;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

AxisFilter make_axis_filter(int r, double b, double input_bound) {
  AxisFilter f;
  f.radius = r;
  f.bandwidth = b;
  f.input_bound = input_bound;
  f.taps.resize(static_cast<std::size_t>(2 * static_cast<long long>(r) + 1));
  for (int m = -r; m <= r; ++m) {
    const double z = m / b;
    f.taps[static_cast<std::size_t>(m + r)] = std::exp(-0.5 * (z * z));
  }
  if (!choose_cosines(&f)) {
    f.cosine = false;
    f.terms = 0;
    f.coef.clear();
    f.cos_table.clear();
    f.sin_table.clear();
    f.period2 = 0;
    f.max_error = 0;
  }
  // A window sum of 2 r + 1 terms, each at most input_bound * scale once
  // rounded, below 2^31 with room for the rounding of the single-precision
  // products.
  f.scale = 0.99 * 2147483648.0 / ((2.0 * r + 2.0) * input_bound);
  return f;
}

void tabulate(AxisFilter* f, long long first, std::size_t count) {
  f->origin = first;
  f->count = count;
  if (!f->cosine) return;
  const std::size_t terms = static_cast<std::size_t>(f->terms);
  f->pos_cos.resize(terms * count);
  f->pos_sin.resize(terms * count);
  f->cell_cos.resize(terms * count);
  f->cell_sin.resize(terms * count);
  f->out_cos.resize(terms * count);
  f->out_sin.resize(terms * count);
  for (std::size_t k = 0; k < terms; ++k)
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t p = f->phase(static_cast<int>(k), first + static_cast<long long>(j));
      const std::size_t at = k * count + j;
      f->pos_cos[at] = f->cos_table[p];
      f->pos_sin[at] = f->sin_table[p];
      f->cell_cos[at] = static_cast<float>(f->pos_cos[at] * f->scale);
      f->cell_sin[at] = static_cast<float>(f->pos_sin[at] * f->scale);
      f->out_cos[at] = static_cast<float>(f->coef[k] * f->pos_cos[at] / f->scale);
      f->out_sin[at] = static_cast<float>(f->coef[k] * f->pos_sin[at] / f->scale);
    }
}

namespace {

// The most levels a cell enters, and the floats its values take: an even
// count, as a cell's run of levels is made even (below).
constexpr int max_cell_levels = static_cast<int>(2 * level_reach / level_spacing) + 1;
constexpr std::size_t cell_stride = planes * static_cast<std::size_t>((max_cell_levels + 1) / 2 * 2);

// A run of slots a .. b among 0 .. slots - 1 made of an even count where
// it can be, one slot more above (or, at the top, below): the lanes then
// take two levels, eight floats, at a time with no tail. Returns 1 where
// it grew above, -1 below, 0 not at all. The slot added holds zeros,
// which change no sum.
int make_even(int* a, int* b, int slots) {
  if (((*b - *a) & 1) != 0) return 0;
  if (*b + 1 < slots) {
    ++*b;
    return 1;
  }
  if (*a > 0) {
    --*a;
    return -1;
  }
  return 0;
}

// plane_values() of levels first .. b, those from a on into d in single
// precision, w, m, q and c a level; returns the end.
float* plane_floats(double xs, long long first, long long a, long long b, float* d) {
  const double h = level_spacing;
  const double z0 = xs - static_cast<double>(first) * h;
  double e = std::exp(-0.5 * (z0 * z0));
  double ratio = std::exp(z0 * h - 0.5 * (h * h));
  const double k = std::exp(-(h * h));
  for (long long i = first; i <= b; ++i) {
    if (i >= a) {
      const double z = xs - static_cast<double>(i) * h;
      d[0] = static_cast<float>(e);
      d[1] = static_cast<float>(e * z);
      d[2] = static_cast<float>((e * z) * z);
      d[3] = static_cast<float>(((e * z) * z) * z);
      d += planes;
    }
    e = e * ratio;
    ratio = ratio * k;
  }
  return d;
}

// Each cell's slots among base .. base + slots - 1 and its values there.
void cell_values(const double* xs, int len, long long base, int slots, RowScratch* s) {
  const std::size_t n = static_cast<std::size_t>(len);
  s->lo.resize(n);
  s->hi.resize(n);
  s->vals.resize(n * cell_stride);
  const long long top = base + slots - 1;
  for (std::size_t v = 0; v < n; ++v) {
    s->lo[v] = 0;
    s->hi[v] = -1;
    if (std::isnan(xs[v])) continue;
    long long first, last;
    levels_of(xs[v], &first, &last);
    const long long a = std::max(first, base), b = std::min(last, top);
    const int count = static_cast<int>(last - first + 1);
    if (a > b || count > max_cell_levels) continue;
    int lo = static_cast<int>(a - base), hi = static_cast<int>(b - base);
    const int grew = make_even(&lo, &hi, slots);
    float* d = s->vals.data() + v * cell_stride;
    if (grew < 0) d = std::fill_n(d, planes, 0.0f);
    d = plane_floats(xs[v], first, a, b, d);
    if (grew > 0) std::fill_n(d, planes, 0.0f);
    s->lo[v] = lo;
    s->hi[v] = hi;
  }
}

// The lowest first slot and the highest last slot of the cells in a
// sliding window, as queues of cell indices.
struct Extremes {
  RowScratch* s;
  int lh = 0, lt = 0, hh = 0, ht = 0;

  void push(int v) {
    const std::vector<int>& lo = s->lo;
    const std::vector<int>& hi = s->hi;
    if (hi[v] < lo[v]) return;
    while (lt > lh && lo[s->qlo[lt - 1]] >= lo[v]) --lt;
    s->qlo[lt++] = v;
    while (ht > hh && hi[s->qhi[ht - 1]] <= hi[v]) --ht;
    s->qhi[ht++] = v;
  }
  // The window from cell o on: false when it has no cell.
  bool range(int o, int* L, int* H) {
    while (lh < lt && s->qlo[lh] < o) ++lh;
    while (hh < ht && s->qhi[hh] < o) ++hh;
    if (lh == lt) return false;
    *L = s->lo[s->qlo[lh]];
    *H = s->hi[s->qhi[hh]];
    return true;
  }
};

// Zeros into [from, to) of d but for [keep0, keep1).
void clear_around(float* d, std::size_t from, std::size_t to, std::size_t keep0, std::size_t keep1) {
  if (from < std::min(to, keep0)) std::fill(d + from, d + std::min(to, keep0), 0.0f);
  if (std::max(from, keep1) < to) std::fill(d + std::max(from, keep1), d + to, 0.0f);
}

void cosine_row(const AxisFilter& f, const LaneKernels& lanes, int n, long long g0, int slots,
                float* out, std::size_t out_stride, RowScratch* s, std::uint32_t* written) {
  const int span = 2 * f.radius, terms = f.terms;
  const std::size_t S4 = planes * static_cast<std::size_t>(slots);
  s->sums.assign(2 * static_cast<std::size_t>(terms) * S4, 0);
  const std::size_t count = f.count;
  const float* cell_cos = f.cell_cos.data() + (g0 - f.origin);
  const float* cell_sin = f.cell_sin.data() + (g0 - f.origin);
  const float* out_cos = f.out_cos.data() + (g0 + f.radius - f.origin);
  const float* out_sin = f.out_sin.data() + (g0 + f.radius - f.origin);
  s->cs.resize(static_cast<std::size_t>(terms));
  s->sn.resize(s->cs.size());
  s->ac.resize(s->cs.size());
  s->as.resize(s->cs.size());
  auto cell = [&](int v, bool subtract) {
    const int lo = s->lo[static_cast<std::size_t>(v)], hi = s->hi[static_cast<std::size_t>(v)];
    if (hi < lo) return;
    for (std::size_t k = 0; k < static_cast<std::size_t>(terms); ++k) {
      s->cs[k] = cell_cos[k * count + static_cast<std::size_t>(v)];
      s->sn[k] = cell_sin[k * count + static_cast<std::size_t>(v)];
    }
    lanes.accumulate(s->sums.data() + planes * static_cast<std::size_t>(lo), S4, terms, s->cs.data(),
                     s->sn.data(), s->vals.data() + static_cast<std::size_t>(v) * cell_stride,
                     planes * static_cast<std::size_t>(hi - lo + 1), subtract);
  };
  Extremes ex{s};
  for (int v = 0; v < span; ++v) {
    cell(v, false);
    ex.push(v);
  }
  for (int o = 0; o < n; ++o) {
    cell(o + span, false);
    ex.push(o + span);
    float* d = out + static_cast<std::size_t>(o) * out_stride;
    std::size_t from = 0, to = S4;
    if (written) {
      from = written[2 * o];
      to = written[2 * o + 1];
    }
    int L, H;
    if (!ex.range(o, &L, &H)) {
      clear_around(d, from, to, 0, 0);
      if (written) written[2 * o] = written[2 * o + 1] = 0;
    } else {
      make_even(&L, &H, slots);
      const std::size_t a = planes * static_cast<std::size_t>(L), b = planes * static_cast<std::size_t>(H + 1);
      clear_around(d, from, to, a, b);
      if (written) {
        written[2 * o] = static_cast<std::uint32_t>(a);
        written[2 * o + 1] = static_cast<std::uint32_t>(b);
      }
      for (std::size_t k = 0; k < static_cast<std::size_t>(terms); ++k) {
        s->ac[k] = out_cos[k * count + static_cast<std::size_t>(o)];
        s->as[k] = out_sin[k * count + static_cast<std::size_t>(o)];
      }
      lanes.emit(s->sums.data() + a, S4, terms, s->ac.data(), s->as.data(), b - a, d + a);
    }
    cell(o, true);
  }
}

// The taps: every output adds its window's cells in order, each at its
// own slots.
void taps_row(const AxisFilter& f, const LaneKernels& lanes, int n, int slots, float* out,
              std::size_t out_stride, RowScratch* s, std::uint32_t* written) {
  const int span = 2 * f.radius;
  const std::size_t S4 = planes * static_cast<std::size_t>(slots);
  s->taps.resize(f.taps.size());
  for (std::size_t m = 0; m < f.taps.size(); ++m) s->taps[m] = static_cast<float>(f.taps[m]);
  for (int o = 0; o < n; ++o) {
    float* d = out + static_cast<std::size_t>(o) * out_stride;
    std::fill(d, d + S4, 0.0f);
    if (written) {
      written[2 * o] = 0;
      written[2 * o + 1] = static_cast<std::uint32_t>(S4);
    }
  }
  for (int v = 0; v < n + span; ++v) {
    const int lo = s->lo[static_cast<std::size_t>(v)], hi = s->hi[static_cast<std::size_t>(v)];
    if (hi < lo) continue;
    const float* x = s->vals.data() + static_cast<std::size_t>(v) * cell_stride;
    const std::size_t len = planes * static_cast<std::size_t>(hi - lo + 1);
    // Outputs o0 .. o1 take the cell with taps v - o0, v - o0 - 1, ...
    const int o0 = std::max(0, v - span), o1 = std::min(n - 1, v);
    lanes.axpy(out + static_cast<std::size_t>(o0) * out_stride + planes * static_cast<std::size_t>(lo),
               out_stride, o1 - o0 + 1, s->taps.data() + (v - o0), x, len);
  }
}

}  // namespace

void filter_levels_row(const AxisFilter& f, const LaneKernels& lanes, const double* xs, int n,
                       long long g0, long long base, int slots, float* out,
                       std::size_t out_stride, RowScratch* scratch, std::uint32_t* written) {
  const int len = n + 2 * f.radius;
  cell_values(xs, len, base, slots, scratch);
  scratch->qlo.resize(static_cast<std::size_t>(len));
  scratch->qhi.resize(static_cast<std::size_t>(len));
  if (f.cosine)
    cosine_row(f, lanes, n, g0, slots, out, out_stride, scratch, written);
  else
    taps_row(f, lanes, n, slots, out, out_stride, scratch, written);
}

void plane_values(double xs, long long first, int count, double* w, double* m, double* q,
                  double* c) {
  const double h = level_spacing;
  const double z0 = xs - static_cast<double>(first) * h;
  double e = std::exp(-0.5 * (z0 * z0));
  double ratio = std::exp(z0 * h - 0.5 * (h * h));
  const double k = std::exp(-(h * h));
  for (int i = 0; i < count; ++i) {
    const double z = xs - static_cast<double>(first + i) * h;
    w[i] = e;
    m[i] = e * z;
    q[i] = (e * z) * z;
    c[i] = ((e * z) * z) * z;
    e = e * ratio;
    ratio = ratio * k;
  }
}

}  // namespace levels
}  // namespace zavok
