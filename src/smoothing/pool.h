// The threads of one call: started when the call needs them and joined
// before it returns, so that no thread outlives the call. Nothing is kept
// between calls, which makes a fork at any time between calls safe (a
// child of parallel::mclapply() starts its own threads as its parent
// did), and a thread that cannot be had means one fewer, down to the
// calling thread alone.
#ifndef ZAVOK_SMOOTHING_POOL_H
#define ZAVOK_SMOOTHING_POOL_H

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zavok {

// Threads running fn(0), fn(1), ... of their own; join() or the destructor
// waits for every one of them.
class Team {
 public:
  Team() = default;
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;
  ~Team() { wait(); }

  // Starts up to n threads, thread i running fn(i), and returns how many
  // started (threads 0 .. that - 1): fewer than n when the system refuses
  // more, 0 when it refuses every one. fn must outlive the team's threads.
  int start(int n, const std::function<void(int)>& fn) noexcept;

  // Waits for every thread; then rethrows the first exception that left
  // an fn, if any did.
  void join();

 private:
  void wait() noexcept;
  void run(int i) noexcept;

  std::vector<std::thread> threads_;
  const std::function<void(int)>* fn_ = nullptr;
  std::mutex failed_mutex_;
  std::exception_ptr failed_;
};

// Runs fn(i) for every i in 0 .. n - 1 on up to threads threads, the
// calling one among them, and returns once every one has run. The indices
// go in contiguous shares of about n / threads, so the loop over a share is
// as tight as a plain loop; shares are taken as threads come free, so a
// thread that could not be had leaves its share to the others. The first
// exception fn throws is rethrown here, after every thread has stopped
// (the shares not yet begun are then skipped).
template <class Fn>
void parallel_for(int threads, long long n, const Fn& fn);

// For tests: the most threads any Team may start from now on, as if the
// system refused the next one (negative: no limit, the default).
void limit_threads_for_testing(int n) noexcept;

namespace detail {

// Runs share(s) for every share s in 0 .. shares - 1, shares >= 2, as
// parallel_for() describes.
void run_shares(int threads, long long shares, const std::function<void(long long)>& share);

}  // namespace detail

template <class Fn>
void parallel_for(int threads, long long n, const Fn& fn) {
  if (n <= 0) return;
  const long long shares = threads < n ? threads : n;
  if (shares <= 1) {
    for (long long i = 0; i < n; ++i) fn(i);
    return;
  }
  detail::run_shares(threads, shares, [&](long long s) {
    // Shares s * n / shares .. (s + 1) * n / shares: each of n / shares
    // or one more indices, without overflow for any long long n below 2^62.
    const long long q = n / shares, r = n % shares;
    const long long lo = s * q + (s < r ? s : r);
    const long long hi = lo + q + (s < r ? 1 : 0);
    for (long long i = lo; i < hi; ++i) fn(i);
  });
}

}  // namespace zavok

#endif
