#include "round-as-written.h"

#include "smoothing/pool.h"

#include <system_error>

namespace zavok {

namespace {

std::atomic<int> thread_limit{-1};

}  // namespace

void limit_threads_for_testing(int n) noexcept { thread_limit.store(n); }

int Team::start(int n, const std::function<void(int)>& fn) noexcept {
  fn_ = &fn;
  const int limit = thread_limit.load();
  int started = 0;
  try {
    threads_.reserve(threads_.size() + static_cast<std::size_t>(n > 0 ? n : 0));
    for (; started < n; ++started) {
      if (limit >= 0 && threads_.size() >= static_cast<std::size_t>(limit)) break;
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
