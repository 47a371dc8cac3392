// The level-stack engine's kernels: one level's planes through the row and
// the column pass of a 64 x 64 tile, at radii whose cost should not grow,
// the planes' values of a cell, and one pixel's climb on a level stack.
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVOK_BENCHMARKS=ON
//   cmake --build build/bench -j4 --target zavok_bench_levels
//   build/bench/zavok_bench_levels --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "smoothing/levels-climb.h"
#include "smoothing/levels-planes.h"

namespace {

using namespace zavok::levels;

constexpr int tile = 64;

// The row pass over the 64 outputs of one region row, four planes side by
// side; items: output cells (one per plane).
void BM_RowPass(benchmark::State& state) {
  const int r = static_cast<int>(state.range(0));
  AxisFilter f = make_axis_filter(r, r, 1.0);
  const int len = tile + 2 * r;
  tabulate(&f, 0, static_cast<std::size_t>(len));
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> in(4 * static_cast<std::size_t>(len)), out(4 * tile);
  for (double& v : in) v = u(rng);
  PassScratch scratch;
  for (auto _ : state) {
    filter_row(f, in.data(), tile, 0, out.data(), &scratch);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 3 * tile);
  state.SetLabel(f.cosine ? "cosine " + std::to_string(f.terms) : "taps");
}
BENCHMARK(BM_RowPass)->Arg(3)->Arg(6)->Arg(12)->Arg(25)->Arg(50)->ArgName("radius");

// The column pass of one level over a 64 x 64 tile (three planes a cell);
// items: output cells.
void BM_ColumnPass(benchmark::State& state) {
  const int r = static_cast<int>(state.range(0));
  AxisFilter f = make_axis_filter(r, r, 200.0);
  const int rows_in = tile + 2 * r, cols = 3 * tile;
  tabulate(&f, 0, static_cast<std::size_t>(rows_in));
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<float> in(static_cast<std::size_t>(rows_in) * cols), out(tile * cols);
  for (float& v : in) v = u(rng);
  PassScratch scratch;
  for (auto _ : state) {
    filter_columns(f, in.data(), nullptr, rows_in, cols, cols, 0, out.data(), &scratch);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * tile * cols);
  state.SetLabel(f.cosine ? "cosine " + std::to_string(f.terms) : "taps");
}
BENCHMARK(BM_ColumnPass)->Arg(3)->Arg(6)->Arg(12)->Arg(25)->Arg(50)->ArgName("radius");

// A cell's values at every level it enters; items: cells.
void BM_PlaneValues(benchmark::State& state) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 50);
  std::vector<double> xs(1024);
  for (double& v : xs) v = u(rng);
  double w[32], m[32], q[32];
  for (auto _ : state) {
    for (double x : xs) {
      long long first, last;
      levels_of(x, &first, &last);
      plane_values(x, first, static_cast<int>(last - first + 1), w, m, q);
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
    }
  }
  auto fetch = [&](long long i, Sample* out) {
    if (i >= 0 && i < static_cast<long long>(stack.size())) *out = stack[static_cast<std::size_t>(i)];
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
