// The scheduler and the threads it runs on: results do not depend on the
// thread count, nor on how many threads the system grants, the row hook
// sees every row in order on the calling thread, and the poll hook comes on
// a clock, with the progress, and stops a call even inside a search; the
// trimmed fit and the sorts stop when told. Threads are the library's own: several run at once without
// OpenMP, and a forked child runs threaded calls as its parent did.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bits.h"
#include "calls.h"
#include "images.h"
#include "robust/going.h"
#include "robust/robust.h"
#include "robust/sliding-sort.h"
#include "robust/window-fit.h"
#include "smoothing/api.h"
#include "smoothing/pool.h"
#include "smoothing/scheduler.h"

namespace {

TEST(Threads, CountDoesNotChangeABit) {
  std::mt19937 rng(5);
  const std::vector<double> img = images::uniform(rng, 13, 37, false);
  std::vector<double> one(img.size()), many(img.size());
  zavok::SmoothParams p;
  p.sigma = 0.5;
  p.spatial = 0.08;
  for (bool trimmed : {false, true}) {
    p.trimmed = trimmed;
    p.trim = 0.3;
    p.threads = 1;
    ASSERT_EQ(zavok::smooth(img.data(), 13, 37, p, nullptr, one.data(), zavok::Hooks()).status,
              zavok::Status::ok);
    for (int threads : {2, 3, 8}) {
      p.threads = threads;
      ASSERT_EQ(zavok::smooth(img.data(), 13, 37, p, nullptr, many.data(), zavok::Hooks()).status,
                zavok::Status::ok);
      for (std::size_t i = 0; i < img.size(); ++i) ASSERT_TRUE(bits::identical(one[i], many[i]));
    }
  }
}

// Rows are handed to the workers in blocks; the hook must still see every
// row in order on the calling thread, and a stop must leave exactly the rows
// before it done.
struct HookLog {
  std::vector<int> rows;
  int stop_at;
};

bool log_row(void* context, int row, int) {
  HookLog* log = static_cast<HookLog*>(context);
  if (row == log->stop_at) return false;
  log->rows.push_back(row);
  return true;
}

TEST(Threads, RowHookOrderAndStopWithBlocks) {
  std::mt19937 rng(4);
  const int nrow = 150, ncol = 20;
  const std::vector<double> img = images::edge(rng, nrow, ncol, images::Data::continuous);
  zavok::SmoothParams p;
  p.sigma = 0.3;
  p.spatial = 0.01;  // radius 1: many rows per block
  for (zavok::Kernel kernel : {zavok::Kernel::exact, zavok::Kernel::vector}) {
    const std::vector<double> full = calls::run(img, nrow, ncol, p, kernel, 1);
    zavok::Knobs knobs;
    knobs.kernel = kernel;
    for (int stop_at : {1, 2, 70, 150, 151}) {
      for (int threads : {1, 4}) {
        p.threads = threads;
        HookLog log{{}, stop_at};
        std::vector<double> out(img.size(), -5.0);
        const zavok::Outcome o = zavok::smooth(img.data(), nrow, ncol, p, nullptr, out.data(),
                                               zavok::Hooks{log_row, nullptr, &log}, knobs);
        EXPECT_EQ(o.status, stop_at <= nrow ? zavok::Status::stopped : zavok::Status::ok);
        ASSERT_EQ(log.rows.size(), static_cast<std::size_t>(stop_at - 1));
        for (int r = 0; r < stop_at - 1; ++r) EXPECT_EQ(log.rows[r], r + 1);
        for (int k = 0; k < ncol; ++k)
          for (int j = 0; j < nrow; ++j) {
            const std::size_t i = j + static_cast<std::size_t>(nrow) * k;
            if (j + 1 < stop_at)
              ASSERT_TRUE(bits::same(out[i], full[i])) << stop_at << " " << threads << " " << i;
            else
              ASSERT_EQ(out[i], -5.0) << stop_at << " " << threads << " " << i;
          }
      }
    }
  }
}

// The poll hook: called at the start, on a clock while the call runs, and
// at the end, with the pixels done so far; returning false stops the call,
// also in the middle of a search of a huge window, and the host is not
// polled again.
struct PollLog {
  std::vector<double> done;
  double total = -1;
  int stop_at = 0;  // the call on which to say stop; 0: never
};

bool log_poll(void* context, const zavok::Progress& p) {
  PollLog* log = static_cast<PollLog*>(context);
  log->done.push_back(p.done);
  log->total = p.total;
  return static_cast<int>(log->done.size()) != log->stop_at;
}

TEST(Threads, PollHookReportsProgressAndStops) {
  std::mt19937 rng(5);
  const int nrow = 90, ncol = 70;
  const std::vector<double> img = images::edge(rng, nrow, ncol, images::Data::continuous);
  zavok::SmoothParams p;
  p.sigma = 0.2;
  p.spatial = 0.05;
  const std::vector<double> plain = calls::run(img, nrow, ncol, p, zavok::Kernel::exact, 1);
  for (int threads : {1, 4}) {
    p.threads = threads;
    PollLog log;
    zavok::Hooks hooks;
    hooks.poll = log_poll;
    hooks.context = &log;
    std::vector<double> out(img.size());
    ASSERT_EQ(zavok::smooth(img.data(), nrow, ncol, p, nullptr, out.data(), hooks).status,
              zavok::Status::ok);
    for (std::size_t i = 0; i < img.size(); ++i) ASSERT_TRUE(bits::identical(out[i], plain[i])) << i;
    ASSERT_GE(log.done.size(), 2u);
    EXPECT_EQ(log.done.front(), 0);
    EXPECT_EQ(log.done.back(), static_cast<double>(nrow) * ncol);
    EXPECT_EQ(log.total, static_cast<double>(nrow) * ncol);
    for (std::size_t i = 1; i < log.done.size(); ++i) EXPECT_GE(log.done[i], log.done[i - 1]);
    // Said stop at the start: nothing done, nothing written.
    PollLog first;
    first.stop_at = 1;
    hooks.context = &first;
    std::vector<double> untouched(img.size(), -5.0);
    EXPECT_EQ(zavok::smooth(img.data(), nrow, ncol, p, nullptr, untouched.data(), hooks).status,
              zavok::Status::stopped);
    EXPECT_EQ(first.done.size(), 1u);
    for (double v : untouched) ASSERT_EQ(v, -5.0);
  }
}

TEST(Threads, PollHookStopsTheSearchOfAHugeWindow) {
  // Windows of 3001 x 3001 cells: a single step of one search takes longer
  // than the poll interval, so the host is polled inside the first search.
  std::mt19937 rng(6);
  const std::vector<double> img = images::edge(rng, 1, 3, images::Data::continuous);
  zavok::SmoothParams p;
  p.sigma = 0.1;
  p.spatial = 500.2;  // radius floor(3 * 500.2) = 1500
  for (int threads : {1, 3}) {
    p.threads = threads;
    PollLog log;
    log.stop_at = 3;
    zavok::Hooks hooks;
    hooks.poll = log_poll;
    hooks.context = &log;
    std::vector<double> out(img.size(), -5.0);
    EXPECT_EQ(zavok::smooth(img.data(), 1, 3, p, nullptr, out.data(), hooks).status,
              zavok::Status::stopped)
        << threads;
    ASSERT_EQ(log.done.size(), 3u) << threads;
    EXPECT_EQ(log.done[1], 0) << threads;  // polled before any pixel was done
    // A search cut short writes nothing.
    for (double v : out) EXPECT_EQ(v, -5.0) << threads;
  }
}

// Every index once, whatever the thread count and however the shares fall,
// also for a loop inside a loop (whose team finds the kept threads taken).
TEST(Pool, ParallelForRunsEveryIndexOnce) {
  for (long long n : {0LL, 1LL, 3LL, 7LL, 1000LL}) {
    for (int threads : {1, 2, 3, 7, 16}) {
      std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
      zavok::parallel_for(threads, n, [&](long long i) { ++seen[static_cast<std::size_t>(i)]; });
      for (long long i = 0; i < n; ++i)
        ASSERT_EQ(seen[static_cast<std::size_t>(i)].load(), 1) << n << " " << threads << " " << i;
    }
  }
  std::vector<std::atomic<int>> seen(12 * 50);
  zavok::parallel_for(4, 12, [&](long long i) {
    zavok::parallel_for(3, 50, [&](long long j) { ++seen[static_cast<std::size_t>(i * 50 + j)]; });
  });
  for (const std::atomic<int>& v : seen) ASSERT_EQ(v.load(), 1);
}

// Shares that wait for one another can only all finish when each runs on
// a thread of its own at the same time: the library has threads without
// OpenMP. The wait is bounded, so that a pool that runs them one after the
// other fails instead of hanging.
// Also once the kept threads were stopped, as before an unload: the next
// loop starts them again.
TEST(Pool, SharesRunAtOnceOnThreadsOfTheirOwn) {
  const int threads = 4;
  for (bool stopped : {false, true}) {
    if (stopped) zavok::stop_kept_threads();
    std::mutex mutex;
    std::condition_variable all_in;
    int arrived = 0;
    std::vector<std::thread::id> ids(threads);
    std::atomic<int> met{0};
    zavok::parallel_for(threads, threads, [&](long long i) {
      ids[static_cast<std::size_t>(i)] = std::this_thread::get_id();
      std::unique_lock<std::mutex> lock(mutex);
      ++arrived;
      all_in.notify_all();
      if (all_in.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == threads; }))
        ++met;
    });
    EXPECT_EQ(met.load(), threads) << stopped;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()) - ids.begin(), threads) << stopped;
  }
}

