// Spreads the pixels of a call over threads and keeps the call stoppable:
// the host is polled on the calling thread on a clock, whatever the window,
// and every worker looks at a stop flag between pixels and, through a
// Watch, inside searches of windows large enough to take a while.
#ifndef ZAVOK_SMOOTHING_SCHEDULER_H
#define ZAVOK_SMOOTHING_SCHEDULER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

#include "smoothing/smooth.h"

namespace zavok {

// Pixels one worker takes at a time: a span never crosses a row, and starts
// at a column divisible by it. Long runs of one row let a worker reuse the
// window rows its previous pixel brought into its caches.
constexpr int chunk = 256;

// The threads a call asks for: the request within 1 .. 256 and the pixel
// count. It may get fewer, when the system has no more to give.
int thread_count(int requested, int nrow, int ncol);

// What a span reports as it goes and asks whether to go on. With workers
// on their own threads it only reads the stop flag, which the calling
// thread sets when the host's poll says stop; when the calling thread does
// the work itself it also looks at the clock now and then, and polls the
// host when a poll is due. Work is counted in window cells evaluated.
class Watch {
 public:
  Watch(const Hooks& hooks, int nrow, int ncol);

  // Worker worker finished pixels more pixels, which took work (each pixel
  // counts as one more, for searches that count nothing). false: the call
  // is to stop.
  bool done(int worker, int pixels, double work) {
    if (alone_) {
      done_ += pixels;
      return going(work + pixels);
    }
    std::atomic<long long>& n = counts_[static_cast<std::size_t>(worker)].n;
    n.store(n.load(std::memory_order_relaxed) + pixels, std::memory_order_relaxed);
    return !stop_.load(std::memory_order_relaxed);
  }

  // Inside a search, after work more. false: the call is to stop.
  bool going(double work) {
    if (!alone_) return !stop_.load(std::memory_order_relaxed);
    work_ += work;
    if (work_ < work_between_clocks) return !stopped_;
    work_ = 0;
    return look_at_clock();
  }

  bool stopped() const { return alone_ ? stopped_ : stop_.load(std::memory_order_relaxed); }

  // The calling thread alone does the work (the default), or workers
  // 0 .. workers - 1 on threads of their own. Call before any work.
  void work_alone();
  void work_on_threads(int workers);

  // On the calling thread: poll the host now, as at the start and the end
  // of a call; false, and the stop flag set, when it says stop. A host that
  // once said stop is not polled again.
  bool poll();

  using Clock = std::chrono::steady_clock;

  // When the next poll is due; poll() sets it.
  Clock::time_point next_poll() const { return next_poll_; }

 private:
  // Evaluations between two looks at the clock: a fraction of a
  // millisecond of work, so that reading the clock costs nothing.
  static constexpr double work_between_clocks = 1 << 15;

  bool look_at_clock();
  double done_pixels() const;

  struct alignas(64) Count {
    std::atomic<long long> n{0};
  };

  Hooks hooks_;
  Progress progress_;
  bool alone_ = true;
  // Alone: the calling thread's own counts and flag.
  double done_ = 0;
  double work_ = 0;
  bool stopped_ = false;
  Clock::time_point next_poll_;
  // On threads: one count per worker, each on a cache line of its own.
  std::vector<Count> counts_;
  std::atomic<bool> stop_{false};
};

// Work on pixels k0 .. k1 - 1 of row j (0-based), by worker 0 .. threads - 1;
// stops early, between pixels, when watch says so.
using SpanFn = void (*)(void* work, int worker, int j, int k0, int k1, Watch* watch);

// Runs span over every pixel of an nrow x ncol image on threads threads
// (thread_count()); with hooks.row, on the calling thread alone, row by row
// after the hook. Returns false when a hook stopped the call: the pixels
// finished by then are written, the others untouched.
bool run_rows(int nrow, int ncol, int threads, const Hooks& hooks, SpanFn span, void* work);

}  // namespace zavok

#endif
