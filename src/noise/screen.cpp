// The impulse screen. Each neighbour is read with its index clamped to the
// plane, which is what repeating the border values means; the rules are
// evaluated per cell in the order and with the operations of their
// definition, so that every comparison sees the same doubles.
#include "round-as-written.h"

#include "noise/screen.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zavok {

namespace {

// Finds cells that stand out from their neighbours along four directions, and supplies the
// measures around that test: residuals, medians, local flatness, mask growth and the share of
// exact ties. Planes are column-major and are only read; results go to the caller's buffers, and
// no state is kept between calls. Each direction is listed once, its opposite being reached by
// negating both steps.
constexpr int directions[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};

// Index i + d clamped to 0 .. n - 1 (n > 0), without signed overflow.
std::size_t clamp_step(std::size_t i, int d, std::size_t n) {
  if (d < 0) {
    const std::size_t back = static_cast<std::size_t>(-d);
    return i >= back ? i - back : 0;
  }
  const std::size_t ahead = static_cast<std::size_t>(d);
  // Comparing the room left, n - 1 - i, avoids adding first: with n = 5, i = 3 and d = 2 the room
  // is 1, so the result is 4.
  return n - 1 - i >= ahead ? i + ahead : n - 1;
}

double at(ScreenPlane m, std::size_t i, std::size_t j, int di, int dj) {
  return m.v[clamp_step(j, dj, m.ncol) * m.nrow + clamp_step(i, di, m.nrow)];
}

bool like(double v, double x, double tol) { return std::isfinite(v) && std::fabs(v - x) <= tol; }

// A cell is flagged when no direction explains it and its unlike neighbours all lie on one side of
// it. With tol at least 0, border cells are never flagged: across the border the clamped
// neighbours at one and two steps are the cell itself, which counts as a run of like values.
bool unexplained_at(ScreenPlane m, std::size_t i, std::size_t j, double tol) {
  const double x = m.v[j * m.nrow + i];
  if (!std::isfinite(x)) return false;
  bool above = true;
  bool below = true;
  bool open = true;
  for (const auto& d : directions) {
    const double a = at(m, i, j, d[0], d[1]);
    const double b = at(m, i, j, -d[0], -d[1]);
    if (std::isfinite(a) && std::isfinite(b)) {
      const bool ta = like(a, x, tol);
      const bool tb = like(b, x, tol);
      const bool inside = x >= std::min(a, b) - tol && x <= std::max(a, b) + tol;
      // A ramp 0, 10, 20 explains its middle, as both sides differ and enclose it. At an edge 10,
      // 10, 0 only one side is alike, so the next cell beyond that side must be alike too.
      const bool explained = (inside && ta == tb) || (ta && tb) ||
                             (ta && like(at(m, i, j, 2 * d[0], 2 * d[1]), x, tol)) ||
                             (tb && like(at(m, i, j, -2 * d[0], -2 * d[1]), x, tol));
      if (explained) open = false;
    } else {
      // One missing neighbour is enough to keep the cell unflagged.
      open = false;
    }
    for (const double v : {a, b}) {
      const bool other = std::isfinite(v) && !like(v, x, tol);
      if (other && v > x) above = false;
      if (other && v < x) below = false;
    }
  }
  return open && (above || below);
}

// True if the cell or one of its eight neighbours is nonzero in mask.
bool masked(const int* mask, std::size_t nrow, std::size_t ncol, std::size_t i, std::size_t j) {
  for (int di = -1; di <= 1; ++di)
    for (int dj = -1; dj <= 1; ++dj)
      if (mask[clamp_step(j, dj, ncol) * nrow + clamp_step(i, di, nrow)] != 0) return true;
  return false;
}

// R's mean() of two doubles: an extended sum, then one correction pass.
double mean_of_two(double a, double b) {
  long double s = static_cast<long double>(a) + static_cast<long double>(b);
  if (std::isfinite(static_cast<double>(s))) {
    s /= 2;
  } else {
    // The sum may exceed the range of a double although the mean does not, so each value is halved
    // before adding.
    s = static_cast<long double>(a) / 2 + static_cast<long double>(b) / 2;
  }
  if (std::isfinite(static_cast<double>(s))) {
    long double t = 0;
    t += static_cast<long double>(a) - s;
    t += static_cast<long double>(b) - s;
    s += t / 2;
  }
  return static_cast<double>(s);
}

}  // namespace

void screen_unexplained(ScreenPlane m, double tol, int* out) {
  for (std::size_t j = 0; j < m.ncol; ++j)
    for (std::size_t i = 0; i < m.nrow; ++i) out[j * m.nrow + i] = unexplained_at(m, i, j, tol) ? 1 : 0;
}

