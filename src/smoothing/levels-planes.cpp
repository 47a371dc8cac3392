// The spatial filters of the level planes and the planes' values; see
// levels-planes.h.
#include "round-as-written.h"

#include "smoothing/levels-planes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zavok {
namespace levels {

namespace {

// v rounded to the nearest integer, for |v| < 2^51: adding and taking away
// 1.5 * 2^52 leaves no fraction bits. Both additions round as written.
inline double round_int(double v) {
  const double big = 6755399441055744.0;
  return (v + big) - big;
}

// Four lanes as two pairs, which GCC and Clang keep in vector registers of
// the base instruction set: each lane's operations are the scalar ones, so
// the lanes give the bits one at a time would.
typedef double d2 __attribute__((vector_size(16)));
typedef float f2 __attribute__((vector_size(8)));

struct d4 {
  d2 lo, hi;
};
inline d4 operator+(d4 a, d4 b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline d4 operator-(d4 a, d4 b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline d4 operator*(double a, d4 b) { return {a * b.lo, a * b.hi}; }
inline d4 operator*(d4 b, double a) { return {b.lo * a, b.hi * a}; }

inline d4 load4(const double* p) {
  d4 v;
  std::memcpy(&v.lo, p, sizeof v.lo);
  std::memcpy(&v.hi, p + 2, sizeof v.hi);
  return v;
}
inline d4 loadf4(const float* p) {
  f2 a, b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + 2, sizeof b);
  return {__builtin_convertvector(a, d2), __builtin_convertvector(b, d2)};
}
inline void store4(double* p, d4 v) {
  std::memcpy(p, &v.lo, sizeof v.lo);
  std::memcpy(p + 2, &v.hi, sizeof v.hi);
}
inline d4 zero4() { return {d2{0, 0}, d2{0, 0}}; }
inline d4 round4(d4 v) {
  const double b = 6755399441055744.0;
  const d2 big = {b, b};
  return {(v.lo + big) - big, (v.hi + big) - big};
}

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
    // A term costs about four operations on each of the two passes' inputs
    // and outputs; the taps one each.
    if (4 * terms + 2 >= 2 * r + 1) return false;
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
  // A window sum of 2 r + 1 terms, each at most input_bound * scale, below
  // 2^52; so is every partial sum of the running sums (one term more).
  f.scale = 4503599627370496.0 / ((2.0 * r + 2.0) * input_bound);
  return f;
}

void tabulate(AxisFilter* f, long long first, std::size_t count) {
  f->origin = first;
  f->count = count;
  if (!f->cosine) return;
  const std::size_t terms = static_cast<std::size_t>(f->terms);
  f->pos_cos.resize(terms * count);
  f->pos_sin.resize(terms * count);
  for (std::size_t k = 0; k < terms; ++k)
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t p = f->phase(static_cast<int>(k), first + static_cast<long long>(j));
      f->pos_cos[k * count + j] = f->cos_table[p];
      f->pos_sin[k * count + j] = f->sin_table[p];
    }
}

double output_bound(const AxisFilter& f) {
  double s = 0;
  if (!f.cosine) {
    for (double t : f.taps) s += std::fabs(t);
    return s * 1.0001;
  }
  // |cos C + sin S| <= |C| + |S| <= 2 sum |in|.
  for (double a : f.coef) s += std::fabs(a);
  return 2 * s * (2.0 * f.radius + 1) * 1.0001 + 1;
}

void filter_row(const AxisFilter& f, const double* in, int n, long long g0, double* out,
                PassScratch* scratch) {
  const int r = f.radius, span = 2 * r;
  if (!f.cosine) {
    for (int o = 0; o < n; ++o) {
      const double* x = in + 4 * static_cast<std::size_t>(o);
      d4 acc = zero4();
      for (int m = 0; m <= span; ++m) acc = acc + f.taps[static_cast<std::size_t>(m)] * load4(x + 4 * m);
      store4(out + 4 * static_cast<std::size_t>(o), acc);
    }
    return;
  }
  const std::size_t len = static_cast<std::size_t>(n) + static_cast<std::size_t>(span);
  scratch->c.resize(4 * len);
  scratch->s.resize(4 * len);
  double* tc = scratch->c.data();
  double* ts = scratch->s.data();
  for (std::size_t o = 0; o < 4 * static_cast<std::size_t>(n); ++o) out[o] = 0;
  const double inv = 1 / f.scale, scale = f.scale;
  const std::size_t at = static_cast<std::size_t>(g0 - f.origin);
  for (int k = 0; k < f.terms; ++k) {
    const double* pc = f.pos_cos.data() + static_cast<std::size_t>(k) * f.count + at;
    const double* ps = f.pos_sin.data() + static_cast<std::size_t>(k) * f.count + at;
    for (std::size_t j = 0; j < len; ++j) {
      const d4 v = load4(in + 4 * j) * scale;
      store4(tc + 4 * j, round4(v * pc[j]));
      store4(ts + 4 * j, round4(v * ps[j]));
    }
    d4 c = zero4(), s = zero4();
    for (int m = 0; m <= span; ++m) {
      c = c + load4(tc + 4 * m);
      s = s + load4(ts + 4 * m);
    }
    const double a = f.coef[static_cast<std::size_t>(k)] * inv;
    const double* oc = pc + r;
    const double* os = ps + r;
    for (int o = 0;; ++o) {
      double* dst = out + 4 * static_cast<std::size_t>(o);
      store4(dst, load4(dst) + a * (oc[o] * c + os[o] * s));
      if (o + 1 == n) break;
      c = (c + load4(tc + 4 * (o + span + 1))) - load4(tc + 4 * o);
      s = (s + load4(ts + 4 * (o + span + 1))) - load4(ts + 4 * o);
    }
  }
}

namespace {

// acc[c] += t * row[c] over c < w, four at a time, then one at a time with
// the same operations.
inline void add_scaled(double* acc, const float* row, double t, std::size_t w) {
  std::size_t c = 0;
  for (; c + 4 <= w; c += 4) store4(acc + c, load4(acc + c) + t * loadf4(row + c));
  for (; c < w; ++c) acc[c] = acc[c] + t * static_cast<double>(row[c]);
}

// C[c] += sign * round(row[c] * cs), S[c] likewise with sn.
inline void add_terms(double* C, double* S, const float* row, double cs, double sn, double sign,
                      std::size_t w) {
  std::size_t c = 0;
  for (; c + 4 <= w; c += 4) {
    const d4 v = loadf4(row + c);
    store4(C + c, load4(C + c) + sign * round4(v * cs));
    store4(S + c, load4(S + c) + sign * round4(v * sn));
  }
  for (; c < w; ++c) {
    const double v = row[c];
    C[c] = C[c] + sign * round_int(v * cs);
    S[c] = S[c] + sign * round_int(v * sn);
  }
}

// acc[c] += a * (cs * C[c] + sn * S[c]).
inline void add_output(double* acc, const double* C, const double* S, double a, double cs,
                       double sn, std::size_t w) {
  std::size_t c = 0;
  for (; c + 4 <= w; c += 4)
    store4(acc + c, load4(acc + c) + a * (cs * load4(C + c) + sn * load4(S + c)));
  for (; c < w; ++c) acc[c] = acc[c] + a * (cs * C[c] + sn * S[c]);
}

}  // namespace

void filter_columns(const AxisFilter& f, const float* in, const unsigned char* used, int rows_in,
                    int cols, std::size_t stride, long long g0, float* out,
                    PassScratch* scratch) {
  const int r = f.radius, span = 2 * r, n = rows_in - span;
  const std::size_t w = static_cast<std::size_t>(cols);
  if (!f.cosine) {
    std::vector<double>& acc = scratch->c;
    acc.resize(w);
    for (int o = 0; o < n; ++o) {
      for (std::size_t c = 0; c < w; ++c) acc[c] = 0;
      for (int m = 0; m <= span; ++m) {
        if (used && !used[o + m]) continue;
        add_scaled(acc.data(), in + static_cast<std::size_t>(o + m) * stride,
                   f.taps[static_cast<std::size_t>(m)], w);
      }
      float* dst = out + static_cast<std::size_t>(o) * stride;
      for (std::size_t c = 0; c < w; ++c) dst[c] = static_cast<float>(acc[c]);
    }
    return;
  }
  const std::size_t terms = static_cast<std::size_t>(f.terms);
  // Per term, the running cosine and sine sums of every column, then the
  // output row's accumulator.
  std::vector<double>& sums = scratch->c;
  std::vector<double>& acc = scratch->s;
  sums.assign(2 * terms * w, 0);
  acc.resize(w);
  const double inv = 1 / f.scale;
  const std::size_t at = static_cast<std::size_t>(g0 - f.origin);
  auto add_row = [&](int i, double sign) {
    if (used && !used[i]) return;
    const float* row = in + static_cast<std::size_t>(i) * stride;
    for (std::size_t k = 0; k < terms; ++k) {
      const std::size_t p = k * f.count + at + static_cast<std::size_t>(i);
      double* C = sums.data() + 2 * k * w;
      add_terms(C, C + w, row, f.pos_cos[p] * f.scale, f.pos_sin[p] * f.scale, sign, w);
    }
  };
  for (int m = 0; m < span; ++m) add_row(m, 1);
  for (int o = 0; o < n; ++o) {
    add_row(o + span, 1);
    for (std::size_t c = 0; c < w; ++c) acc[c] = 0;
    for (std::size_t k = 0; k < terms; ++k) {
      const std::size_t p = k * f.count + at + static_cast<std::size_t>(o + r);
      const double* C = sums.data() + 2 * k * w;
      add_output(acc.data(), C, C + w, f.coef[k] * inv, f.pos_cos[p], f.pos_sin[p], w);
    }
    float* dst = out + static_cast<std::size_t>(o) * stride;
    for (std::size_t c = 0; c < w; ++c) dst[c] = static_cast<float>(acc[c]);
    add_row(o, -1);
  }
}

void plane_values(double xs, long long first, int count, double* w, double* m, double* q) {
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
    e = e * ratio;
    ratio = ratio * k;
  }
}

}  // namespace levels
}  // namespace zavok