// The same for the row scheduler: spans of four workers that wait for one
// another, while the calling thread polls.
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable all_in;
  std::vector<int> workers;
  int met = 0;
};

void meet(void* work, int worker, int, int, int, zavok::Watch*) {
  Rendezvous* r = static_cast<Rendezvous*>(work);
  std::unique_lock<std::mutex> lock(r->mutex);
  if (std::find(r->workers.begin(), r->workers.end(), worker) == r->workers.end())
    r->workers.push_back(worker);
  r->all_in.notify_all();
  if (r->all_in.wait_for(lock, std::chrono::seconds(20), [&] { return r->workers.size() >= 4; }))
    ++r->met;
}

TEST(Pool, RowsRunAtOnceOnFourWorkers) {
  Rendezvous r;
  // One chunk per row: four rows for four workers.
  ASSERT_TRUE(zavok::run_rows(4, 10, 4, zavok::Hooks(), meet, &r));
  EXPECT_EQ(r.met, 4);
  EXPECT_EQ(r.workers.size(), 4u);
}

// The first exception of any share reaches the caller, once every thread
// has stopped; the pool is usable after it.
TEST(Pool, ParallelForRethrowsOnTheCallingThread) {
  for (long long bad : {0LL, 5LL, 99LL}) {
    std::atomic<int> ran{0};
    EXPECT_THROW(zavok::parallel_for(4, 100,
                                     [&](long long i) {
                                       ++ran;
                                       if (i == bad) throw std::runtime_error("share failed");
                                     }),
                 std::runtime_error)
        << bad;
    EXPECT_GE(ran.load(), 1);
  }
  std::atomic<long long> sum{0};
  zavok::parallel_for(4, 100, [&](long long i) { sum += i; });
  EXPECT_EQ(sum.load(), 4950);
}

