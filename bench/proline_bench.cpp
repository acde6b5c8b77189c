// The Pro Line load of the large generated chart database (KEL_BENCH_AIRPORTS airports,
// default 4000) onto a FUSE-mounted exFAT image, each load followed by a sync, measured
// alternately with its anchor: `cp -r` of the same 19 files onto the same medium, then `sync` of
// that file system.
// The ratio is the load's time over the copy's.
#include "ChartGen.h"
#include "LargeChartDb.h"
#include "Media.h"
#include "PairedRuns.h"
#include "ProlineLoader.h"
#include "RunCommand.h"
#include "wispdb.h"
#include "wisplog.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

struct BenchSet {
  fs::path root, mnt;
  SvcInfo svc;
  uint64_t bytes = 0;
  std::vector<std::string> files;  // the 19 sources
  std::unique_ptr<plugintest::LoopDevice> loop;
  std::unique_ptr<plugintest::FuseMount> mount;
  ~BenchSet() {
    mount.reset();
    loop.reset();
    boost::system::error_code ec;
    fs::remove_all(root, ec);
  }
};
std::unique_ptr<BenchSet> g_set;

void SyncMedium() {
  const int fd = open(g_set->mnt.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

void Prepare() {
  g_set = std::make_unique<BenchSet>();
  BenchSet& s = *g_set;
  s.root = benchdb::uniqueRoot("proline");
  fs::create_directories(s.root);
  wisplog::GetInstance()->Init((s.root / "wisp.log").c_str(), LL_INFO, 50 * 1024 * 1024);
  wispdb db((s.root / "wisp.dat").string());
  db.InitTables();
  chartgen::DbParams p = benchdb::largeDb();
  p.honeywellFiles = true;
  chartgen::GenerateChartDb(s.root / "db", p);
  chartgen::GenerateProlineOem(s.root / "oem");
  s.svc.unique_service_id = "P1";
  s.svc.version = "2016";
  s.svc.user_name = "bench";
  s.svc.display_version = "11-2016.1";
  s.svc.oem_dir = (s.root / "oem").string();
  SvcInfo probe = s.svc;
  ProlineLoader names(probe);
  for (const std::string& n : names.chartFiles()) s.files.push_back((s.root / "db" / n).string());
  for (const std::string& n : names.rciFiles()) s.files.push_back((s.root / "oem" / n).string());
  for (const std::string& f : s.files) s.bytes += fs::file_size(f);
  const unsigned megabytes = static_cast<unsigned>(3 * s.bytes / 1000000 + 64);
  plugintest::makeVolumeImage(s.root / "ex.img", "exfat", 0x2016, megabytes);
  s.loop = std::make_unique<plugintest::LoopDevice>(s.root / "ex.img");
  s.mnt = s.root / "mnt";
  fs::create_directories(s.mnt);
  s.mount = std::make_unique<plugintest::FuseMount>(s.loop->device(), s.mnt, true);
  fprintf(stderr, "set: %zu files, %.1f MB; exFAT image of %u MB\n", s.files.size(), s.bytes / 1e6,
          megabytes);
}

void Load() {
  ProlineLoader loader(g_set->svc);
  const fs::path src = g_set->root / "db";
  loader.Init(src, loader.GetFontsSrc(src), g_set->mnt, true, false);
  std::vector<metaData::FileData> files;
  if (loader.Load(files) != 0) throw std::runtime_error("load failed: " + loader.GetErrorMsg());
  SyncMedium();
}

void CopyAnchor() {
  std::vector<std::string> args = {"cp", "-r"};
  args.insert(args.end(), g_set->files.begin(), g_set->files.end());
  args.push_back((g_set->mnt / "copy").string());
  if (testsupport::runCommand(args, g_set->root) != 0) throw std::runtime_error("cp failed");
  if (testsupport::runCommand({"sync", "-f", g_set->mnt.string()}, g_set->root) != 0)
    throw std::runtime_error("sync failed");
}

// Each run starts from a medium without the other's output; the removal is not timed.
void ClearMedium() {
  for (const char* d : {"Quorvane_Disk_11-2016", "copy"}) fs::remove_all(g_set->mnt / d);
  fs::create_directories(g_set->mnt / "copy");
  SyncMedium();
}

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
