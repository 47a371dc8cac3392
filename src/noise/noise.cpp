#include "round-as-written.h"

#include "noise/noise.h"

#include "smoothing/pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <thread>
#include <vector>

namespace zavok {

namespace {

// 6 * qnorm(3/4): the median absolute response of unit white noise, whose
// squared mask weights sum to 36.
constexpr double mask_scale = 6 * 0.67448975019608171;

// Whether to go on: the host's poll, asked from the calling thread about
// every poll_interval_ms; the other threads only read its last answer.
class Going {
 public:
  explicit Going(const Hooks& hooks)
      : hooks_(hooks), caller_(std::this_thread::get_id()), next_(Clock::now() + interval) {}

  bool operator()() {
    if (stopped()) return false;
    if (!hooks_.poll || std::this_thread::get_id() != caller_) return true;
    const Clock::time_point now = Clock::now();
    if (now < next_) return true;
    next_ = now + interval;
    if (hooks_.poll(hooks_.context, Progress())) return true;
    stop_.store(true, std::memory_order_relaxed);
    return false;
  }

  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds interval{poll_interval_ms};
  Hooks hooks_;
  std::thread::id caller_;
  Clock::time_point next_;
  std::atomic<bool> stop_{false};
};

// Responses a pass over them reads between two asks whether to go on.
constexpr std::size_t between_asks = std::size_t{1} << 20;

void responses_rows(const NoisePlane& p, int r0, int r1, double* r, double* g,
                    std::size_t* count) noexcept {
  std::size_t k = 0;
  const std::ptrdiff_t rs = p.row_stride;
  const std::ptrdiff_t cs = p.col_stride;
  for (int i = r0; i < r1; ++i) {
    for (int j = 1; j + 1 < p.ncol; ++j) {
      const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(i) * rs + static_cast<std::ptrdiff_t>(j) * cs;
      double v[3][3];
      bool usable = true;
      bool flat = true;
      for (int a = 0; a < 3 && usable; ++a)
        for (int b = 0; b < 3; ++b) {
          const std::ptrdiff_t at = c + (a - 1) * rs + (b - 1) * cs;
          const double x = p.values[at];
          if (!std::isfinite(x) || (p.alpha && p.alpha[at] == 0)) {
            usable = false;
            break;
          }
          v[a][b] = x;
          flat = flat && x == v[0][0];
        }
      if (!usable || flat) continue;
      // Along the rows first, then across the columns, as noise_sd()'s
      // documentation writes the masks.
      double d[3], e[3], h[3];
      for (int b = 0; b < 3; ++b) {
        d[b] = v[0][b] + -2 * v[1][b] + v[2][b];
        e[b] = -v[0][b] + v[2][b];
        h[b] = v[0][b] + 2 * v[1][b] + v[2][b];
      }
      const double resp = d[0] + -2 * d[1] + d[2];
      const double g1 = e[0] + 2 * e[1] + e[2];
      const double g2 = -h[0] + h[2];
      r[k] = std::fabs(resp);
      g[k] = std::max(std::fabs(g1), std::fabs(g2));
      ++k;
    }
  }
  *count = k;
}

// The k-th smallest (0-based) of the r[i] whose g[i] is at most limit,
// for k below their count: a histogram of the top 16 bits of the values
// (non-negative doubles order as their bits do) finds the bucket, and only
// that bucket's values are sorted. Two passes over the responses, no copy
// of them, each share of the responses on a thread of its own: the counts
// are whole numbers and the bucket's order does not change which value is
// its k-th, so the result never depends on the shares.
constexpr std::size_t buckets = std::size_t{1} << 16;

struct Selection {
  std::size_t n = 0;
  long long shares = 1;
  std::vector<std::uint32_t> tables;  // one histogram per share
  std::vector<std::size_t> counts;    // theirs summed
  std::vector<std::vector<double>> found;
  std::vector<double> bucket;

