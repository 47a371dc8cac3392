// Sizes of a call's storage; see scratch.h.
#include "round-as-written.h"

#include "smoothing/scratch.h"

#include <cmath>
#include <cstdint>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "smoothing/joint-sums.h"
#include "smoothing/tables.h"

namespace zavok {

namespace {

// Window cells for these radii; each below 2^30 in every caller (its side
// is an int), so the product is exact in a double.
double window_cells(int rr, int rc) { return (2.0 * rr + 1) * (2.0 * rc + 1); }

double padded_bytes(const ScratchShape& s, int rr, int rc) {
  const double rows = s.rows + 2.0 * rr, cols = s.ncol + 2.0 * rc;
  const double cells = rows * cols;
  // The channels of every cell, and its takes-part mark where alpha or
  // na_rm can leave a cell out.
  const double padded = cells * (s.channels * sizeof(double) + (s.alpha || s.na_rm ? 1 : 0));
  if (s.joint) return padded;
  // Grey na_rm: the counts of left-out cells over every rectangle too.
  const double holes = s.na_rm ? (rows + 1) * (cols + 1) * sizeof(std::uint32_t) : 0;
  return padded + holes;
}

double thread_bytes(const ScratchShape& s, int rr, int rc) {
  const double cells = window_cells(rr, rc);
  const bool gathered = gathers(s, rr, rc);
  if (s.joint) {
    // The gathered window in whole blocks of four cells, and the trimmed
    // fit's mask, index array and kept marks, and each channel's window kept
    // sorted (three copies of its values).
    const double cap = std::ceil(cells / 4) * 4;
    const double doubles = (gathered ? cap * joint::scratch_per_cell(s.channels) : 0) +
                           (s.trimmed ? 3.0 * s.channels * cells : 0);
    return doubles * sizeof(double) + (s.trimmed ? 3 * cells * sizeof(int) : 0);
  }
  // Trimmed: the window, mask and index array, and the sorted window's
  // three copies of the values; with na_rm the positions and mask of the
  // finite values too. Untrimmed, na_rm needs the mask alone.
  double bytes = 0;
  if (s.trimmed)
    bytes = cells * (4 * sizeof(double) + (s.na_rm ? 4 : 2) * sizeof(int));
  else if (s.na_rm)
    bytes = cells * sizeof(int);
  if (gathered) {
    // Below max_gathered cells, so exact in size_t.
    const std::size_t n = static_cast<std::size_t>(cells);
    bytes += static_cast<double>((kernel::scratch_doubles(n) + 7) & ~static_cast<std::size_t>(7)) *
             sizeof(double);
  }
  return bytes;
}

}  // namespace

bool gathers(const ScratchShape& shape, int rr, int rc) {
  const bool small = window_cells(rr, rc) <= static_cast<double>(max_gathered);
  if (shape.joint) return shape.trimmed || (!shape.literal && small);
  return !shape.literal && small;
}

double scratch_bytes(const ScratchShape& shape, int rr, int rc) {
  return padded_bytes(shape, rr, rc) + shape.threads * thread_bytes(shape, rr, rc);
}

double memory_available() noexcept {
  double bytes = HUGE_VAL;
#if defined(__unix__) || defined(__APPLE__)
#ifdef _SC_PHYS_PAGES
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && size > 0) bytes = static_cast<double>(pages) * static_cast<double>(size);
#endif
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const double cap = static_cast<double>(limit.rlim_cur);
    bytes = cap < bytes ? cap : bytes;
  }
#endif
  return bytes;
}

int largest_radius(const ScratchShape& shape, int radius, double available) {
  // The bytes grow with the radius except where the windows grow too large
  // to gather and the per-thread copies go: search the two runs apart,
  // the wider radii first.
  int split = 0;  // the first radius that does not gather
  while (split < radius && gathers(shape, split, split)) ++split;
  const auto fits = [&](int r) { return scratch_bytes(shape, r, r) <= available; };
  const auto search = [&](int lo, int hi) {  // largest fitting r in [lo, hi), or -1
    if (lo >= hi || !fits(lo)) return -1;
    while (hi - lo > 1) {
      const int mid = lo + (hi - lo) / 2;
      if (fits(mid)) lo = mid; else hi = mid;
    }
    return lo;
  };
  const int wide = search(split, radius);
  return wide >= 0 ? wide : search(0, split < radius ? split : radius);
}

bool fits(const ScratchShape& shape, const Geometry& geo, Outcome* out) {
  const double need = scratch_bytes(shape, geo.radius_rows, geo.radius_cols);
  out->bytes = need;
  // Below half of what size_t counts, every count and product of the
  // storage is one too.
  const double countable = static_cast<double>(static_cast<std::size_t>(-1) / 2);
  const double memory = memory_available();
  const double available = memory < countable ? memory : countable;
  if (need <= available) return true;
  out->status = Status::too_large;
  out->available = available;
  out->radius = geo.radius_rows;
  out->radius_cols = geo.radius_cols;
  const int widest = geo.radius_rows > geo.radius_cols ? geo.radius_rows : geo.radius_cols;
  out->largest = largest_radius(shape, widest, available);
  return false;
}

}  // namespace zavok
