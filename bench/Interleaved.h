#pragma once

// Benchmarks measured beside their anchor: repetitions interleaved, so that
// both see the same machine, with min, median and max of the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

inline void minMedianMax(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min",
                       [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics("max",
                       [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// The main of such a bench: random interleaving on unless the command line says otherwise.
inline int interleavedMain(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
