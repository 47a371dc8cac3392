// The level-stack engine's kernels: a region row's first pass at every
// level of a tile, at radii whose cost should not grow, the planes' values
// of a cell, and one pixel's climb on a level stack.
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVOK_BENCHMARKS=ON
//   cmake --build build/bench -j4 --target zavok_bench_levels
//   build/bench/zavok_bench_levels --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "smoothing/levels-climb.h"
#include "smoothing/levels-lanes.h"
#include "smoothing/levels-planes.h"

namespace {

using namespace zavok::levels;

constexpr int tile = 128;

// The first pass over one region row of a tile 128 wide whose values span
// 25 sigma (a textured photograph at sigma 10), every level at
// once (48 levels); arg 1 the vector kernels, arg 2 the taps whichever form
// is cheaper. Items: output cells (of all levels).
void BM_RowPass(benchmark::State& state) {
  const int r = static_cast<int>(state.range(0));
  const bool simd = state.range(1) != 0;
  AxisFilter f = make_axis_filter(r, r, max_plane_value);
  if (state.range(2) != 0) f.cosine = false;  // the taps, whatever is cheaper
  const int len = tile + 2 * r;
  tabulate(&f, 0, static_cast<std::size_t>(len));
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(0, 25.5);
  std::vector<double> xs(static_cast<std::size_t>(len));
  for (double& v : xs) v = u(rng);
  const long long base = -7;
  const int slots = 48;
  std::vector<float> out(static_cast<std::size_t>(tile) * planes * slots);
  RowScratch scratch;
  const LaneKernels& lanes = lane_kernels(simd);
  for (auto _ : state) {
    filter_levels_row(f, lanes, xs.data(), tile, 0, base, slots, out.data(), planes * slots,
                      &scratch);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * tile);
  state.SetLabel(f.cosine ? "cosine " + std::to_string(f.terms) : "taps");
}
BENCHMARK(BM_RowPass)
    ->ArgsProduct({{3, 6, 12, 25, 50}, {0, 1}, {0, 1}})
    ->ArgNames({"radius", "simd", "taps"});

// A cell's values at every level it enters; items: cells.
void BM_PlaneValues(benchmark::State& state) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 50);
  std::vector<double> xs(1024);
  for (double& v : xs) v = u(rng);
  double w[32], m[32], q[32], c[32];
  for (auto _ : state) {
    for (double x : xs) {
      long long first, last;
      levels_of(x, &first, &last);
      plane_values(x, first, static_cast<int>(last - first + 1), w, m, q, c);
      benchmark::DoNotOptimize(w);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(xs.size()));
}
BENCHMARK(BM_PlaneValues);

// One pixel's climb on the levels of a window of two bumps, from starts
// spread over them; items: pixels.
void BM_Climb(benchmark::State& state) {
  const double sigma = 4;
  std::vector<Sample> stack(200);
  for (std::size_t i = 0; i < stack.size(); ++i) {
    const double s = static_cast<double>(i) * level_spacing;
    for (double centre : {40.0, 44.0}) {
      const double z = centre - s, e = std::exp(-0.5 * z * z);
      stack[i].w += e;
      stack[i].m += e * z;
      stack[i].q += e * z * z;
      stack[i].c += e * z * z * z;
    }
  }
  auto one = [&](long long i, Sample* out) {
    if (i >= 0 && i < static_cast<long long>(stack.size())) *out = stack[static_cast<std::size_t>(i)];
  };
  auto fetch = [&](long long i, Interval* v) {
    Sample a, b;
    one(i, &a);
    one(i + 1, &b);
    interval(a, b, v);
  };
  std::vector<double> starts(256);
  for (std::size_t i = 0; i < starts.size(); ++i) starts[i] = sigma * (38 + 8.0 * i / starts.size());
  long long steps = 0;
  for (auto _ : state) {
    for (double y0 : starts) {
      int n = 0;
      benchmark::DoNotOptimize(climb(y0, sigma, sigma / 100, fetch, &n));
      steps += n;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(starts.size()));
  state.counters["steps"] = benchmark::Counter(static_cast<double>(steps) / state.iterations() /
                                               static_cast<double>(starts.size()));
}
BENCHMARK(BM_Climb);

}  // namespace

BENCHMARK_MAIN();
