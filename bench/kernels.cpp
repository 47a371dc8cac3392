// Google Benchmark kernels: the mode search per window size and kernel,
// the trimmed fit per window size and trimmed fraction, the sort, and the
// whole call across thread counts. Cell rates count the window cells
// evaluated in the Newton steps actually taken (the library's counters).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "oracle.h"
#include "robust/robust.h"
#include "smoothing/api.h"
#include "smoothing/joint-sums.h"

namespace {

// A smooth ramp with an edge and noise; eight_bit rounds it to k / 255.
std::vector<double> image(int n, bool eight_bit, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 0.04);
  std::vector<double> img(static_cast<std::size_t>(n) * n);
  for (int s = 0; s < n; ++s)
    for (int r = 0; r < n; ++r) {
      double v = 0.2 + 0.3 * r / n + (s > n / 2 ? 0.35 : 0) + noise(rng);
      v = std::min(1.0, std::max(0.0, v));
      if (eight_bit) v = std::round(v * 255) / 255;
      img[r + static_cast<std::size_t>(n) * s] = v;
    }
  return img;
}

// By index: the kernel and whether the exact one keys cells by value ids
// wherever it can, even where the exps run four at a time.
const zavok::Kernel kernels[] = {zavok::Kernel::literal, zavok::Kernel::exact,
                                 zavok::Kernel::exact, zavok::Kernel::vector};
const bool value_ids_always[] = {false, false, true, false};
const char* kernel_names[] = {"literal", "exact", "exact_keyed", "vector"};

