// The Pro Line load of the large generated chart database (KEL_BENCH_AIRPORTS airports,
// default 4000) onto a FUSE-mounted exFAT image, each load followed by a sync, measured
// alternately with its anchor: `cp -r` of the same 19 files onto the same medium, then `sync` of
// that file system.
// The ratio is the load's time over the copy's.
#include "ChartGen.h"
#include "LoadOntoImage.h"
#include "PairedRuns.h"
#include "ProlineLoader.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <memory>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

struct BenchSet {
  benchload::LoadOntoImage image{"proline"};
  SvcInfo svc;
  uint64_t bytes = 0;
  std::vector<std::string> files;  // the 19 sources
};
std::unique_ptr<BenchSet> g_set;

void Prepare() {
  g_set = std::make_unique<BenchSet>();
  BenchSet& s = *g_set;
  const fs::path root = s.image.root();
  chartgen::DbParams p = benchdb::largeDb();
  p.honeywellFiles = true;
  chartgen::GenerateChartDb(root / "db", p);
  chartgen::GenerateProlineOem(root / "oem");
  s.svc.unique_service_id = "P1";
  s.svc.version = "2016";
  s.svc.user_name = "bench";
  s.svc.display_version = "11-2016.1";
  s.svc.oem_dir = (root / "oem").string();
  SvcInfo probe = s.svc;
  ProlineLoader names(probe);
  for (const std::string& n : names.chartFiles()) s.files.push_back((root / "db" / n).string());
  for (const std::string& n : names.rciFiles()) s.files.push_back((root / "oem" / n).string());
  for (const std::string& f : s.files) s.bytes += fs::file_size(f);
  const unsigned megabytes = static_cast<unsigned>(3 * s.bytes / 1000000 + 64);
  s.image.mountImage(megabytes, 0x2016);
  fprintf(stderr, "set: %zu files, %.1f MB; exFAT image of %u MB\n", s.files.size(), s.bytes / 1e6,
          megabytes);
}

void Load() {
  ProlineLoader loader(g_set->svc);
  const fs::path src = g_set->image.root() / "db";
  loader.Init(src, loader.GetFontsSrc(src), g_set->image.medium(), true, false);
  std::vector<metaData::FileData> files;
  if (loader.Load(files) != 0) throw std::runtime_error("load failed: " + loader.GetErrorMsg());
  g_set->image.syncMedium();
}

void CopyAnchor() { g_set->image.copyAnchor(g_set->files); }

void ClearMedium() { g_set->image.clearMedium({"Quorvane_Disk_11-2016"}); }

void BM_ProlineLoadVsCopy(benchmark::State& state) {
  if (!plugintest::fuseUnavailableReason().empty()) {
    state.SkipWithError(("FUSE unavailable: " + plugintest::fuseUnavailableReason()).c_str());
    return;
  }
  if (!g_set) Prepare();
  bench::PairedRuns runs;
  runs.Run(state, Load, CopyAnchor, ClearMedium, ClearMedium);
  runs.Report(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_set->bytes));
}

}  // namespace

BENCHMARK(BM_ProlineLoadVsCopy)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  g_set.reset();
  benchmark::Shutdown();
  return 0;
}