// Threads the system refuses: a call gets fewer (or none but the calling
// thread) and computes the same bits, polls and reports its progress as
// ever; the set-up passes share their work among what they got.
struct ThreadLimit {
  explicit ThreadLimit(int n) { zavok::limit_threads_for_testing(n); }
  ~ThreadLimit() { zavok::limit_threads_for_testing(-1); }
};

TEST(Pool, RefusedThreadsMeanFewerThreadsAndTheSameBits) {
  std::mt19937 rng(8);
  // Large enough that the padding, the range check and the value ids run
  // on several threads: more than 65536 padded cells.
  const int nrow = 300, ncol = 260;
  const std::vector<double> img = images::edge(rng, nrow, ncol, images::Data::eight_bit);
  const std::vector<double> rgb = images::uniform(rng, 40, 30 * 3, false);
  zavok::SmoothParams p;
  p.sigma = 0.2;
  p.spatial = 0.004;
  zavok::SmoothParams t = p;
  t.trimmed = true;
  t.trim = 0.2;
  zavok::JointParams joint;
  joint.channels = 3;
  auto colour = [&](int threads) {
    zavok::SmoothParams q = p;
    q.spatial = 0.05;
    q.threads = threads;
    std::vector<double> out(rgb.size(), -5.0);
    EXPECT_EQ(zavok::smooth(rgb.data(), 40, 30, q, &joint, out.data(), zavok::Hooks()).status,
              zavok::Status::ok);
    return out;
  };
  const std::vector<double> exact = calls::run(img, nrow, ncol, p, zavok::Kernel::exact, 1);
  const std::vector<double> vector = calls::run(img, nrow, ncol, p, zavok::Kernel::vector, 1);
  const std::vector<double> trimmed = calls::run(img, nrow, ncol, t, zavok::Kernel::exact, 1);
  const std::vector<double> joint_one = colour(1);
  for (int limit : {0, 1, 3}) {
    ThreadLimit refuse(limit);
    std::atomic<long long> sum{0};
    zavok::parallel_for(8, 1000, [&](long long i) { sum += i; });
    EXPECT_EQ(sum.load(), 999 * 1000 / 2) << limit;
    const std::vector<std::vector<double>> got = {
        calls::run(img, nrow, ncol, p, zavok::Kernel::exact, 8),
        calls::run(img, nrow, ncol, p, zavok::Kernel::vector, 8),
        calls::run(img, nrow, ncol, t, zavok::Kernel::exact, 8), colour(8)};
    const std::vector<const std::vector<double>*> want = {&exact, &vector, &trimmed, &joint_one};
    for (std::size_t c = 0; c < got.size(); ++c)
      for (std::size_t i = 0; i < got[c].size(); ++i)
        ASSERT_TRUE(bits::identical(got[c][i], (*want[c])[i])) << limit << " " << c << " " << i;
    // Polled at the start and at the end, with every pixel counted.
    PollLog log;
    zavok::Hooks hooks;
    hooks.poll = log_poll;
    hooks.context = &log;
    zavok::SmoothParams q = p;
    q.threads = 8;
    std::vector<double> out(img.size());
    ASSERT_EQ(zavok::smooth(img.data(), nrow, ncol, q, nullptr, out.data(), hooks).status,
              zavok::Status::ok);
    ASSERT_GE(log.done.size(), 2u);
    EXPECT_EQ(log.done.front(), 0) << limit;
    EXPECT_EQ(log.done.back(), static_cast<double>(nrow) * ncol) << limit;
  }
}

