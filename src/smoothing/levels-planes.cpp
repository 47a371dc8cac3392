// The spatial filters of the level planes and the planes' values; see
// levels-planes.h.
#include "round-as-written.h"

#include "smoothing/levels-planes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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
      const double* x = in + o;
      double s = 0;
      for (int m = 0; m <= span; ++m) s = s + f.taps[static_cast<std::size_t>(m)] * x[m];
      out[o] = s;
    }
    return;
  }
  const std::size_t len = static_cast<std::size_t>(n) + static_cast<std::size_t>(span);
  scratch->c.resize(len);
  scratch->s.resize(len);
  double* tc = scratch->c.data();
  double* ts = scratch->s.data();
  for (int o = 0; o < n; ++o) out[o] = 0;
  const double inv = 1 / f.scale;
  for (int k = 0; k < f.terms; ++k) {
    for (std::size_t j = 0; j < len; ++j) {
      const std::size_t p = f.phase(k, g0 + static_cast<long long>(j));
      const double v = in[j] * f.scale;
      tc[j] = round_int(v * f.cos_table[p]);
      ts[j] = round_int(v * f.sin_table[p]);
    }
    double c = 0, s = 0;
    for (int m = 0; m <= span; ++m) {
      c = c + tc[m];
      s = s + ts[m];
    }
    const double a = f.coef[static_cast<std::size_t>(k)] * inv;
    for (int o = 0;; ++o) {
      const std::size_t p = f.phase(k, g0 + o + r);
      out[o] = out[o] + a * (f.cos_table[p] * c + f.sin_table[p] * s);
      if (o + 1 == n) break;
      c = (c + tc[o + span + 1]) - tc[o];
      s = (s + ts[o + span + 1]) - ts[o];
    }
  }
}

void filter_columns(const AxisFilter& f, const float* in, const unsigned char* used, int rows_in,
                    int cols, long long g0, float* out, PassScratch* scratch) {
  const int r = f.radius, span = 2 * r, n = rows_in - span;
  const std::size_t w = static_cast<std::size_t>(cols);
  if (!f.cosine) {
    std::vector<double>& acc = scratch->c;
    acc.resize(w);
    for (int o = 0; o < n; ++o) {
      for (std::size_t c = 0; c < w; ++c) acc[c] = 0;
      for (int m = 0; m <= span; ++m) {
        if (used && !used[o + m]) continue;
        const float* row = in + static_cast<std::size_t>(o + m) * w;
        const double t = f.taps[static_cast<std::size_t>(m)];
        for (std::size_t c = 0; c < w; ++c) acc[c] = acc[c] + t * row[c];
      }
      float* dst = out + static_cast<std::size_t>(o) * w;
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
  auto add_row = [&](int i, double sign) {
    if (used && !used[i]) return;
    const float* row = in + static_cast<std::size_t>(i) * w;
    for (std::size_t k = 0; k < terms; ++k) {
      const std::size_t p = f.phase(static_cast<int>(k), g0 + i);
      const double cs = f.cos_table[p] * f.scale, sn = f.sin_table[p] * f.scale;
      double* C = sums.data() + 2 * k * w;
      double* S = C + w;
      for (std::size_t c = 0; c < w; ++c) {
        const double v = row[c];
        C[c] = C[c] + sign * round_int(v * cs);
        S[c] = S[c] + sign * round_int(v * sn);
      }
    }
  };
  for (int m = 0; m < span; ++m) add_row(m, 1);
  for (int o = 0; o < n; ++o) {
    add_row(o + span, 1);
    for (std::size_t c = 0; c < w; ++c) acc[c] = 0;
    for (std::size_t k = 0; k < terms; ++k) {
      const std::size_t p = f.phase(static_cast<int>(k), g0 + o + r);
      const double a = f.coef[k] * inv;
      const double cs = f.cos_table[p], sn = f.sin_table[p];
      const double* C = sums.data() + 2 * k * w;
      const double* S = C + w;
      for (std::size_t c = 0; c < w; ++c) acc[c] = acc[c] + a * (cs * C[c] + sn * S[c]);
    }
    float* dst = out + static_cast<std::size_t>(o) * w;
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
