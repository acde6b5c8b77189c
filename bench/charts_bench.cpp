// Chart pack benchmarks on a large generated chart database: lookup and extraction, the
// CRC-32Q seal, twelve updates, and their finalisation beside a plain copy of the same bytes.
// The set (about 20,000 airports and 250,000 members, 1 GB) is made once per run, only when
// the disk has room, in KEL_BENCH_DIR (default: the system's temporary folder), and removed
// at the end. KEL_BENCH_AIRPORTS scales it down.
#include "CalcCRC.h"
#include "ChartBinUtil.h"
#include "ChartGen.h"
#include "PairedRuns.h"
#include "PathUtil.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

struct BenchSet {
  fs::path root;
  fs::path base;     // the generated charts.bin
  fs::path updated;  // base with 12 update packs applied, not compacted
  ChartBinUtil::Table table;
  uint64_t baseBytes = 0;
  uint64_t updatedBytes = 0;
  double applySeconds = 0;
  std::string skip;
};
std::unique_ptr<BenchSet> g_set;

int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? atoi(v) : fallback;
}

void Prepare() {
  g_set = std::make_unique<BenchSet>();
  BenchSet& s = *g_set;
  const char* dir = getenv("KEL_BENCH_DIR");
  s.root = fs::path(dir != nullptr && *dir ? dir : fs::temp_directory_path()) /
           fs::unique_path("kel-charts-bench-%%%%");
  fs::create_directories(s.root);
  chartgen::DbParams p;
  p.airports = EnvInt("KEL_BENCH_AIRPORTS", 20000);
  p.chartsPerAirport = 11;
  p.memberBytes = 6000;
  p.payloadPool = 512;
  p.sealPack = false;
  const uint64_t expected = uint64_t(p.airports) * 13 * 4200;
  // The base, the updated copy (about twice the base), and for the finalisations and the
  // plain copies their inputs, work files and outputs.
  const uint64_t need = expected * 12;
  if (fs::space(s.root).available < need) {
    s.skip = "not enough disk space for the chart set";
    return;
  }
  chartgen::ChartDb db = chartgen::GenerateChartDb(s.root / "db", p);
  s.base = s.root / "db" / "charts.bin";
  ChartBinUtil::UpdateChartsBinCRC(s.base.string(), nullptr, nullptr, nullptr);
  s.baseBytes = fs::file_size(s.base);
  std::ifstream in(s.base.string(), std::ios::binary);
  ChartBinUtil::SPackFileHdr hdr{};
  ChartBinUtil::ReadHeaderAndFileTable(in, 0, hdr, s.table);
  ChartBinUtil::SortFileTable(s.table);

  // Twelve update packs, applied in turn to a copy of the base.
  const fs::path merge = s.root / "merge";
  fs::create_directories(merge);
  s.updated = merge / "charts.bin";
  fs::copy_file(s.base, s.updated);
  std::vector<fs::path> packs;
  for (int i = 0; i < 12; ++i) {
    chartgen::UpdateParams u;
    u.seed = 100 + static_cast<uint32_t>(i);
    u.beginDate = std::to_string(2460014 + 14 * i);
    packs.push_back(s.root / ("update" + std::to_string(i) + ".bin"));
    chartgen::GenerateUpdatePack(db, packs.back(), u);
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (const fs::path& u : packs) ChartBinUtil::AddCoverageToChartsBin(u.string(), s.updated.string());
  s.applySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  db.folder = merge;
  chartgen::WriteChartsTable(db);
  s.updatedBytes = fs::file_size(s.updated);
  fprintf(stderr,
          "chart set: %zu members, base %.2f GB, after 12 updates %.2f GB; 12 updates applied in %.2f s\n",
          s.table.size(), s.baseBytes / 1e9, s.updatedBytes / 1e9, s.applySeconds);
}

bool Ready(benchmark::State& state) {
  if (!g_set->skip.empty()) {
    state.SkipWithError(g_set->skip.c_str());
    return false;
  }
  return true;
}

void BM_PackLookup(benchmark::State& state) {
  if (!Ready(state)) return;
  const ChartBinUtil::Table& t = g_set->table;
  std::mt19937 rng(1);
  for (auto _ : state) {
    const ChartBinUtil::SFileTableEntry& e = t[rng() % t.size()];
    benchmark::DoNotOptimize(ChartBinUtil::GetFileInfo(t, e.name, 'A'));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PackLookup);

void BM_PackExtract(benchmark::State& state) {
  if (!Ready(state)) return;
  const ChartBinUtil::Table& t = g_set->table;
  std::ifstream in(g_set->base.string(), std::ios::binary);
  std::vector<unsigned char> out;
  std::mt19937 rng(2);
  uint64_t bytes = 0;
  for (auto _ : state) {
    const ChartBinUtil::SFileTableEntry& e = t[rng() % t.size()];
    out.resize(e.fullSize);
    if (ChartBinUtil::ExtractChart(in, &e, out.data(), e.fullSize) != 0)
      state.SkipWithError("extract failed");
    bytes += e.fullSize;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PackExtract);

void BM_Crc32QSealOfThePack(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state)
    if (ChartBinUtil::UpdateChartsBinCRC(g_set->base.string(), nullptr, nullptr, nullptr) != 0)
      state.SkipWithError("seal failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_set->baseBytes));
}
BENCHMARK(BM_Crc32QSealOfThePack)->Unit(benchmark::kMillisecond)->Iterations(3);

// The bit-by-bit definition on 64 MiB, to show what the table-driven CRC-32Q saves.
void BM_Crc32QBitwiseReference(benchmark::State& state) {
  const std::string buf(64u << 20, 'q');
  for (auto _ : state) benchmark::DoNotOptimize(chartgen::Crc32Q(buf));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_Crc32QBitwiseReference)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Crc32QTable(benchmark::State& state) {
  const std::string buf(64u << 20, 'q');
  for (auto _ : state) benchmark::DoNotOptimize(CalcCRC::CalcCRC32Q(buf.data(), buf.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_Crc32QTable)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FinalizeAfter12Updates(benchmark::State& state) {
  if (!Ready(state)) return;
  const fs::path work = g_set->root / "final" / "charts.bin";
  for (auto _ : state) {
    state.PauseTiming();
    fs::create_directories(work.parent_path());
    fs::copy_file(g_set->updated, work, fs::copy_option::overwrite_if_exists);
    fs::copy_file(g_set->updated.parent_path() / "charts.dbf", work.parent_path() / "charts.dbf",
                  fs::copy_option::overwrite_if_exists);
    state.ResumeTiming();
    if (ChartBinUtil::FinalizeChartsBin(work.string(), nullptr, nullptr, nullptr) != 0)
      state.SkipWithError("finalize failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_set->updatedBytes));
  state.counters["result_GB"] = fs::exists(work) ? fs::file_size(work) / 1e9 : 0;
}
BENCHMARK(BM_FinalizeAfter12Updates)->Unit(benchmark::kMillisecond)->Iterations(3);

// The copy that the finalisation is measured against: the updated pack through a 1 MiB
// buffer, as a program would copy the file.
void PlainCopy(const fs::path& from, const fs::path& to) {
  std::vector<char> buf(1 << 20);
  FILE* in = fopen(from.c_str(), "rb");
  FILE* o = fopen(to.c_str(), "wb");
  for (size_t n; in != nullptr && o != nullptr && (n = fread(buf.data(), 1, buf.size(), in)) > 0;)
    fwrite(buf.data(), 1, n, o);
  if (in != nullptr) fclose(in);
  if (o != nullptr) fclose(o);
}

void BM_PlainCopyOfTheUpdatedPack(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) PlainCopy(g_set->updated, g_set->root / "copy.bin");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_set->updatedBytes));
}
BENCHMARK(BM_PlainCopyOfTheUpdatedPack)->Unit(benchmark::kMillisecond)->Iterations(3);

// Finalisation beside a plain copy of the same bytes, alternately on the same disk. Both start
// from the same state: a fresh work copy of the updated pack, the copy's earlier output
// removed, and a sync. The finalisation also replaces the pack it compacts.
void BM_PairFinalizeVsCopy(benchmark::State& state) {
  if (!Ready(state)) return;
  const fs::path work = g_set->root / "pair" / "charts.bin";
  const fs::path copy = g_set->root / "pair-copy.bin";
  const auto prepare = [&] {
    boost::system::error_code ec;
    fs::remove(copy, ec);
    fs::create_directories(work.parent_path());
    fs::copy_file(g_set->updated, work, fs::copy_option::overwrite_if_exists);
    fs::copy_file(g_set->updated.parent_path() / "charts.dbf", work.parent_path() / "charts.dbf",
                  fs::copy_option::overwrite_if_exists);
    sync();
  };
  bool ok = true;
  uint64_t result = 0;
  bench::PairedRuns runs;
  runs.Run(
      state,
      [&] {
        ok = ChartBinUtil::FinalizeChartsBin(work.string(), nullptr, nullptr, nullptr) == 0 && ok;
        result = fs::file_size(work);
      },
      [&] { PlainCopy(work, copy); }, prepare, prepare);
  if (!ok) state.SkipWithError("finalize failed");
  runs.Report(state);
  state.counters["pack_GB"] = g_set->updatedBytes / 1e9;
  state.counters["result_GB"] = result / 1e9;
}
BENCHMARK(BM_PairFinalizeVsCopy)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

// One update pack applied to a copy of the 1 GB base: appending avoids copying the pack.
void BM_ApplyOneUpdate(benchmark::State& state) {
  if (!Ready(state)) return;
  const fs::path target = g_set->root / "apply" / "charts.bin";
  const fs::path update = g_set->root / "update0.bin";
  for (auto _ : state) {
    state.PauseTiming();
    fs::create_directories(target.parent_path());
    fs::copy_file(g_set->base, target, fs::copy_option::overwrite_if_exists);
    state.ResumeTiming();
    if (ChartBinUtil::AddCoverageToChartsBin(update.string(), target.string()) != 0)
      state.SkipWithError("update failed");
  }
}
BENCHMARK(BM_ApplyOneUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Prepare();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  boost::system::error_code ec;
  fs::remove_all(g_set->root, ec);
  return 0;
}