// Refills e with the absolute differences between a cell and the mean of its two opposite
// neighbours, up to four per cell: 7 between 4 and 6 gives 2. A null skip leaves nothing out; with
// grow, the neighbours of skipped cells are left out as well.
void screen_residuals(ScreenPlane m, const unsigned char* rows, const unsigned char* cols,
                      const int* skip, bool grow, std::vector<double>& e) {
  e.clear();
  for (const auto& d : directions) {
    for (std::size_t j = 0; j < m.ncol; ++j) {
      if (!cols[j]) continue;
      for (std::size_t i = 0; i < m.nrow; ++i) {
        if (!rows[i]) continue;
        if (skip && (grow ? masked(skip, m.nrow, m.ncol, i, j) : skip[j * m.nrow + i] != 0)) continue;
        const double pair = at(m, i, j, d[0], d[1]) + at(m, i, j, -d[0], -d[1]);
        const double r = m.v[j * m.nrow + i] - pair / 2;
        // Exact zeros are dropped along with non-finite results, so a median of e describes only
        // the nonzero residuals.
        if (std::isfinite(r) && r != 0) e.push_back(std::fabs(r));
      }
    }
  }
}

// Reorders v, which must hold no NaN because the selection relies on ordering. An empty v gives
// NaN.
double screen_median(double* v, std::size_t n) {
  if (n == 0) return std::nan("");
  const std::size_t half = (n + 1) / 2 - 1;
  std::nth_element(v, v + half, v + n);
  const double lo = v[half];
  if (n % 2 == 1) return lo;
  // Everything after half is at least lo, so its minimum is the upper middle value: 4, 1, 3, 2
  // gives lo = 2, then 3, and 2.5.
  return mean_of_two(lo, *std::min_element(v + half + 1, v + n));
}

void screen_flat(ScreenPlane m, const int* code, double tol, int* out) {
  for (std::size_t j = 0; j < m.ncol; ++j) {
    for (std::size_t i = 0; i < m.nrow; ++i) {
      bool any = false;
      double hi = 0;
      double lo = 0;
      for (int di = -1; di <= 1; ++di) {
        for (int dj = -1; dj <= 1; ++dj) {
          if (di == 0 && dj == 0) continue;
          const std::size_t k = clamp_step(j, dj, m.ncol) * m.nrow + clamp_step(i, di, m.nrow);
          const double v = m.v[k];
          // Cells with a positive code are left out of the range; zero and negative codes take
          // part, unlike in screen_reference, which accepts only zero.
          if (code[k] > 0 || !std::isfinite(v)) continue;
          hi = any ? std::max(hi, v) : v;
          lo = any ? std::min(lo, v) : v;
          any = true;
        }
      }
      // The centre must be finite, but its size does not matter: inside the plane, a 90 among
      // neighbours from 3 to 5 is still flat at tol = 2.
      out[j * m.nrow + i] = std::isfinite(m.v[j * m.nrow + i]) && any && hi - lo <= tol ? 1 : 0;
    }
  }
}

// out must not be mask itself, since later cells still read the original values around them.
void screen_grow(const int* mask, std::size_t nrow, std::size_t ncol, int* out) {
  for (std::size_t j = 0; j < ncol; ++j)
    for (std::size_t i = 0; i < nrow; ++i) out[j * nrow + i] = masked(mask, nrow, ncol, i, j) ? 1 : 0;
}

double screen_reference(ScreenPlane m, const int* code, std::size_t at, int* count) {
  // at is a 0-based column-major index: with 10 rows, 23 is row 3, column 2.
  const std::size_t i = at % m.nrow;
  const std::size_t j = at / m.nrow;
  double v[8];
  std::size_t n = 0;
  for (int di = -1; di <= 1; ++di) {
    for (int dj = -1; dj <= 1; ++dj) {
      if (di == 0 && dj == 0) continue;
      const std::size_t k = clamp_step(j, dj, m.ncol) * m.nrow + clamp_step(i, di, m.nrow);
      // At the border a clamped cell can be read several times, and each reading adds to both the
      // median and count.
      if (code[k] == 0 && std::isfinite(m.v[k])) v[n++] = m.v[k];
    }
  }
  *count = static_cast<int>(n);
  return screen_median(v, n);
}

double screen_exact_share(ScreenPlane m) {
  std::size_t finite = 0;
  std::size_t all_on = 0;
  std::size_t inner = 0;
  std::size_t inner_on = 0;
  for (std::size_t j = 0; j < m.ncol; ++j) {
    for (std::size_t i = 0; i < m.nrow; ++i) {
      const double x = m.v[j * m.nrow + i];
      if (!std::isfinite(x)) continue;
      ++finite;
      bool on = false;
      for (const auto& d : directions)
        on = on || (at(m, i, j, d[0], d[1]) == x && at(m, i, j, -d[0], -d[1]) == x);
      const bool off_border = i > 0 && i + 1 < m.nrow && j > 0 && j + 1 < m.ncol;
      all_on += on;
      inner += off_border;
      inner_on += on && off_border;
    }
  }
  if (finite == 0) return 1;
  if (m.nrow < 3 || m.ncol < 3) return 0;
  // R's mean() of logical flags: an extended sum over their number.
  const std::size_t n = inner > 0 ? inner : finite;
  // Border cells count only if no inner cell is finite, because clamping makes a border cell its
  // own neighbour and a tie easier.
  const std::size_t k = inner > 0 ? inner_on : all_on;
  return static_cast<double>(static_cast<long double>(k) / static_cast<long double>(n));
}

}  // namespace zavok
