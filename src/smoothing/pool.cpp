#include "round-as-written.h"

#include "smoothing/pool.h"

#include <condition_variable>
#include <system_error>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#define ZAVOK_POSIX_THREADS 1
#endif

namespace zavok {

namespace {

std::atomic<int> thread_limit{-1};

// Threads started with every signal blocked, so that the host's handlers
// (R's for an interrupt, among others) run on its own thread only, and no
// signal ever cuts a wait of these threads short.
class QuietSignals {
 public:
  QuietSignals() {
#ifdef ZAVOK_POSIX_THREADS
    sigset_t all;
    sigfillset(&all);
    blocked_ = pthread_sigmask(SIG_SETMASK, &all, &old_) == 0;
#endif
  }
  ~QuietSignals() {
#ifdef ZAVOK_POSIX_THREADS
    if (blocked_) pthread_sigmask(SIG_SETMASK, &old_, nullptr);
#endif
  }
  QuietSignals(const QuietSignals&) = delete;
  QuietSignals& operator=(const QuietSignals&) = delete;

 private:
#ifdef ZAVOK_POSIX_THREADS
  sigset_t old_;
  bool blocked_ = false;
#endif
};

// The most threads a team of n may have, under the testing limit.
int allowed(int n, std::size_t have) {
  const int limit = thread_limit.load();
  if (limit < 0) return n;
  const long long left = static_cast<long long>(limit) - static_cast<long long>(have);
  return left <= 0 ? 0 : left < n ? static_cast<int>(left) : n;
}

// Threads kept from one call to the next, so that a call does not pay for
// starting them (tens of microseconds each): they sleep between jobs, one
// job at a time. Only one team holds them at once (pool_busy); any other
// team, such as one started while they work, starts threads of its own.
// At most one a core is kept: more would only hold address space (a stack
// each) that a later call may need, as under a memory cap.
class Pool {
 public:
  // Runs (*fn)(0) .. (*fn)(got - 1) on threads of the pool, growing it to
  // n threads (at most one a core) where the system allows; returns got
  // (0 .. n).
  int run(int n, const std::function<void(int)>* fn) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned cores = std::thread::hardware_concurrency();
    const std::size_t most = cores > 0 ? cores : 16;
    try {
      QuietSignals quiet;
      while (threads_.size() < static_cast<std::size_t>(n) && threads_.size() < most &&
             allowed(1, threads_.size()) > 0)
        threads_.emplace_back(&Pool::loop, this, static_cast<int>(threads_.size()), generation_);
    } catch (...) {
      // No more to be had: the threads there are do the work.
    }
    const int have = static_cast<int>(threads_.size());
    int got = have < n ? have : n;
    const int limit = thread_limit.load();
    if (limit >= 0 && got > limit) got = limit;
    if (got <= 0) return 0;
    job_ = fn;
    job_threads_ = got;
    remaining_ = got;
    ++generation_;
    lock.unlock();
    wake_.notify_all();
    return got;
  }

  // Waits until every thread of the job run() started is done.
  void wait() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return remaining_ == 0; });
  }

  // Ends every thread and waits for them: before the library's code goes
  // away (the DLL unloaded), never while a job runs.
  void stop() noexcept {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) {
      try {
        if (t.joinable()) t.join();
      } catch (...) {
      }
    }
    threads_.clear();
  }

 private:
  void loop(int i, unsigned long seen) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || (generation_ != seen && i < job_threads_); });
      if (quit_) return;
      seen = generation_;
      const std::function<void(int)>* fn = job_;
      lock.unlock();
      (*fn)(i);  // Team::run(), which lets no exception out
      lock.lock();
      if (--remaining_ == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(int)>* job_ = nullptr;
  int job_threads_ = 0;  // threads 0 .. job_threads_ - 1 take part in the job
  int remaining_ = 0;    // of those, the ones not done yet
  unsigned long generation_ = 0;
  bool quit_ = false;
};

// The pool, and whether a team holds it. A forked child has none of its
// threads (only the thread that forked goes on in it): it forgets the pool,
// whose memory it leaves alone, and starts one of its own on its first
// call. The parent's pool is untouched.
Pool* pool = nullptr;
std::atomic<bool> pool_busy{false};

