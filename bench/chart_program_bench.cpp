// The large generated chart database programmed by a running kel onto a
// FUSE-mounted exFAT image in the generic layout (/program to
// EV_PROGRAM_COMPLETED, then the medium synced) beside cp -r of the same files
// onto the same image and the same sync, run alternately; and kel's peak
// memory (VmHWM, reset before every transfer). Needs root and FUSE, as the
// media tests do.
#include "ChartLineReply.h"
#include "KelOnImage.h"
#include "LargeChartDb.h"
#include "RunCommand.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

const char* const kCharts[] = {"charts.ini", "chrtlink.dbf", "country.dbf",   "coverags.dbf", "crcfiles.txt",
                               "ctypes.dbf", "quorvane.tfl", "quorvane.tls",  "lssdef.tcl",   "regions.dat",
                               "state.dbf",  "airports.dbf", "charts.bin",    "charts.dbf",   "notams.dbf",
                               "notams.dbt", "vfrapts.dbf",  "vfrcharts.bin", "vfrchrts.dbf", "vfrntms.dbf",
                               "vfrntms.dbt"};

// kel signed in with the chart line's database in its merge folder, and the
// files of the layout linked into a folder for cp.
struct World {
  bench::KelOnImage k;
  fs::path layout = k.tmp() / "layout";
  uint64_t bytes = 0;
  std::string error;

  World() {
    try {
      error = bench::KelOnImage::unavailable();
      if (error.empty()) setUp();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }

  void setUp() {
    const fs::path src = chartline::mergeFolder(k.home());
    chartgen::DbParams p = benchdb::largeDb();
    p.cutTables = true;
    p.layoutFiles = true;
    chartgen::GenerateChartDb(src, p);
    const auto link = [&](const fs::path& from, const fs::path& to) {
      fs::create_directories(to.parent_path());
      fs::create_hard_link(from, to);
      bytes += fs::file_size(from);
    };
    for (const std::string& font : chartgen::FontFiles()) link(src / "Fonts" / font, layout / "Fonts" / font);
    for (const char* name : kCharts) link(src / name, layout / "Charts" / name);
    // A chart line is ready once its merge set is; a minute is plenty.
    k.start(chartline::servicesReply(k.home()), "CHARTS", static_cast<unsigned>((bytes >> 20) * 2 + 64), "C8",
            60);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_ProgramChartsVsCopy(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  bench::programVsAnchor(
      state, w.k,
      [&] {
        return testsupport::runCommand({"cp", "-r", (w.layout / ".").string(), w.k.volume().string()},
                                       w.k.tmp().path()) == 0;
      },
      static_cast<double>(w.bytes >> 20));
  state.counters["set_MiB"] = static_cast<double>(w.bytes >> 20);
}

}  // namespace

BENCHMARK(BM_ProgramChartsVsCopy)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
