// Chunks of rows over threads, with the calling thread polling the host on
// a clock: it either does the work itself and looks at the clock between
// pixels and inside long searches, or leaves the work to workers on threads
// of their own (smoothing/pool.h) and waits, until the next poll or the
// word of the last worker, whichever comes first.
#include "round-as-written.h"

#include "smoothing/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "smoothing/pool.h"

namespace zavok {

namespace {

// Most threads a call spreads its pixels over; beyond this only overhead grows.
constexpr int max_threads = 256;

const Watch::Clock::duration poll_interval = std::chrono::milliseconds(poll_interval_ms);

}  // namespace

int thread_count(int requested, int nrow, int ncol) {
  int n = requested < 1 ? 1 : requested;
  if (n > max_threads) n = max_threads;
  const double pixels = static_cast<double>(nrow) * ncol;
  if (n > pixels) n = pixels < 1 ? 1 : static_cast<int>(pixels);
  return n;
}

Watch::Watch(const Hooks& hooks, int nrow, int ncol) : hooks_(hooks) {
  progress_.total = static_cast<double>(nrow) * ncol;
  progress_.nrow = nrow;
  progress_.ncol = ncol;
  next_poll_ = Clock::now() + poll_interval;
}

void Watch::work_alone() { alone_ = true; }

void Watch::work_on_threads(int workers) {
  alone_ = false;
  counts_ = std::vector<Count>(static_cast<std::size_t>(workers));
}

double Watch::done_pixels() const {
  if (alone_) return done_;
  long long n = 0;
  for (const Count& c : counts_) n += c.n.load(std::memory_order_relaxed);
  return static_cast<double>(n);
}

bool Watch::poll() {
  if (stopped()) return false;
  next_poll_ = Clock::now() + poll_interval;
  if (!hooks_.poll) return true;
  progress_.done = done_pixels();
  if (hooks_.poll(hooks_.context, progress_)) return true;
  stopped_ = true;
  stop_.store(true, std::memory_order_relaxed);
  return false;
}

bool Watch::look_at_clock() {
  if (stopped_) return false;
  if (Clock::now() < next_poll_) return true;
  return poll();
}

// The pixels in row-major order, in chunks (runs of one row) that the
// workers take as they come free; there is no barrier but the one at the
// end, so a worker that the system holds up delays only its own chunk.
// Every pixel is computed alone, so the result does not depend on who
// computed it.
bool run_rows(int nrow, int ncol, int threads, const Hooks& hooks, SpanFn span, void* work) {
  const bool pixels = nrow >= 1 && ncol >= 1;
  Watch watch(hooks, nrow, ncol);
  if (threads <= 1 || !pixels || hooks.row) {
    watch.work_alone();
    if (!watch.poll()) return false;
    for (int j = 0; j < nrow; ++j) {
      if (hooks.row && !hooks.row(hooks.context, j + 1, nrow)) return false;
      if (pixels) span(work, 0, j, 0, ncol, &watch);
      if (!watch.going(0)) return false;
    }
    return watch.poll();
  }

  // Pixel index p = row * stride + column, with every row rounded up to
  // whole chunks; the columns past ncol are skipped.
  const long long stride = (static_cast<long long>(ncol) + chunk - 1) / chunk * chunk;
  const long long total = static_cast<long long>(nrow) * stride;
  std::atomic<long long> next{0};  // first pixel not yet taken
  std::atomic<int> running{0};     // workers not yet finished
  std::mutex mutex;
  std::condition_variable finished;

  watch.work_on_threads(threads);
  if (!watch.poll()) return false;
  auto work_chunks = [&](int worker) {
    while (!watch.stopped()) {
      const long long p = next.fetch_add(chunk, std::memory_order_relaxed);
      if (p >= total) break;
      const int j = static_cast<int>(p / stride), k0 = static_cast<int>(p % stride);
      if (k0 < ncol) span(work, worker, j, k0, ncol - k0 > chunk ? k0 + chunk : ncol, &watch);
    }
  };

  // Workers on threads of their own; the calling thread only polls, and
  // waits for the last worker to say it is done, or for the next poll.
  // Fewer threads than asked for: the workers that started share every
  // chunk; none at all, and the calling thread works alone.
  const std::function<void(int)> worker = [&](int w) {
    work_chunks(w);
    // Under the lock, so that the calling thread cannot miss the word
    // between its look at the count and its wait.
    if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> guard(mutex);
      finished.notify_all();
    }
  };
  running.store(threads, std::memory_order_relaxed);
  Team team;
  const int started = team.start(threads, worker);
  // The workers that never started are not waited for.
  running.fetch_sub(threads - started, std::memory_order_acq_rel);
  if (started == 0) {
    watch.work_alone();
    work_chunks(0);
  } else {
    auto over = [&] { return running.load(std::memory_order_acquire) == 0; };
    std::unique_lock<std::mutex> lock(mutex);
    while (!over()) {
      // Once stopped, the host is not polled again: only wait for the
      // workers to see the flag.
      if (watch.stopped()) {
        finished.wait(lock, over);
      } else if (!finished.wait_until(lock, watch.next_poll(), over) &&
                 Watch::Clock::now() >= watch.next_poll()) {
        lock.unlock();
        watch.poll();
        lock.lock();
      }
    }
  }
  team.join();
  if (watch.stopped()) return false;
  return watch.poll();
}

}  // namespace zavok
