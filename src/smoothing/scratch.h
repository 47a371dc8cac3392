// The working memory of a call, worked out before any of it is had: the
// padded picture and every thread's scratch, one pure function that the
// drivers size their storage by and that an error message quotes.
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

// Bytes a call of this shape needs for a window of radii rr and rc (>= 0):
// the padded picture (its takes-part marks included) and every thread's
// scratch. A double, so that it never overflows; a count beyond what size_t
// holds means no allocation can succeed.
double scratch_bytes(const ScratchShape& shape, int rr, int rc);

// Bytes this process may have at most: physical memory, or the address-space
// limit (RLIMIT_AS) where one is set and smaller. Infinity where neither is
// known.
double memory_available() noexcept;

// The largest radius below radius whose call with a square window of it
// fits in available bytes, or -1 when not even radius 0 does.
int largest_radius(const ScratchShape& shape, int radius, double available);

// Whether a call of this shape and window (not empty) may allocate: true, with
// out->bytes set to what it needs (for the error should an allocation fail
// all the same); false with out->status too_large (and what its message
// needs) when it needs more than memory_available() or than half of what
// size_t counts, below which every count and product of its storage is one.
bool fits(const ScratchShape& shape, const Geometry& geo, Outcome* out);

}  // namespace zavok

#endif