#ifdef ZAVOK_POSIX_THREADS
void forget_pool_in_child() {
  pool = nullptr;
  pool_busy.store(false);
}
#endif

// The pool, made on first use; null when it cannot be had. Only the team
// holding pool_busy calls this.
Pool* the_pool() noexcept {
  if (pool) return pool;
#ifdef ZAVOK_POSIX_THREADS
  static const bool registered = pthread_atfork(nullptr, nullptr, forget_pool_in_child) == 0;
  // Without the handler a forked child would wait for threads it has not:
  // then no threads are kept.
  if (!registered) return nullptr;
#endif
  try {
    pool = new Pool;
  } catch (...) {
    pool = nullptr;
  }
  return pool;
}

// The kept threads run the library's code: they end before that code goes,
// when the host unloads the library (R's dyn.unload()) and at exit.
struct StopAtUnload {
  StopAtUnload() = default;
  StopAtUnload(const StopAtUnload&) = delete;
  StopAtUnload& operator=(const StopAtUnload&) = delete;
  ~StopAtUnload() { stop_kept_threads(); }
} stop_at_unload;

}  // namespace

void limit_threads_for_testing(int n) noexcept { thread_limit.store(n); }

void stop_kept_threads() noexcept {
  // A team still holding the pool is not interrupted: such a team cannot
  // exist while the library is being unloaded.
  if (pool_busy.exchange(true)) return;
  if (pool) {
    pool->stop();
    delete pool;
    pool = nullptr;
  }
  pool_busy.store(false);
}

int Team::start(int n, const std::function<void(int)>& fn) noexcept {
  fn_ = &fn;
  if (n <= 0) return 0;
  int started = 0;
  if (!pool_busy.exchange(true, std::memory_order_acquire)) {
    Pool* p = the_pool();
    started = p ? p->run(n, &runner_) : 0;
    if (started > 0)
      pooled_ = p;
    else
      pool_busy.store(false, std::memory_order_release);
  }
  if (started == n) return started;
  // The pool is taken, cannot be had or gave fewer: threads of this team's
  // own for the rest.
  try {
    QuietSignals quiet;
    const int can = started + allowed(n - started, static_cast<std::size_t>(started));
    threads_.reserve(static_cast<std::size_t>(can - started));
    for (; started < can; ++started) {
      // std::system_error when the system has no thread to give (no
      // memory for its stack, or a process limit reached).
      threads_.emplace_back(&Team::run, this, started);
    }
  } catch (...) {
  }
  return started;
}

void Team::run(int i) noexcept {
  try {
    (*fn_)(i);
  } catch (...) {
    std::lock_guard<std::mutex> guard(failed_mutex_);
    if (!failed_) failed_ = std::current_exception();
  }
}

void Team::wait() noexcept {
  if (pooled_) {
    static_cast<Pool*>(pooled_)->wait();
    pooled_ = nullptr;
    pool_busy.store(false, std::memory_order_release);
  }
  for (std::thread& t : threads_) {
    // join() throws only for a thread that is not joinable, which none of
    // these is once started.
    try {
      if (t.joinable()) t.join();
    } catch (...) {
    }
  }
  threads_.clear();
}

void Team::join() {
  wait();
  std::exception_ptr failed;
  {
    std::lock_guard<std::mutex> guard(failed_mutex_);
    failed.swap(failed_);
  }
  if (failed) std::rethrow_exception(failed);
}

namespace detail {

void run_shares(int threads, long long shares, const std::function<void(long long)>& share) {
  std::atomic<long long> next{0};
  std::atomic<bool> failed{false};
  const std::function<void(int)> take = [&](int) {
    try {
      for (long long s; !failed.load(std::memory_order_relaxed) &&
                        (s = next.fetch_add(1, std::memory_order_relaxed)) < shares;)
        share(s);
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
      throw;
    }
  };
  const long long helpers = (threads < shares ? threads : shares) - 1;
  Team team;
  team.start(static_cast<int>(helpers), take);
  // The calling thread takes shares too; what it throws waits for the
  // helpers (the team's destructor) before it leaves.
  take(0);
  team.join();
}

}  // namespace detail

}  // namespace zavok
