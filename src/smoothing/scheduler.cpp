// Rows and chunks over threads: the calling thread releases rows after the
// hook, and every thread takes chunks of released rows as it comes free.
#include "smoothing/scheduler.h"

#include <algorithm>
#include <atomic>
#include <thread>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace zavok {

namespace {

// Most threads a call spreads its pixels over; beyond this only overhead grows.
constexpr int max_threads = 256;

}  // namespace

int thread_count(int requested, int nrow, int ncol) {
  int n = requested < 1 ? 1 : requested;
  if (n > max_threads) n = max_threads;
  const double pixels = static_cast<double>(nrow) * ncol;
  if (n > pixels) n = pixels < 1 ? 1 : static_cast<int>(pixels);
#ifndef _OPENMP
  n = 1;
#endif
  return n;
}

// The calling thread keeps a margin of released rows ahead of the workers
// and takes chunks itself in between; no barrier but the one at the end, so
// a worker the system holds up delays only its own chunk.
bool run_rows(int nrow, int ncol, int threads, RowHook hook, void* context, SpanFn span,
              void* work) {
  const bool pixels = nrow >= 1 && ncol >= 1;
  if (threads <= 1 || !pixels) {
    for (int j = 0; j < nrow; ++j) {
      if (hook && !hook(context, j + 1, nrow)) return false;
      if (pixels) span(work, 0, j, 0, ncol);
    }
    return true;
  }
  // Pixel index p = row * stride + column, with every row rounded up to
  // whole chunks; the columns past ncol are skipped.
  const long long stride = (static_cast<long long>(ncol) + chunk - 1) / chunk * chunk;
  const long long total = static_cast<long long>(nrow) * stride;
  // Enough released work for the others while the calling thread does one
  // chunk of its own, and at least a row.
  const long long margin = std::max<long long>(2LL * threads * chunk, stride);
  std::atomic<long long> next{0};      // first pixel not yet taken
  std::atomic<long long> released{0};  // pixels [0, released) may be taken
  std::atomic<bool> final{false};      // released grows no more
  // The calling thread's alone.
  bool stopped = false;
  int rows = 0;
  auto release_until = [&](long long target) {
    while (!stopped && rows < nrow && static_cast<long long>(rows) * stride < target) {
      if (hook && !hook(context, rows + 1, nrow)) {
        stopped = true;
        break;
      }
      ++rows;
      released.store(static_cast<long long>(rows) * stride, std::memory_order_release);
    }
    if (stopped || rows == nrow) final.store(true, std::memory_order_release);
  };

#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
#endif
  {
    int tid = 0;
#ifdef _OPENMP
    tid = omp_get_thread_num();
#endif
    for (;;) {
      if (tid == 0) release_until(next.load(std::memory_order_relaxed) + margin);
      const long long p = next.fetch_add(chunk, std::memory_order_relaxed);
      if (p >= total) {
        if (tid == 0) release_until(total);
        break;
      }
      const long long end = p + chunk < total ? p + chunk : total;
      if (tid == 0) {
        release_until(end);
      } else {
        // Wait for the chunk's rows, or for the word that they will not come.
        while (released.load(std::memory_order_acquire) < end &&
               !final.load(std::memory_order_acquire))
          std::this_thread::yield();
      }
      // A chunk lies in one row, which is released whole or not at all.
      if (released.load(std::memory_order_acquire) < end) break;
      const int j = static_cast<int>(p / stride), k0 = static_cast<int>(p % stride);
      if (k0 < ncol) span(work, tid, j, k0, ncol - k0 > chunk ? k0 + chunk : ncol);
    }
  }
  return !stopped;
}

}  // namespace zavok
