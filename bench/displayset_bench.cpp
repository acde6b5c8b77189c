// Display chart sets from a large generated chart database: the Universal Avionics and the MX20
// set beside a plain copy of the database's files, which is what a conversion that only copies
// the pack and rewrites its table should come close to. The database (KEL_BENCH_AIRPORTS
// airports, default 4000, 11 charts each) is made once per run in KEL_BENCH_DIR (default: the
// system's temporary folder) and removed at the end.
#include "ChartCovUtil.h"
#include "ChartGen.h"
#include "ChartQS2Convert.h"
#include "Interleaved.h"
#include "LargeChartDb.h"
#include "PathUtil.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cstdlib>
#include <memory>

namespace fs = boost::filesystem;

namespace {

struct BenchSet {
  fs::path root, db;
  uint64_t bytes = 0;
};
std::unique_ptr<BenchSet> g_set;

void Prepare() {
  g_set = std::make_unique<BenchSet>();
  BenchSet& s = *g_set;
  s.root = benchdb::uniqueRoot("displayset");
  chartgen::DbParams p = benchdb::largeDb();
  p.displayTables = true;
  s.db = s.root / "db";
  chartgen::GenerateChartDb(s.db, p);
  s.bytes = ChartCovUtil::GetFileSizeTotal(s.db, false);
  fprintf(stderr, "chart database: %d airports, %.1f MB\n", p.airports, s.bytes / 1e6);
}

fs::path Fresh(const char* name) {
  const fs::path p = g_set->root / name;
  fs::remove_all(p);
  return p;
}

template <void (*Convert)(const fs::path&, const fs::path&, const std::string&, const std::string&)>
void BM_Convert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dst = Fresh("set");
    state.ResumeTiming();
    try {
      Convert(g_set->db, dst, "bench", "1");
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_set->bytes));
}
BENCHMARK_TEMPLATE(BM_Convert, &ChartQS2Convert::createQS2universal)
    ->Name("BM_UniversalSet")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->Apply(minMedianMax);
BENCHMARK_TEMPLATE(BM_Convert, &ChartQS2Convert::createMX20)
    ->Name("BM_Mx20Set")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->Apply(minMedianMax);

// The anchor: the database's files copied as they are.
void BM_PlainCopyOfTheDatabase(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dst = Fresh("copy");
    fs::create_directories(dst);
    state.ResumeTiming();
    PathUtil::CopyDirectory(g_set->db, dst);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_set->bytes));
}
BENCHMARK(BM_PlainCopyOfTheDatabase)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->Apply(minMedianMax);

}  // namespace

int main(int argc, char** argv) {
  Prepare();
  const int rc = interleavedMain(argc, argv);
  fs::remove_all(g_set->root);
  return rc;
}
