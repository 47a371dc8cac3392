// The threads of a call. They are kept from one call to the next, asleep
// in between, so that a call does not pay for starting them; a forked
// child (parallel::mclapply()) has none of them and starts its own on its
// first call (pthread_atfork). A thread that cannot be had means one
// fewer, down to the calling thread alone. Results never depend on how
// many threads a call gets.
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

// Threads running fn(0), fn(1), ...: the kept ones, or, while another team
// holds those, threads started for this team alone. join() or the
// destructor waits for every one of them.
class Team {
 public:
  Team() = default;
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;
  ~Team() { wait(); }

  // Starts up to n threads, thread i running fn(i), and returns how many
  // started (threads 0 .. that - 1): fewer than n when the system refuses
  // more, 0 when it refuses every one. Once per team; fn must outlive the
  // team's threads.
  int start(int n, const std::function<void(int)>& fn) noexcept;

  // Waits for every thread; then rethrows the first exception that left
  // an fn, if any did.
  void join();

 private:
  void wait() noexcept;
  void run(int i) noexcept;

  std::vector<std::thread> threads_;  // started for this team alone
  void* pooled_ = nullptr;            // the kept threads, while this team holds them
  const std::function<void(int)>* fn_ = nullptr;
  const std::function<void(int)> runner_ = [this](int i) { run(i); };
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

// Ends the kept threads and waits for them (done before the library's code
// is unloaded, and at exit); the next team starts new ones. Does nothing
// while a team holds them.
void stop_kept_threads() noexcept;

// For tests: the most threads any Team may have from now on, as if the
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
