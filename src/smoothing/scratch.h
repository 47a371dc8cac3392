// The working memory of a call, worked out before any of it is had: the
// padded picture and every thread's scratch, one plan that the driver lays
// its storage out by and whose total an error message quotes.
#ifndef ZAVOK_SMOOTHING_SCRATCH_H
#define ZAVOK_SMOOTHING_SCRATCH_H

#include <cstddef>

#include "smoothing/api.h"
#include "smoothing/geometry.h"

namespace zavok {

// Windows of more cells than this (side 512) are searched by the literal
// search, which needs no per-thread copy of the window: the fast paths'
// scratch would be some 13 MB per thread there, where the work per pixel
// dwarfs what the fast paths save. The trimmed colour search gathers its
// windows whatever their size, as its fit needs the values side by side.
constexpr std::size_t max_gathered = std::size_t(1) << 18;

// What the storage of a call depends on besides its window.
struct ScratchShape {
  int rows = 0;        // output rows (a strip's height)
  int ncol = 0;
  int channels = 1;    // values per padded cell
  bool joint = false;  // the colour search's storage (any channel count)
  bool trimmed = false;
  bool na_rm = false;
  bool alpha = false;
  bool literal = false;  // the literal search was asked for
  int threads = 1;
};

// Whether a call of this shape copies its windows into per-thread scratch
// for a window of radii rr (rows) and rc (columns), both >= 0.
bool gathers(const ScratchShape& shape, int rr, int rc);

// The storage of a call of this shape for a window of radii rr and rc, piece
// by piece as the driver lays it out. The counts are doubles, so that none
// overflows; once bytes is known to fit (fits()), every one of them is a
// count that size_t holds, and so is every product of the layout.
struct ScratchPlan {
  double cells = 0;  // of one window
  // The padded picture: its cells (channels values each), whether each has
  // a takes-part mark, and (grey na_rm) the counts of left-out cells over
  // every rectangle.
  double padded_cells = 0;
  bool marks = false;
  double hole_counts = 0;
  // Each worker's: doubles of the gathered window or the fast searches'
  // scratch (and the colour window's block of cells, rounded up to four);
  // the grey trimmed window's doubles, its ints (mask, index array), and
  // with na_rm the finite values' positions and mask; the colour trimmed
  // fit's ints (mask, index array, kept marks); and how many windows it
  // keeps sorted, three values a cell each.
  double fast = 0;
  double cap = 0;
  double window = 0;
  double ints = 0;
  double finite = 0;
  int sorted = 0;
  int threads = 1;
  double bytes = 0;  // all of it; beyond what size_t counts, no allocation succeeds
};

ScratchPlan scratch_plan(const ScratchShape& shape, int rr, int rc);

// scratch_plan(shape, rr, rc).bytes.
double scratch_bytes(const ScratchShape& shape, int rr, int rc);

// Bytes this process may still have: physical memory, or what the
// address-space limit (RLIMIT_AS) that ulimit -v sets leaves beside the
// address space already in use, whichever is smaller. Infinity where neither
// is known.
double memory_available() noexcept;

// The largest radius below radius whose call with a square window of it
// fits in available bytes, or -1 when not even radius 0 does.
int largest_radius(const ScratchShape& shape, int radius, double available);

// What the largest radius an error advises may take of available bytes:
// all but a spare for what the process maps before the advice is taken (an
// R session maps some megabytes between two calls), 1/32 of them and at
// least 32 MB.
double advisable(double available);

// Whether a call may allocate what plan (made for shape and the window of
// geo, not empty) lays out, given available bytes (memory_available(), or
// what a test says): true, with out->bytes set to what it needs (for the
// error should an allocation fail all the same); false with out->status
// too_large (and what its message needs: the largest radius within
// advisable(available)) when it needs more than available
// or than half of what size_t counts, below which every count and product of
// its storage is one too.
bool fits(const ScratchPlan& plan, const ScratchShape& shape, const Geometry& geo,
          double available, Outcome* out);

}  // namespace zavok

#endif
