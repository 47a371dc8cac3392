// The .Calls behind the impulse screen and the two-scale noise level of
// every plane of calibration's sample at once, the planes shared among the
// call's threads: one plane after another from R, each in a few small
// compiled calls, took a seventh of a grey calibration's time. Each plane
// gets the values the R code of calibrate-noise.R gives it, step by step.
#include "round-as-written.h"

#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>
#include <exception>
#include <new>
#include <vector>

#include "noise/noise.h"
#include "noise/screen.h"
#include "r/entry-points.h"
#include "smoothing/pool.h"

namespace {

int thread_count(SEXP threads) {
  const int n = Rf_asInteger(threads);
  return n == NA_INTEGER || n < 1 ? 1 : (n > 1024 ? 1024 : n);
}

// A double matrix of a list, at least 3 x 3 where `small` is false.
zavok::ScreenPlane plane_of(SEXP m, bool small) {
  SEXP dim = Rf_getAttrib(m, R_DimSymbol);
  if (TYPEOF(m) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("zavok: the sample's planes must be double matrices");
  const int nr = INTEGER(dim)[0];
  const int nc = INTEGER(dim)[1];
  if (!small && (nr < 3 || nc < 3)) Rf_error("zavok: the sample's planes must be at least 3 x 3");
  return {REAL(m), static_cast<std::size_t>(nr), static_cast<std::size_t>(nc)};
}

// Flags 0 .. n - 1 marked by the 1-based indices of idx (others ignored).
void mark(const int* idx, R_xlen_t len, std::size_t n, std::vector<unsigned char>& flags) {
  flags.assign(n, 0);
  for (R_xlen_t k = 0; k < len; ++k)
    if (idx[k] >= 1 && static_cast<std::size_t>(idx[k]) <= n) flags[static_cast<std::size_t>(idx[k]) - 1] = 1;
}

struct Real {
  const int* rows;
  R_xlen_t n_rows;
  const int* cols;
  R_xlen_t n_cols;
};

// screen_spread(): the robust spread of the distances from the pairs'
// means, in noise levels of one value; 0 where there is none.
double spread_of(zavok::ScreenPlane m, const Real& real, const int* skip) {
  std::vector<unsigned char> r, c;
  std::vector<double> e;
  mark(real.rows, real.n_rows, m.nrow, r);
  mark(real.cols, real.n_cols, m.ncol, c);
  zavok::screen_residuals(m, r.data(), c.data(), skip, skip != nullptr, e);
  const double med = zavok::screen_median(e.data(), e.size());
  if (std::isnan(med)) return 0;
  const double scaled = 1.4826 * med;
  return scaled / std::sqrt(1.5);
}

// screen_impulses() without its finish: code 2 at the impulses (else 0),
// the flat cells, and the spread.
double screen_plane(zavok::ScreenPlane m, const Real& real, double cut, double share_min, int* code,
                    int* flat) {
  const std::size_t n = m.nrow * m.ncol;
  double spread = spread_of(m, real, nullptr);
  if (spread > 0) {
    zavok::screen_unexplained(m, cut * spread, code);
  } else {
    for (std::size_t i = 0; i < n; ++i) code[i] = 0;
  }
  // Many impulses widen the spread they are measured by: found again
  // without them.
  std::size_t hits = 0;
  for (std::size_t i = 0; i < n; ++i) hits += code[i] != 0;
  if (static_cast<double>(hits) / static_cast<double>(n) > share_min) {
    spread = spread_of(m, real, code);
    if (spread > 0) zavok::screen_unexplained(m, cut * spread, code);
  }
  for (std::size_t i = 0; i < n; ++i) code[i] = 2 * code[i];
  zavok::screen_flat(m, code, cut * spread, flat);
  return spread;
}

// noise_sd() of a plane, NaN where it has too little to read.
double plane_noise(const double* v, std::size_t nrow, std::size_t ncol) {
  const zavok::NoisePlane p{v, nullptr, 1, static_cast<std::ptrdiff_t>(nrow), static_cast<int>(nrow),
                            static_cast<int>(ncol)};
  std::vector<double> r((nrow - 2) * (ncol - 2)), g(r.size());
  double* rp = r.data();
  double* gp = g.data();
  double out = 0;
  zavok::NoiseStatus status = zavok::NoiseStatus::ok;
  zavok::noise_sd_planes(&p, 1, 1, &rp, &gp, &out, &status);
  if (status == zavok::NoiseStatus::no_memory) throw std::bad_alloc();
  return status == zavok::NoiseStatus::ok ? out : std::nan("");
}

// two_scale_noise(): the noise read at two scales, the plane's and that
// of the means of its 2 x 2 blocks.
double two_scale(zavok::ScreenPlane m) {
  const double s1 = plane_noise(m.v, m.nrow, m.ncol);
  const std::size_t nr = m.nrow / 2 * 2, nc = m.ncol / 2 * 2;
  if (nr < 6 || nc < 6 || std::isnan(s1)) return s1;
  const std::size_t hr = nr / 2, hc = nc / 2;
  std::vector<double> h(hr * hc);
  for (std::size_t j = 0; j < hc; ++j) {
    for (std::size_t i = 0; i < hr; ++i) {
      const double* at = m.v + 2 * j * m.nrow + 2 * i;
      double s = at[0] + at[1];
      s = s + at[m.nrow];
      s = s + at[m.nrow + 1];
      h[j * hr + i] = s / 4;
    }
  }
  const double s2 = plane_noise(h.data(), hr, hc);
  if (std::isnan(s2)) return s1;
  const double d = s1 * s1 - s2 * s2;
  const double v = 4.0 / 3.0 * d;
  if (v < s1 * s1 / 4) return s1;
  const double root = std::sqrt(v);
  return std::sqrt(s1 * (root < s1 ? root : s1));
}

// Runs job(i) for every plane on the threads; false when memory ran out.
template <class Job>
bool for_planes(int threads, R_xlen_t n, const Job& job) {
  try {
    zavok::parallel_for(threads, n, [&](long long i) { job(static_cast<R_xlen_t>(i)); });
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

// planes: a list of double matrices; rows, cols: for each, its real rows
// and columns (1-based integers); cut: the screen's cut in noise levels;
// share_min: the share of hits above which the spread is found again
// without them. For each plane list(code, spread, flat).
SEXP zavok_screen_planes(SEXP planes, SEXP rows, SEXP cols, SEXP cut, SEXP share_min,
                         SEXP threads) {
  if (TYPEOF(planes) != VECSXP || TYPEOF(rows) != VECSXP || TYPEOF(cols) != VECSXP ||
      XLENGTH(rows) != XLENGTH(planes) || XLENGTH(cols) != XLENGTH(planes))
    Rf_error("zavok: the screen needs lists of planes and of their rows and columns");
  const R_xlen_t n = XLENGTH(planes);
  const double c = Rf_asReal(cut), share = Rf_asReal(share_min);
  const int team = thread_count(threads);
  // Everything R may fail on first (checks, allocations), while no C++
  // object owns memory: an R error here leaks nothing.
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP spread = PROTECT(Rf_allocVector(REALSXP, n));
  const char* names[] = {"code", "spread", "flat", ""};
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP m = VECTOR_ELT(planes, i);
    plane_of(m, true);
    if (TYPEOF(VECTOR_ELT(rows, i)) != INTSXP || TYPEOF(VECTOR_ELT(cols, i)) != INTSXP)
      Rf_error("zavok: the screen's real rows and columns are not integers");
    SEXP one = Rf_mkNamed(VECSXP, names);
    SET_VECTOR_ELT(out, i, one);
    SEXP dim = Rf_getAttrib(m, R_DimSymbol);
    SET_VECTOR_ELT(one, 0, Rf_allocVector(INTSXP, XLENGTH(m)));
    Rf_setAttrib(VECTOR_ELT(one, 0), R_DimSymbol, dim);
    SET_VECTOR_ELT(one, 2, Rf_allocVector(LGLSXP, XLENGTH(m)));
    Rf_setAttrib(VECTOR_ELT(one, 2), R_DimSymbol, dim);
  }
  bool ok = true;
  // The planes' tables too: no exception may reach R.
  try {
    std::vector<zavok::ScreenPlane> p(static_cast<std::size_t>(n));
    std::vector<Real> real(p.size());
    std::vector<int*> code(p.size()), flat(p.size());
    for (R_xlen_t i = 0; i < n; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      p[k] = plane_of(VECTOR_ELT(planes, i), true);
      SEXP r = VECTOR_ELT(rows, i), cl = VECTOR_ELT(cols, i);
      real[k] = {INTEGER(r), XLENGTH(r), INTEGER(cl), XLENGTH(cl)};
      code[k] = INTEGER(VECTOR_ELT(VECTOR_ELT(out, i), 0));
      flat[k] = LOGICAL(VECTOR_ELT(VECTOR_ELT(out, i), 2));
    }
    double* sp = REAL(spread);
    ok = for_planes(team, n, [&](R_xlen_t i) {
      const std::size_t k = static_cast<std::size_t>(i);
      sp[i] = screen_plane(p[k], real[k], c, share, code[k], flat[k]);
    });
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) Rf_error("zavok: out of memory for the screen of the sample");
  for (R_xlen_t i = 0; i < n; ++i)
    SET_VECTOR_ELT(VECTOR_ELT(out, i), 1, Rf_ScalarReal(REAL(spread)[i]));
  UNPROTECT(2);
  return out;
}

// unexplained() of each double matrix of a list at its own tolerance (a
// double each), the matrices shared among the threads.
SEXP zavok_unexplained_planes(SEXP planes, SEXP tols, SEXP threads) {
  if (TYPEOF(planes) != VECSXP || TYPEOF(tols) != REALSXP || XLENGTH(tols) != XLENGTH(planes))
    Rf_error("zavok: the screen needs a list of planes and a tolerance for each");
  const R_xlen_t n = XLENGTH(planes);
  const int team = thread_count(threads);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP m = VECTOR_ELT(planes, i);
    plane_of(m, true);
    SET_VECTOR_ELT(out, i, Rf_allocVector(LGLSXP, XLENGTH(m)));
    Rf_setAttrib(VECTOR_ELT(out, i), R_DimSymbol, Rf_getAttrib(m, R_DimSymbol));
  }
  bool ok = true;
  try {
    std::vector<zavok::ScreenPlane> p(static_cast<std::size_t>(n));
    std::vector<int*> hit(p.size());
    for (R_xlen_t i = 0; i < n; ++i) {
      p[static_cast<std::size_t>(i)] = plane_of(VECTOR_ELT(planes, i), true);
      hit[static_cast<std::size_t>(i)] = LOGICAL(VECTOR_ELT(out, i));
    }
    const double* tol = REAL(tols);
    ok = for_planes(team, n, [&](R_xlen_t i) {
      const std::size_t k = static_cast<std::size_t>(i);
      zavok::screen_unexplained(p[k], tol[i], hit[k]);
    });
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) Rf_error("zavok: out of memory for the screen of the sample");
  UNPROTECT(1);
  return out;
}

// The two-scale noise level of each double matrix (at least 3 x 3) of a
// list, NA where it has too little to read.
SEXP zavok_two_scale_planes(SEXP planes, SEXP threads) {
  if (TYPEOF(planes) != VECSXP) Rf_error("zavok: the noise needs a list of planes");
  const R_xlen_t n = XLENGTH(planes);
  for (R_xlen_t i = 0; i < n; ++i) plane_of(VECTOR_ELT(planes, i), false);
  const int team = thread_count(threads);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  double* o = REAL(out);
  const double na = NA_REAL;
  bool ok = true;
  try {
    std::vector<zavok::ScreenPlane> p(static_cast<std::size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) p[static_cast<std::size_t>(i)] = plane_of(VECTOR_ELT(planes, i), false);
    ok = for_planes(team, n, [&](R_xlen_t i) {
      const double s = two_scale(p[static_cast<std::size_t>(i)]);
      o[i] = std::isnan(s) ? na : s;
    });
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) Rf_error("zavok: out of memory for the noise of the sample");
  UNPROTECT(1);
  return out;
}

}  // extern "C"
