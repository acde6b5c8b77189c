// The Avidyne update file of a large generated chart database (KEL_BENCH_AIRPORTS airports,
// default 4000, 11 charts each, with its fonts folder; made once per run in KEL_BENCH_DIR or the
// system's temporary folder), measured alternately with Info-ZIP `zip -r` of the same folder
// (a child process, deflate at its default level as the update's members are).
#include "AviMUF.h"
#include "ChartGen.h"
#include "LargeChartDb.h"
#include "PairedRuns.h"
#include "RunCommand.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

struct BenchSet {
  fs::path root, db, base;
  uint64_t bytes = 0;
  size_t files = 0;
};
std::unique_ptr<BenchSet> g_set;

void Prepare() {
  g_set = std::make_unique<BenchSet>();
  BenchSet& s = *g_set;
  s.root = benchdb::uniqueRoot("avimuf");
  s.db = s.root / "db";
  chartgen::DbParams p = benchdb::largeDb();
  p.layoutFiles = true;
  chartgen::GenerateChartDb(s.db, p);
  s.base = s.root / "QuorExtractor.dat";
  chartgen::WriteBytes(s.base, std::string(256 * 1024, 'x'));
  for (fs::recursive_directory_iterator it(s.db), end; it != end; ++it) {
    if (!fs::is_regular_file(it->path())) continue;
    s.bytes += fs::file_size(it->path());
    ++s.files;
  }
  fprintf(stderr, "set: %zu files, %.1f MB\n", s.files, s.bytes / 1e6);
}

// One entry per folder, every file a member, as the loader packs a set, and read back
// against the CRC taken while writing, as the loader does before it renames the file.
void BuildUpdate() {
  AviMUF muf;
  for (const fs::path& folder : {g_set->db / "Fonts", g_set->db}) {
    muf.AddScriptEntry(1, "Copying", folder.filename().string(), "", "");
    for (fs::directory_iterator it(folder), end; it != end; ++it)
      if (fs::is_regular_file(it->path()))
        muf.AddFileToEntry(it->path().string(), "\\" + it->path().filename().string(), 0, 0, 0, 0);
  }
  muf.AddScriptEntry(0, "Update", "", "", "");
  const fs::path update = g_set->root / "AviUtility.exe";
  if (muf.WriteToFile(update, g_set->base, nullptr, nullptr) != 0 || muf.ReadBack(update) != 0)
    throw std::runtime_error("update file not written");
}

void Zip() {
  if (testsupport::runCommand({"zip", "-q", "-r", (g_set->root / "set.zip").string(), "."}, g_set->db) != 0)
    throw std::runtime_error("zip failed");
}

// The update reaches its medium before it replaces the old one; zip leaves its archive in the
// cache. The second pair gives zip the same flush (sync of the archive), as the chart transfer's
// anchor has.
void ZipAndSync() {
  Zip();
  if (testsupport::runCommand({"sync", (g_set->root / "set.zip").string()}, g_set->root) != 0)
    throw std::runtime_error("sync failed");
}

void RunBesideZip(benchmark::State& state, void (*anchor)()) {
  bench::PairedRuns runs;
  runs.Run(
      state, BuildUpdate, anchor, [] { fs::remove(g_set->root / "AviUtility.exe"); },
      [] { fs::remove(g_set->root / "set.zip"); });
  runs.Report(state);
  state.counters["set_MB"] = g_set->bytes / 1e6;
  state.counters["update_MB"] = fs::file_size(g_set->root / "AviUtility.exe") / 1e6;
  state.counters["zip_MB"] = fs::file_size(g_set->root / "set.zip") / 1e6;
}

void BM_UpdateFileBesideZip(benchmark::State& state) { RunBesideZip(state, Zip); }
void BM_UpdateFileBesideZipAndSync(benchmark::State& state) { RunBesideZip(state, ZipAndSync); }
BENCHMARK(BM_UpdateFileBesideZip)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateFileBesideZipAndSync)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  Prepare();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_set->root);
  return 0;
}
