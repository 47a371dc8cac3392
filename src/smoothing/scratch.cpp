// Sizes of a call's storage; see scratch.h.
#include "round-as-written.h"

#include "smoothing/scratch.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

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

// The grey kernels' per-worker pieces: trimmed, the window, its mask and
// index array and one sorted window, with na_rm the positions and mask of
// the finite values too; untrimmed, na_rm needs the mask alone.
void plan_grey(const ScratchShape& s, bool gathered, ScratchPlan* p) {
  p->window = s.trimmed ? p->cells : 0;
  p->ints = s.trimmed ? 2 * p->cells : s.na_rm ? p->cells : 0;
  p->finite = s.trimmed && s.na_rm ? 2 * p->cells : 0;
  p->sorted = s.trimmed ? 1 : 0;
  if (gathered) {
    // Below max_gathered cells, so exact in size_t.
    const std::size_t n = static_cast<std::size_t>(p->cells);
    p->fast = static_cast<double>((kernel::scratch_doubles(n) + 7) & ~static_cast<std::size_t>(7));
  }
}

// The colour kernels' per-worker pieces: the gathered window in whole
// blocks of four cells, and trimmed, the fit's ints and each channel's
// window kept sorted.
void plan_colour(const ScratchShape& s, bool gathered, ScratchPlan* p) {
  p->cap = std::ceil(p->cells / 4) * 4;
  p->fast = gathered ? p->cap * static_cast<double>(joint::scratch_per_cell(s.channels)) : 0;
  p->ints = s.trimmed ? 3 * p->cells : 0;
  p->sorted = s.trimmed ? s.channels : 0;
}

#if defined(__linux__)
// The address space this process has mapped (what RLIMIT_AS counts), or 0
// where /proc does not say.
double address_space_in_use() noexcept {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(f, "%llu", &pages);
  std::fclose(f);
  const long size = sysconf(_SC_PAGESIZE);
  return read == 1 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : 0;
}
#else
double address_space_in_use() noexcept { return 0; }
#endif

}  // namespace

bool gathers(const ScratchShape& shape, int rr, int rc) {
  const bool small = window_cells(rr, rc) <= static_cast<double>(max_gathered);
  if (shape.joint) return shape.trimmed || (!shape.literal && small);
  return !shape.literal && small;
}

ScratchPlan scratch_plan(const ScratchShape& shape, int rr, int rc) {
  ScratchPlan p;
  p.cells = window_cells(rr, rc);
  p.threads = shape.threads;
  const double rows = shape.rows + 2.0 * rr, cols = shape.ncol + 2.0 * rc;
  p.padded_cells = rows * cols;
  p.marks = shape.alpha || shape.na_rm;
  p.hole_counts = !shape.joint && shape.na_rm ? (rows + 1) * (cols + 1) : 0;
  const bool gathered = gathers(shape, rr, rc);
  if (shape.joint)
    plan_colour(shape, gathered, &p);
  else
    plan_grey(shape, gathered, &p);
  const double padded =
      p.padded_cells * (shape.channels * sizeof(double) + (p.marks ? 1 : 0)) +
      p.hole_counts * sizeof(std::uint32_t);
  const double worker = (p.fast + p.window + 3.0 * p.sorted * p.cells) * sizeof(double) +
                        (p.ints + p.finite) * sizeof(int);
  p.bytes = padded + p.threads * worker;
  return p;
}

double scratch_bytes(const ScratchShape& shape, int rr, int rc) {
  return scratch_plan(shape, rr, rc).bytes;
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
    // What is mapped already counts against the limit: the call has the rest.
    const double used = address_space_in_use();
    const double cap = static_cast<double>(limit.rlim_cur);
    const double left = cap > used ? cap - used : 0;
    bytes = left < bytes ? left : bytes;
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

double advisable(double available) {
  const double spare = available / 32 > 32e6 ? available / 32 : 32e6;
  return available > spare ? available - spare : 0;
}

bool fits(const ScratchPlan& plan, const ScratchShape& shape, const Geometry& geo,
          double available, Outcome* out) {
  const double need = plan.bytes;
  out->bytes = need;
  // Below half of what size_t counts, every count and product of the
  // storage is one too.
  const double countable = static_cast<double>(static_cast<std::size_t>(-1) / 2);
  if (countable < available) available = countable;
  if (need <= available) return true;
  out->status = Status::too_large;
  out->available = available;
  out->radius = geo.radius_rows;
  out->radius_cols = geo.radius_cols;
  const int widest = geo.radius_rows > geo.radius_cols ? geo.radius_rows : geo.radius_cols;
  out->largest = largest_radius(shape, widest, advisable(available));
  return false;
}

}  // namespace zavok