  // Share s: responses lo .. hi - 1.
  void span(long long s, std::size_t* lo, std::size_t* hi) const {
    const std::size_t q = n / static_cast<std::size_t>(shares),
                      rest = n % static_cast<std::size_t>(shares), us = static_cast<std::size_t>(s);
    *lo = us * q + std::min(us, rest);
    *hi = *lo + q + (us < rest ? 1 : 0);
  }
};

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Runs fn(share, at, end) over every share's responses, in rounds of at
// most between_asks of each, so that the calling thread asks whether to go
// on between rounds even while the other threads finish theirs; each share
// still goes through its responses in order.
template <class Fn>
void in_rounds(const Selection& s, Going* going, const Fn& fn) {
  const std::size_t longest = s.n / static_cast<std::size_t>(s.shares) + 1;
  for (std::size_t off = 0; off < longest && (*going)(); off += between_asks) {
    parallel_for(static_cast<int>(s.shares), s.shares, [&](long long share) {
      std::size_t lo, hi;
      s.span(share, &lo, &hi);
      if (lo + off < hi) fn(share, lo + off, std::min(hi, lo + off + between_asks));
    });
  }
}

// Count of responses kept, with the histogram filled.
std::size_t histogram(const double* r, const double* g, double limit, Selection* s,
                      Going* going) {
  std::fill(s->tables.begin(), s->tables.end(), 0u);
  in_rounds(*s, going, [&](long long share, std::size_t at, std::size_t end) {
    std::uint32_t* t = s->tables.data() + static_cast<std::size_t>(share) * buckets;
    for (std::size_t i = at; i < end; ++i)
      if (g[i] <= limit) ++t[static_cast<std::size_t>(bits_of(r[i]) >> 48)];
  });
  std::fill(s->counts.begin(), s->counts.end(), std::size_t{0});
  for (long long share = 0; share < s->shares; ++share) {
    const std::uint32_t* t = s->tables.data() + static_cast<std::size_t>(share) * buckets;
    for (std::size_t b = 0; b < buckets; ++b) s->counts[b] += t[b];
  }
  std::size_t kept = 0;
  for (std::size_t c : s->counts) kept += c;
  return kept;
}

double select(const double* r, const double* g, double limit, std::size_t k, Selection* s,
              Going* going) {
  std::size_t before = 0;
  std::size_t b = 0;
  while (before + s->counts[b] <= k) before += s->counts[b++];
  for (std::vector<double>& f : s->found) f.clear();
  in_rounds(*s, going, [&](long long share, std::size_t at, std::size_t end) {
    std::vector<double>& mine = s->found[static_cast<std::size_t>(share)];
    for (std::size_t i = at; i < end; ++i)
      if (g[i] <= limit && (bits_of(r[i]) >> 48) == b) mine.push_back(r[i]);
  });
  if (going->stopped()) return 0;
  s->bucket.clear();
  for (const std::vector<double>& f : s->found)
    s->bucket.insert(s->bucket.end(), f.begin(), f.end());
  const std::size_t at = k - before;
  std::nth_element(s->bucket.begin(), s->bucket.begin() + static_cast<std::ptrdiff_t>(at),
                   s->bucket.end());
  return s->bucket[at];
}

// The estimate from the responses with g at most limit (m of them, m > 0).
// Where more than half are exactly 0 but not all (quantised values, many
// exact ties), the median would say 0: Immerkaer's mean absolute response
// then gives the level.
double level(const double* r, const double* g, double limit, std::size_t m, Selection* s,
             Going* going) {
  const double upper = select(r, g, limit, m / 2, s, going);
  const double med =
      m % 2 == 1 ? upper : select(r, g, limit, m / 2 - 1, s, going) / 2 + upper / 2;
  if (going->stopped()) return 0;
  if (med > 0) return med / mask_scale;
  // One sum in the responses' order, on any number of threads.
  double sum = 0;
  for (std::size_t at = 0; at < s->n && (*going)(); at += between_asks) {
    const std::size_t end = std::min(s->n, at + between_asks);
    for (std::size_t i = at; i < end; ++i)
      if (g[i] <= limit) sum += r[i];
  }
  return sum / static_cast<double>(m) * std::sqrt(std::acos(-1.0) / 2) / 6;
}

// Rows of one plane whose responses go to r and g, and how many were
// written there.
struct Job {
  const NoisePlane* plane;
  int r0, r1;
  double* r;
  double* g;
  std::size_t n;
};

// A share of the rows of one job: its responses first go where they would
// if every window were usable, and the gaps are closed afterwards.
struct Span {
  int job;
  int a, b;
  std::size_t count;
};

// Spans of a fixed size, whatever the thread count: a thread woken for
// fewer cells costs more than it saves. The results never depend on the
// spans anyway, as the gaps are closed in row order.
constexpr std::size_t cells_per_span = 65536;

std::size_t width_of(const Job& j) {
  return j.plane->nrow < 3 || j.plane->ncol < 3 || j.r1 <= j.r0
             ? 0
             : static_cast<std::size_t>(j.plane->ncol) - 2;
}

std::size_t offset_of(const Job& j, int a) {
  return static_cast<std::size_t>(a - j.r0) * width_of(j);
}

// The responses of every job, their spans shared among threads threads.
// Without the memory to list the spans or start the threads, each job runs
// whole on this thread (responses_rows throws nothing, so no span has run
// when parallel_for fails).
void respond(Job* jobs, int count, int threads, Going* going) noexcept {
  std::vector<Span> spans;
  std::vector<std::size_t> first;  // jobs[q]'s spans: first[q] .. first[q + 1] - 1
  try {
    first.reserve(static_cast<std::size_t>(count) + 1);
    for (int q = 0; q < count; ++q) {
      first.push_back(spans.size());
      const Job& j = jobs[q];
      const std::size_t width = width_of(j);
      if (width == 0) continue;
      const long long step =
          static_cast<long long>(std::max<std::size_t>(1, cells_per_span / width));
      for (long long a = j.r0; a < j.r1; a += step)
        spans.push_back(
            Span{q, static_cast<int>(a), static_cast<int>(std::min<long long>(j.r1, a + step)), 0});
    }
    first.push_back(spans.size());
    // In rounds of a few spans a thread, so that the calling thread asks
    // whether to go on between rounds even while the others finish theirs.
    const long long total = static_cast<long long>(spans.size());
    const long long round = 4LL * (threads > 1 ? threads : 1);
    for (long long from = 0; from < total && (*going)(); from += round) {
      parallel_for(threads, std::min(round, total - from), [&](long long s) {
        if (!(*going)()) return;
        Span& sp = spans[static_cast<std::size_t>(from + s)];
        const Job& j = jobs[sp.job];
        const std::size_t at = offset_of(j, sp.a);
        responses_rows(*j.plane, sp.a, sp.b, j.r + at, j.g + at, &sp.count);
      });
    }
  } catch (...) {
    for (int q = 0; q < count; ++q) {
      Job& j = jobs[q];
      j.n = 0;
      if (width_of(j) > 0) responses_rows(*j.plane, j.r0, j.r1, j.r, j.g, &j.n);
    }
    return;
  }
  // Close the gaps each span left at its end, keeping row order: one job
  // per thread, as a job's spans move one after the other.
  const auto close = [&](long long q) {
    Job& j = jobs[q];
    j.n = 0;
    for (std::size_t s = first[static_cast<std::size_t>(q)];
         s < first[static_cast<std::size_t>(q) + 1]; ++s) {
      const Span& sp = spans[s];
      const std::size_t at = offset_of(j, sp.a);
      if (at != j.n) {
        std::copy(j.r + at, j.r + at + sp.count, j.r + j.n);
        std::copy(j.g + at, j.g + at + sp.count, j.g + j.n);
      }
      j.n += sp.count;
    }
  };
  try {
    parallel_for(threads, count, close);
  } catch (...) {
    // Nothing in close throws, so parallel_for can only have failed before
    // any share ran (no memory to start it): nothing is closed yet.
    for (int q = 0; q < count; ++q) close(q);
  }
}

}  // namespace

std::size_t noise_responses(const NoisePlane& plane, int r0, int r1, int threads, double* r,
                            double* g) noexcept {
  Job job{&plane, r0, r1, r, g, 0};
  Going going{Hooks()};
  respond(&job, 1, threads, &going);
  return job.n;
}

namespace {

double from_responses(const double* r, const double* g, std::size_t n, int threads,
                      NoiseStatus* status, Going* going) noexcept {
  *status = NoiseStatus::ok;
  if (n < min_noise_responses) {
    *status = NoiseStatus::too_few;
    return std::numeric_limits<double>::quiet_NaN();
  }
  try {
    Selection sel;
    sel.n = n;
    // Shares of at least 131072 responses: a histogram of its own costs
    // each share two passes over 65536 counts.
    sel.shares = std::max(1LL, std::min<long long>(threads, static_cast<long long>(n >> 17)));
    sel.tables.resize(static_cast<std::size_t>(sel.shares) * buckets);
    sel.counts.resize(buckets);
    sel.found.resize(static_cast<std::size_t>(sel.shares));
    const double all = std::numeric_limits<double>::infinity();
    double s = level(r, g, all, histogram(r, g, all, &sel, going), &sel, going);
    for (int pass = 0; pass < 3 && !going->stopped(); ++pass) {
      const double limit = 3 * std::sqrt(12.0) * s;
      const std::size_t m = histogram(r, g, limit, &sel, going);
      // None kept: s is 0 and every window has a gradient, so nothing but
      // structure is left to measure; s stands.
      if (m == 0 || going->stopped()) break;
      s = level(r, g, limit, m, &sel, going);
    }
    if (!going->stopped()) return s;
    *status = NoiseStatus::stopped;
  } catch (...) {
    *status = NoiseStatus::no_memory;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

double noise_from_responses(const double* r, const double* g, std::size_t n, int threads,
                            NoiseStatus* status, const Hooks& hooks) noexcept {
  Going going(hooks);
  return from_responses(r, g, n, threads, status, &going);
}

void noise_sd_planes(const NoisePlane* planes, int n, int threads, double* const* r,
                     double* const* g, double* out, NoiseStatus* status,
                     const Hooks& hooks) noexcept {
  if (n <= 0) return;
  std::vector<Job> jobs;
  try {
    jobs.reserve(static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p)
      jobs.push_back(Job{&planes[p], 1, planes[p].nrow - 1, r[p], g[p], 0});
  } catch (...) {
    for (int p = 0; p < n; ++p) {
      out[p] = std::numeric_limits<double>::quiet_NaN();
      status[p] = NoiseStatus::no_memory;
    }
    return;
  }
  // Every plane's rows in one pass, so that a colour picture keeps all
  // threads busy, then each plane's selection on all of them.
  Going going(hooks);
  respond(jobs.data(), n, threads, &going);
  for (int p = 0; p < n; ++p) {
    status[p] = NoiseStatus::stopped;
    out[p] = std::numeric_limits<double>::quiet_NaN();
    if (!going.stopped())
      out[p] = from_responses(r[p], g[p], jobs[static_cast<std::size_t>(p)].n, threads,
                              &status[p], &going);
  }
}

NoiseStatus NoiseResponses::add(int layer, const NoisePlane& block, int r0, int r1, int threads,
                                const Hooks& hooks) noexcept {
  std::vector<double>& r = r_[static_cast<std::size_t>(layer)];
  std::vector<double>& g = g_[static_cast<std::size_t>(layer)];
  const std::size_t had = r.size();
  const std::size_t room =
      r1 > r0 && block.ncol >= 3
          ? static_cast<std::size_t>(r1 - r0) * static_cast<std::size_t>(block.ncol - 2)
          : 0;
  try {
    r.resize(had + room);
    g.resize(had + room);
  } catch (...) {
    r.resize(had);
    g.resize(had);
    return NoiseStatus::no_memory;
  }
  Job job{&block, r0, r1, r.data() + had, g.data() + had, 0};
  Going going(hooks);
  respond(&job, 1, threads, &going);
  // Shrinking never allocates.
  r.resize(had + job.n);
  g.resize(had + job.n);
  return going.stopped() ? NoiseStatus::stopped : NoiseStatus::ok;
}

double NoiseResponses::estimate(int layer, int threads, NoiseStatus* status,
                                const Hooks& hooks) const noexcept {
  const std::vector<double>& r = r_[static_cast<std::size_t>(layer)];
  const std::vector<double>& g = g_[static_cast<std::size_t>(layer)];
  return noise_from_responses(r.data(), g.data(), r.size(), threads, status, hooks);
}

}  // namespace zavok
