// Chart database cut benchmarks on a large generated chart database with its VFR set: a full
// coverage cut beside a plain copy of the same files, area estimates keeping 10, 50 and 90 %
// of the airports, and the VFR merge. The set (KEL_BENCH_AIRPORTS airports, default 4000,
// 11 charts each) is made once per run in KEL_BENCH_DIR (default: the system's temporary
// folder) and removed at the end.
#include "ChartCovUtil.h"
#include "ChartGen.h"
#include "Interleaved.h"
#include "LargeChartDb.h"
#include "MergeVFR.h"
#include "PathUtil.h"
#include "RegionFile.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <sys/resource.h>

#include <cstdlib>
#include <list>
#include <memory>

namespace fs = boost::filesystem;

namespace {

// One generated set serves all the benchmarks here: db is the input they read, while root also
// holds the folders they write. The cut, the plain copy and the merge all report their throughput
// against bytes, the size of the whole database, so their rates can be compared directly.
struct BenchSet {
  fs::path root, db;
  chartgen::ChartDb gen;
  uint64_t bytes = 0;
};
// Filled by Prepare before the benchmarks run; they dereference it without a check.
std::unique_ptr<BenchSet> g_set;

std::string CodeOf(uint32_t key) {
  std::string code;
  CodesNKeys::Key2Code(key, code);
  return code;
}

void Prepare() {
  g_set = std::make_unique<BenchSet>();
  BenchSet& s = *g_set;
  s.root = benchdb::uniqueRoot("cut");
  chartgen::DbParams p = benchdb::largeDb();
  p.cutTables = true;
  s.db = s.root / "db";
  s.gen = chartgen::GenerateChartDb(s.db, p);
  s.bytes = ChartCovUtil::GetFileSizeTotal(s.db, false);
  fprintf(stderr, "chart database: %d airports, %.1f MB\n", p.airports, s.bytes / 1e6);
}

// Linux gives ru_maxrss in KiB, hence the division by 1024. It is the high-water mark of the whole
// process and never falls, so it also covers the generation in Prepare and whatever ran earlier.
double PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// Deletes the named folder under root with its contents and makes it again empty. Call it with the
// timer paused, or the deletion counts as work.
fs::path Fresh(const char* name) {
  const fs::path p = g_set->root / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void BM_CoverageCut(benchmark::State& state) {
  const std::list<std::string> codes = {CodeOf(chartgen::CoverageKey(1, 'A', 'B', 1)),
                                        CodeOf(chartgen::CoverageKey(3, 'A', 'D', 6))};
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dst = Fresh("cut");
    state.ResumeTiming();
    ChartCovUtil util(nullptr);
    util.SubsetCoveragsDBF(g_set->db / "coverags.dbf", dst / "coverags.dbf", codes);
    // This call gets only the two folders, not the codes, so the coverages must have been narrowed
    // by the call above first.
    if (util.CreateSubsetFromCoveragesDBF(g_set->db, dst, true, true) != 0) state.SkipWithError("cut failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_set->bytes));
  state.counters["peak_MiB"] = PeakMiB();
}
// With one iteration per repetition, each of the five results is a single cut into an emptied
// folder.
BENCHMARK(BM_CoverageCut)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->Apply(minMedianMax);

// The anchor: the same files copied as they are.
void BM_PlainCopyOfTheDatabase(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dst = Fresh("copy");
    state.ResumeTiming();
    PathUtil::CopyDirectory(g_set->db, dst);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_set->bytes));
}
BENCHMARK(BM_PlainCopyOfTheDatabase)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->Apply(minMedianMax);

void BM_AreaEstimate(benchmark::State& state) {
  const auto& ids = g_set->gen.airports;
  std::string list;
  // Takes the first range(0) percent of the airports. Multiplying before dividing keeps small sets
  // from rounding to nothing: 15 airports at 10 give 150 / 100 = 1. Every id, the last included,
  // is followed by a comma.
  for (size_t i = 0; i < ids.size() * static_cast<size_t>(state.range(0)) / 100; ++i) list += ids[i] + ",";
  for (auto _ : state) {
    ChartCovUtil util(nullptr);
    int selected = 0, all = 0;
    uint64_t subset = 0, full = 0;
    const int rc = util.EstimateSubsetSize(g_set->db, g_set->root / "none", 0, 0, 0, 0, 1, list, &selected,
                                           &all, &subset, &full, false);
    if (rc != 0) state.SkipWithError("estimate failed");
    // The share is of bytes, whereas the argument is a share of airports, so the two need not
    // agree.
    state.counters["kept_pct"] = 100.0 * subset / full;
  }
}
BENCHMARK(BM_AreaEstimate)
    ->Arg(10)
    ->Arg(50)
    ->Arg(90)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->Apply(minMedianMax);

void BM_VfrMerge(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dst = g_set->root / "merge";
    // Unlike Fresh, this leaves the folder missing, so the merge starts without a destination.
    fs::remove_all(dst);
    state.ResumeTiming();
    if (MergeVFR::MergeVFRintoIFR(g_set->db, dst) != 0) state.SkipWithError("merge failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_set->bytes));
}
BENCHMARK(BM_VfrMerge)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->Apply(minMedianMax);

}  // namespace

int main(int argc, char** argv) {
  // Runs before the arguments are parsed, so the set is generated whatever benchmarks they select.
  Prepare();
  const int rc = interleavedMain(argc, argv);
  fs::remove_all(g_set->root);
  return rc;
}