void run_call(benchmark::State& state, int n, int radius, bool eight_bit, int kernel,
              bool trimmed, int threads) {
  const std::vector<double> img = image(n, eight_bit);
  std::vector<double> out(img.size());
  zavok::SmoothParams p;
  p.sigma = 0.1;
  p.spatial = (radius + 0.5) / n;
  p.trimmed = trimmed;
  p.trim = 0.1;
  p.threads = threads;
  zavok::Knobs knobs;
  knobs.kernel = kernels[kernel];
  knobs.value_ids_always = value_ids_always[kernel];
  // The literal kernel counts nothing: its steps are the exact kernel's.
  zavok::Counters counted;
  zavok::Knobs counting = knobs;
  if (counting.kernel == zavok::Kernel::literal) counting.kernel = zavok::Kernel::exact;
  counting.counters = &counted;
  zavok::smooth(img.data(), n, n, p, nullptr, out.data(), zavok::Hooks(), counting);
  for (auto _ : state) {
    zavok::smooth(img.data(), n, n, p, nullptr, out.data(), zavok::Hooks(), knobs);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["cells/s"] =
      benchmark::Counter(counted.cells * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(n) * n * state.iterations(),
                                                  benchmark::Counter::kIsRate);
  state.counters["steps/pixel"] = counted.steps / (static_cast<double>(n) * n);
  state.counters["cells/call"] = counted.cells;
}

// Mode search, one thread: args radius, 8-bit (0/1), kernel index.
void BM_Mode(benchmark::State& state) {
  const int radius = static_cast<int>(state.range(0));
  const bool eight_bit = state.range(1) != 0;
  const int k = static_cast<int>(state.range(2));
  state.SetLabel(std::string(kernel_names[k]) + (eight_bit ? " 8-bit" : " continuous"));
  run_call(state, 64, radius, eight_bit, k, false, 1);
}
BENCHMARK(BM_Mode)
    ->ArgsProduct({{2, 5, 10}, {0, 1}, {0, 1, 2, 3}})
    ->ArgNames({"radius", "8bit", "kernel"})
    ->Unit(benchmark::kMillisecond);

// The test suite's oracle (tests/cpp/oracle.h) on the same images: every
// factor afresh and clamped indexing, the slowest literal evaluation.
// Cell rates use the exact kernel's counts, which are the oracle's.
void BM_Oracle(benchmark::State& state) {
  const int radius = static_cast<int>(state.range(0));
  const bool eight_bit = state.range(1) != 0;
  const int n = 64;
  const std::vector<double> img = image(n, eight_bit);
  const double spatial = (radius + 0.5) / n;
  zavok::SmoothParams p;
  p.sigma = 0.1;
  p.spatial = spatial;
  std::vector<double> out(img.size());
  zavok::Counters counted;
  zavok::Knobs counting;
  counting.kernel = zavok::Kernel::exact;
  counting.counters = &counted;
  zavok::smooth(img.data(), n, n, p, nullptr, out.data(), zavok::Hooks(), counting);
  for (auto _ : state) {
    std::vector<double> r = oracle::cggm(img, n, n, p.sigma, spatial);
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["cells/s"] =
      benchmark::Counter(counted.cells * state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(eight_bit ? "oracle 8-bit" : "oracle continuous");
}
BENCHMARK(BM_Oracle)
    ->ArgsProduct({{2, 5, 10}, {0, 1}})
    ->ArgNames({"radius", "8bit"})
    ->Unit(benchmark::kMillisecond);

#if defined(__x86_64__)
#include <immintrin.h>

// Ten independent chains of 256-bit fused multiply-adds: as many as the
// machine can retire, with no memory traffic. Returns a value so that the
// work is not optimised away.
__attribute__((target("avx2,fma"))) double fma_chains(long rounds) {
  __m256d a[10];
  for (int i = 0; i < 10; ++i) a[i] = _mm256_set1_pd(1.0 + i * 1e-3);
  const __m256d m = _mm256_set1_pd(0.999999), c = _mm256_set1_pd(1e-7);
  for (long r = 0; r < rounds; ++r)
    for (int i = 0; i < 10; ++i) a[i] = _mm256_fmadd_pd(a[i], m, c);
  double s = 0;
  for (int i = 0; i < 10; ++i) s += _mm256_cvtsd_f64(a[i]);
  return s;
}

// The machine's own ceiling for the kernels above, which are bound by
// vector arithmetic: 256-bit FMAs per second per thread, on 1 .. all
// threads at once. The rate per thread on n threads over the rate on one
// is the best thread efficiency any arithmetic-bound code can reach here.
void BM_Ceiling(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    state.SkipWithError("no AVX2 and FMA on this CPU");
    return;
  }
  int threads = static_cast<int>(state.range(0));
  if (threads == 0) threads = static_cast<int>(std::thread::hardware_concurrency());
  const long rounds = 20000000;
  std::vector<double> sink(threads);
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
      pool.emplace_back([&sink, i, rounds] { sink[i] = fma_chains(rounds); });
    for (std::thread& t : pool) t.join();
    benchmark::DoNotOptimize(sink.data());
  }
  const double per_thread = 10.0 * rounds * state.iterations();
  state.counters["fma/s per thread"] =
      benchmark::Counter(per_thread, benchmark::Counter::kIsRate);
  state.SetLabel("threads " + std::to_string(threads));
}
BENCHMARK(BM_Ceiling)
    ->ArgsProduct({{1, 2, 4, 8, 0}})
    ->ArgNames({"threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif

// Whole call, radius 5: args image side, kernel index, threads (0 = all).
void BM_Threads(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  int threads = static_cast<int>(state.range(2));
  if (threads == 0) threads = static_cast<int>(std::thread::hardware_concurrency());
  state.SetLabel(std::string(kernel_names[k]) + " threads " + std::to_string(threads));
  run_call(state, n, 5, false, k, false, threads);
}
BENCHMARK(BM_Threads)
    ->ArgsProduct({{512, 768}, {1, 3}, {1, 2, 4, 8, 0}})
    ->ArgNames({"n", "kernel", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// 2048 x 2048: one call per repetition.
BENCHMARK(BM_Threads)
    ->ArgsProduct({{2048}, {1, 3}, {1, 2, 4, 8, 0}})
    ->ArgNames({"n", "kernel", "threads"})
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// What a call costs beyond its window cells: 1024 x 1024, vectorised, at
// radius 1 to 4, on 1, 4 and all threads (0). A line through the times
// against cells/call crosses zero cells at the cost of the call itself:
// padding, range, scratch, threads and the wait for the last of them
// (bench/fixed-cost.R fits it). At radius 1 one thread's time over all
// threads' is the efficiency of a call whose cells cost little.
void BM_FixedCost(benchmark::State& state) {
  const int radius = static_cast<int>(state.range(0));
  int threads = static_cast<int>(state.range(1));
  if (threads == 0) threads = static_cast<int>(std::thread::hardware_concurrency());
  state.SetLabel("vector threads " + std::to_string(threads));
  run_call(state, 1024, radius, false, 3, false, threads);
}
BENCHMARK(BM_FixedCost)
    ->ArgsProduct({{1, 2, 3, 4}, {1, 4, 0}})
    ->ArgNames({"radius", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The trimmed smoother beside the plain one, whole calls on one thread,
// exact path: args radius, 8-bit (0/1), trimmed (0/1). Windows of N = 441,
// 2601 and 4225 cells on images four radii and a bit wide, so that most
// windows see the image rather than its replicated border.
void BM_TrimmedCall(benchmark::State& state) {
  const int radius = static_cast<int>(state.range(0));
  const bool eight_bit = state.range(1) != 0;
  const bool trimmed = state.range(2) != 0;
  const int side = 2 * radius + 1;
  state.SetLabel(std::string(trimmed ? "cggm_lts" : "cggm") + " N " +
                 std::to_string(side * side) + (eight_bit ? " 8-bit" : " continuous"));
  run_call(state, 4 * radius + 32, radius, eight_bit, 1, trimmed, 1);
}
BENCHMARK(BM_TrimmedCall)
    ->ArgsProduct({{10, 25, 32}, {0, 1}, {0, 1}})
    ->ArgNames({"radius", "8bit", "trimmed"})
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Trimmed fit of one window: args N, trimmed percent.
void BM_Trimmed(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int t = static_cast<int>(n * state.range(1) / 100);
  std::mt19937 rng(3);
  std::normal_distribution<double> d(0, 1);
  std::vector<double> x(n);
  for (double& v : x) v = d(rng);
  std::vector<int> mask(n), idx(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zavok::lts_scratch(x.data(), n, t, mask.data(), idx.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Trimmed)->ArgsProduct({{25, 121, 441, 1681}, {10, 25, 50}})->ArgNames({"N", "t%"});

// Full sort of N values (the copy back into place is timed with it).
void BM_Sort(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> src(n), a(n);
  for (double& v : src) v = u(rng);
  for (auto _ : state) {
    std::copy(src.begin(), src.end(), a.begin());
    zavok::qsort(a.data(), n, 0, n - 1, 1);
    benchmark::DoNotOptimize(a.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Sort)->Arg(25)->Arg(441)->Arg(1681)->Arg(10000)->ArgName("N");

// The joint colour search beside one grey channel, as bench/colour-ratio.R
// times whole calls: uniform values, radius 3 (bandwidth 3), sigma 0.1,
// tol sigma / 100, clamped, one thread. Args channels (1: the grey driver
// on the first channel), mode (0 exact, 1 vectorised, 2 trimmed 0.2) and
// the image's side.
// steps/pixel tells whether grey and colour do comparable work.
void BM_Colour(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  const int n = static_cast<int>(state.range(2));
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> img(static_cast<std::size_t>(n) * n * channels);
  for (double& v : img) v = u(rng);
  std::vector<double> out(img.size());
  zavok::SmoothParams p;
  p.sigma = 0.1;
  p.window = true;
  p.radius = 3;
  p.bandwidth = 3;
  p.tol = p.sigma / 100;
  p.clamp = true;
  p.exact = mode != 1;
  p.trimmed = mode == 2;
  p.trim = 0.2;
  p.threads = 1;
  zavok::Counters counted;
  auto call = [&](zavok::Counters* c) {
    if (channels == 1) {
      zavok::Knobs knobs;
      knobs.counters = c;
      zavok::smooth(img.data(), n, n, p, nullptr, out.data(), zavok::Hooks(), knobs);
    } else {
      zavok::JointParams jp;
      jp.channels = channels;
      zavok::Knobs knobs;
      knobs.counters = c;
      zavok::smooth(img.data(), n, n, p, &jp, out.data(), zavok::Hooks(), knobs);
    }
  };
  call(&counted);
  for (auto _ : state) {
    call(nullptr);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  static const char* modes[] = {"exact", "vector", "trimmed"};
  state.SetLabel(std::string(modes[mode]) + " channels " + std::to_string(channels));
  state.counters["steps/pixel"] = counted.steps / (static_cast<double>(n) * n);
  state.counters["cells/step"] = counted.steps > 0 ? counted.cells / counted.steps : 0;
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(n) * n * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Colour)
    ->ArgsProduct({{1, 3}, {0, 1, 2}, {256, 512}})
    ->ArgNames({"channels", "mode", "side"})
    ->Unit(benchmark::kMillisecond);

// One step's window sums of the colour search alone, over a 7 x 7 window of
// uniform values at sigma 0.1: args channels, form (0 scalar, 1 AVX2 exact,
// 2 vectorised).
void BM_ColourSums(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int form = static_cast<int>(state.range(1));
  zavok::joint::SumsFn f = form == 0   ? zavok::joint::sums_scalar(channels)
                           : form == 1 ? zavok::joint::sums_exact_simd(channels)
                                       : zavok::joint::sums_vector(channels);
  if (!f) {
    state.SkipWithError("not in this build");
    return;
  }
  const int n = 49;
  const std::size_t cap = 52;
  std::vector<double> store(cap * zavok::joint::scratch_per_cell(channels));
  zavok::joint::Gathered s;
  s.cap = cap;
  s.x = store.data();
  s.d = s.x + channels * cap;
  s.z = s.d + channels * cap;
  s.a = s.z + channels * cap;
  s.b = s.a + cap;
  s.e = s.b + cap;
  std::mt19937 rng(6);
  std::uniform_real_distribution<double> u(0, 1);
  for (std::size_t i = 0; i < cap; ++i) {
    for (int c = 0; c < channels; ++c) s.x[c * cap + i] = u(rng);
    s.a[i] = u(rng);
    s.b[i] = u(rng);
  }
  zavok::joint::Tables t;
  t.sigma = 0.1;
  t.s2 = t.sigma * t.sigma;
  t.s4 = std::pow(t.sigma, 4);
  t.inv_s2 = 1 / t.s2;
  t.denom = t.sigma * std::sqrt(2 * M_PI);
  const double y[4] = {0.5, 0.4, 0.6, 0.5};
  double g[4], H[16];
  for (auto _ : state) {
    f(t, s, n, y, g, H);
    benchmark::DoNotOptimize(g);
    benchmark::DoNotOptimize(H);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ColourSums)->ArgsProduct({{1, 3}, {0, 1, 2}})->ArgNames({"channels", "form"});

}  // namespace

BENCHMARK_MAIN();