// A child forked after threaded calls (as parallel::mclapply() forks R)
// runs threaded calls of its own to the end. It has a minute; a child
// that waits for threads it does not have is killed and fails the test.
TEST(Pool, ForkedChildRunsThreadedCalls) {
  std::mt19937 rng(9);
  const std::vector<double> img = images::uniform(rng, 60, 50, false);
  zavok::SmoothParams p;
  p.sigma = 0.3;
  p.spatial = 0.05;
  const std::vector<double> want = calls::run(img, 60, 50, p, zavok::Kernel::exact, 4);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe work is promised in a child of a threaded
    // process; the library's calls must hold up all the same.
    std::vector<double> out(img.size());
    p.threads = 4;
    int status = 0;
    for (int call = 0; call < 3 && status == 0; ++call) {
      if (zavok::smooth(img.data(), 60, 50, p, nullptr, out.data(), zavok::Hooks()).status !=
          zavok::Status::ok)
        status = 2;
      for (std::size_t i = 0; i < out.size() && status == 0; ++i)
        if (!bits::identical(out[i], want[i])) status = 3;
    }
    _exit(status);
  }
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the forked child did not finish";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a call failed, 3: other bits";
}

// The sorts, fits and the sliding window with a going: the same results as
// without one when it never says stop, asked all along the way; and, told
// to stop at any of its questions, a return within a question or two (the
// sort and the fit of lts_scratch() each hear it), in bounds (the sanitizer
// build checks that), leaving a sliding window that starts afresh as new.
struct Asked {
  int asks = 0;
  int stop_at = 0;  // 0: never
  int after_stop = 0;
};

