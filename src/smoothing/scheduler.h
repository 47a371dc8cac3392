// Spreads the pixels of a call over threads, row by row, with the row hook
// called on the calling thread before any pixel of its row is taken.
#ifndef ZAVOK_SMOOTHING_SCHEDULER_H
#define ZAVOK_SMOOTHING_SCHEDULER_H

#include "smoothing/smooth.h"

namespace zavok {

// Pixels one worker takes at a time: a span never crosses a row, and starts
// at a column divisible by it. Long runs of one row let a worker reuse the
// window rows its previous pixel brought into its caches.
constexpr int chunk = 256;

// The threads a call runs on: the request within 1 .. 256 and the pixel
// count, and 1 without OpenMP.
int thread_count(int requested, int nrow, int ncol);

// Work on pixels k0 .. k1 - 1 of row j (0-based), by worker 0 .. threads - 1.
using SpanFn = void (*)(void* work, int worker, int j, int k0, int k1);

// Runs span over every pixel of an nrow x ncol image on threads threads
// (thread_count()), rows released to the workers one by one after the hook.
// Returns false when the hook stopped the call: the rows released by then
// are finished, the others untouched.
bool run_rows(int nrow, int ncol, int threads, RowHook hook, void* context, SpanFn span,
              void* work);

}  // namespace zavok

#endif
