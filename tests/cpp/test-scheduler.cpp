// The scheduler: results do not depend on the thread count, the row hook
// sees every row in order on the calling thread, and the poll hook comes on
// a clock, with the progress, and stops a call even inside a search.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bits.h"
#include "calls.h"
#include "images.h"
#include "smoothing/testing.h"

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
    ASSERT_EQ(zavok::smooth(img.data(), 13, 37, p, one.data(), nullptr, nullptr).status,
              zavok::Status::ok);
    for (int threads : {2, 3, 8}) {
      p.threads = threads;
      ASSERT_EQ(zavok::smooth(img.data(), 13, 37, p, many.data(), nullptr, nullptr).status,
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
        const zavok::Outcome o =
            zavok::smooth_with(img.data(), nrow, ncol, p, knobs, out.data(), log_row, &log);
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
    ASSERT_EQ(zavok::smooth(img.data(), nrow, ncol, p, out.data(), hooks).status,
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
    EXPECT_EQ(zavok::smooth(img.data(), nrow, ncol, p, untouched.data(), hooks).status,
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
    EXPECT_EQ(zavok::smooth(img.data(), 1, 3, p, out.data(), hooks).status,
              zavok::Status::stopped)
        << threads;
    ASSERT_EQ(log.done.size(), 3u) << threads;
    EXPECT_EQ(log.done[1], 0) << threads;  // polled before any pixel was done
    // A search cut short writes nothing.
    for (double v : out) EXPECT_EQ(v, -5.0) << threads;
  }
}

}  // namespace