bool ask(void* context, double) {
  Asked* a = static_cast<Asked*>(context);
  if (a->stop_at > 0 && a->asks >= a->stop_at) ++a->after_stop;
  return ++a->asks < a->stop_at || a->stop_at == 0;
}

TEST(Going, FitsAndSortsStopWhenToldAndChangeNothingOtherwise) {
  std::mt19937 rng(10);
  const int side = 401, cols = side + 3, n = side * side, t = n / 5;
  // Eight-bit values: ties at the run's ends, so lts_sorted() splits too.
  std::vector<double> img(static_cast<std::size_t>(cols) * side);
  for (double& v : img) v = std::floor(std::uniform_real_distribution<double>(0, 256)(rng)) / 255;
  auto window = [&](int k) {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int m = 0; m < side; ++m)
      for (int g = 0; g < side; ++g)
        x[static_cast<std::size_t>(m) * side + g] = img[static_cast<std::size_t>(m) * cols + k + g];
    return x;
  };
  const std::vector<double> x0 = window(0), x1 = window(1);
  std::vector<int> idx(n), want_mask(n), got_mask(n);

  // What each computes without a going.
  const double want_scratch = zavok::lts_scratch(x0.data(), n, t, want_mask.data(), idx.data());
  zavok::SlidingSort plain(side);
  plain.start(img.data(), cols);
  const std::vector<double> want_sorted(plain.values(), plain.values() + plain.size());
  plain.slide();
  const std::vector<double> want_slid(plain.values(), plain.values() + plain.size());
  std::vector<int> want_sorted_mask(n);
  double want_sorted_mean = 0;
  zavok::lts_sorted(x0.data(), want_sorted.data(), n, t, want_sorted_mask.data(), idx.data(),
                    &want_sorted_mean);
  std::vector<double> sorted1 = x1;
  std::sort(sorted1.begin(), sorted1.end());

  for (int stop_at : {0, 1, 2, 5}) {
    Asked scratch{0, stop_at, 0}, fit{0, stop_at, 0}, start{0, stop_at, 0}, slide{0, stop_at, 0};
    const zavok::Going by_scratch{ask, &scratch}, by_fit{ask, &fit}, by_start{ask, &start},
        by_slide{ask, &slide};
    const double got =
        zavok::lts_scratch(x0.data(), n, t, got_mask.data(), idx.data(), &by_scratch);
    if (stop_at == 0) {
      EXPECT_TRUE(bits::identical(got, want_scratch));
      EXPECT_EQ(got_mask, want_mask);
    }
    double mean = 0;
    zavok::lts_sorted(x0.data(), want_sorted.data(), n, t, got_mask.data(), idx.data(), &mean,
                      &by_fit);
    if (stop_at == 0) {
      EXPECT_TRUE(bits::identical(mean, want_sorted_mean));
      EXPECT_EQ(got_mask, want_sorted_mask);
    }
    zavok::SlidingSort sorter(side);
    sorter.start(img.data(), cols, &by_start);
    if (stop_at == 0) {
      ASSERT_EQ(sorter.size(), n);
      EXPECT_TRUE(std::equal(want_sorted.begin(), want_sorted.end(), sorter.values()));
    }
    sorter.slide(&by_slide);
    if (stop_at == 0) {
      ASSERT_EQ(sorter.size(), n);
      EXPECT_TRUE(std::equal(want_slid.begin(), want_slid.end(), sorter.values()));
    }
    for (const Asked* a : {&scratch, &fit, &start, &slide}) {
      if (stop_at == 0)
        EXPECT_GE(a->asks, 2);  // all along the way, not once at the end
      else
        EXPECT_LE(a->after_stop, 1) << stop_at;
    }
    // Cut short or not, a fresh start gives the window's values.
    sorter.start(img.data() + 1, cols);
    ASSERT_EQ(sorter.size(), n);
    EXPECT_TRUE(std::equal(sorted1.begin(), sorted1.end(), sorter.values())) << stop_at;
  }
}

}  // namespace
