// The Honeywell load of the large generated chart database (KEL_BENCH_AIRPORTS airports,
// default 4000) with its OEM data onto a FUSE-mounted exFAT image, each load followed by a
// sync, measured alternately with its anchor: `cp -r` of the chart files and OEM folders the
// load starts from onto the same medium, then `sync`. The load also packages and verifies the
// set on the medium, which the copy does not. peak_MiB is the process's VmHWM during a load,
// reset before each one.
#include "ChartGen.h"
#include "HoneywellLoader.h"
#include "LoadOntoImage.h"
#include "PairedRuns.h"
#include "PathUtil.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

struct BenchSet {
  benchload::LoadOntoImage image{"honeywell-load"};
  SvcInfo svc;
  uint64_t bytes = 0;
  std::vector<std::string> sources;  // chart files and OEM folders, as cp -r takes them
  long peakKiB = 0;
};
std::unique_ptr<BenchSet> g_set;

long hwmKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void resetHwm() { std::ofstream("/proc/self/clear_refs") << "5"; }

void Prepare() {
  g_set = std::make_unique<BenchSet>();
  BenchSet& s = *g_set;
  const fs::path root = s.image.root();
  chartgen::DbParams p = benchdb::largeDb();
  p.honeywellFiles = true;
  chartgen::GenerateChartDb(root / "db", p);
  chartgen::GenerateHoneywellOem(root / "oem");
  s.svc.unique_service_id = "H1";
  s.svc.version = "202601.1";
  s.svc.user_name = "bench";
  s.svc.serial_number = "SERIAL-1";
  s.svc.oem_dir = (root / "oem").string();
  for (const char* code : {"001AB00001", "002AC00005", "003AD00006"}) {
    ChartCovInfo c;
    c.coverage_code = code;
    s.svc.chart.coverages.push_back(c);
  }
  for (const char* const* n = HoneywellLoader::s_chart_files; *n; ++n) {
    const fs::path file = root / "db" / chartgen::FileName(p, *n);
    s.sources.push_back(file.string());
    s.bytes += fs::file_size(file);
  }
  for (const char* dir : {"aptdata", "geodata", "obsdata", "charts_fonts"}) {
    s.sources.push_back((root / "oem" / dir).string());
    s.bytes += PathUtil::DirectorySize(root / "oem" / dir, false);
  }
  const unsigned megabytes = static_cast<unsigned>(4 * s.bytes / 1000000 + 64);
  s.image.mountImage(megabytes, 0x2026);
  fprintf(stderr, "set: %zu sources, %.1f MB; exFAT image of %u MB\n", s.sources.size(), s.bytes / 1e6,
          megabytes);
}

void Load() {
  HoneywellLoader loader(g_set->svc, true, false, false);
  const fs::path src = g_set->image.root() / "db";
  loader.Init(src, loader.GetFontsSrc(src), g_set->image.medium() / "charts", true, false);
  std::vector<metaData::FileData> files;
  resetHwm();
  if (loader.Load(files) != 0) throw std::runtime_error("load failed: " + loader.GetErrorMsg());
  g_set->image.syncMedium();
  g_set->peakKiB = std::max(g_set->peakKiB, hwmKiB());
}

void CopyAnchor() { g_set->image.copyAnchor(g_set->sources); }

void ClearMedium() { g_set->image.clearMedium({"charts"}); }

void BM_HoneywellLoadVsCopy(benchmark::State& state) {
  if (!plugintest::fuseUnavailableReason().empty()) {
    state.SkipWithError(("FUSE unavailable: " + plugintest::fuseUnavailableReason()).c_str());
    return;
  }
  if (!g_set) Prepare();
  bench::PairedRuns runs;
  runs.Run(state, Load, CopyAnchor, ClearMedium, ClearMedium);
  runs.Report(state);
  state.counters["peak_MiB"] = g_set->peakKiB / 1024.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_set->bytes));
}

}  // namespace

BENCHMARK(BM_HoneywellLoadVsCopy)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  g_set.reset();
  benchmark::Shutdown();
  return 0;
}
