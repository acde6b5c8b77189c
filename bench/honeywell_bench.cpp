// Honeywell package and delta set on a large generated chart database (KEL_BENCH_AIRPORTS
// airports, default 4000, 11 charts each, made once per run in KEL_BENCH_DIR or the system's
// temporary folder). Each is measured alternately with an anchor: the package beside inflating
// every member whole into a buffer of its full size (what reading the members' last bytes
// would cost without streaming), the delta set beside a plain copy of the pack.
#include "ChartBinUtil.h"
#include "ChartGen.h"
#include "HoneywellDDL.h"
#include "HoneywellPack.h"
#include "LargeChartDb.h"
#include "PackIO.h"
#include "PairedRuns.h"
#include "PathUtil.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

struct BenchSet {
  fs::path root, pkg;
  chartgen::ChartDb gen;
  uint64_t packBytes = 0;
  size_t members = 0;
};
std::unique_ptr<BenchSet> g_set;
const std::list<std::string> kCodes = {"001AB00001", "002AC00005", "003AD00006"};

void Prepare() {
  g_set = std::make_unique<BenchSet>();
  BenchSet& s = *g_set;
  s.root = benchdb::uniqueRoot("hw");
  chartgen::DbParams p = benchdb::largeDb();
  p.honeywellFiles = true;
  s.gen = chartgen::GenerateChartDb(s.root / "db", p);
  chartgen::GenerateHoneywellOem(s.root / "oem");
  s.pkg = s.root / "pkg";
  chartgen::StageHoneywellSet(s.gen, s.root / "oem", s.pkg);
  s.packBytes = fs::file_size(s.pkg / "charts_data" / "charts.bin");
  s.members = chartgen::ParsePack(chartgen::ReadBytes(s.pkg / "charts_data" / "charts.bin")).size();
  fprintf(stderr, "pack: %zu members, %.1f MB\n", s.members, s.packBytes / 1e6);
}

void Package() {
  std::vector<metaData::FileData> files;
  if (HoneywellPack().PackageCharts((g_set->root / "db").string(), g_set->pkg.string(), "S", kCodes,
                                    "202312.1", files, nullptr, nullptr) != 0)
    throw std::runtime_error("package failed");
}

// Every current member inflated whole, as a full-size buffer per member.
void InflateWhole() {
  std::ifstream in((g_set->pkg / "charts_data" / "charts.bin").string(), std::ios::binary);
  ChartBinUtil::SPackFileHdr hdr;
  ChartBinUtil::Table table;
  if (!packio::ReadAt(in, 0, &hdr, sizeof hdr) ||
      !ChartBinUtil::ReadFileTable(in, hdr.tableOffset, hdr.count, table))
    throw std::runtime_error("pack unreadable");
  uint32_t sum = 0;
  for (const ChartBinUtil::SFileTableEntry& e : table) {
    if (e.flags != 0) continue;
    std::vector<unsigned char> full(e.fullSize);
    if (ChartBinUtil::ExtractChart(in, &e, full.data(), e.fullSize) == 0 && full.size() >= 4)
      sum += full.back();
  }
  benchmark::DoNotOptimize(sum);
}

void BM_HoneywellPackage(benchmark::State& state) {
  bench::PairedRuns runs;
  runs.Run(state, Package, InflateWhole);
  runs.Report(state, static_cast<double>(g_set->members));
}
BENCHMARK(BM_HoneywellPackage)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_HoneywellDeltaSet(benchmark::State& state) {
  Package();
  const fs::path ddl = g_set->root / "DDL", copy = g_set->root / "copy.bin";
  bench::PairedRuns runs;
  runs.Run(
      state, [&] { DeltaLoading::dataLoad(g_set->pkg.string(), ddl.string(), nullptr, nullptr); },
      [&] { PathUtil::CopyFile(g_set->pkg / "charts_data" / "charts.bin", copy, false); },
      [&] { fs::remove_all(ddl); }, [&] { fs::remove(copy); });
  runs.Report(state);
  state.counters["pack_MB"] = g_set->packBytes / 1e6;
}
BENCHMARK(BM_HoneywellDeltaSet)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  Prepare();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_set->root);
  return 0;
}
