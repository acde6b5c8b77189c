// The large generated chart database programmed by a running kel onto a
// FUSE-mounted exFAT image in the generic layout (/program to
// EV_PROGRAM_COMPLETED, then the medium synced) beside cp -r of the same files
// onto the same image and the same sync, followed by a read of the copied
// files from the medium (the anchor) and without it, run in turn; and kel's
// peak memory (VmHWM, reset before every transfer). Needs root and FUSE, as the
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

// kel signed in with the chart line's database in its merge folder, and the
// files of the layout linked into a folder for cp.
struct World : bench::World {
  fs::path layout = k.tmp() / "layout";
  uint64_t bytes = 0;

  World() {
    build([this] { setUp(); });
  }

  void setUp() {
    const fs::path src = chartline::mergeFolder(k.home());
    chartgen::DbParams p = benchdb::largeDb();
    p.cutTables = true;
    p.layoutFiles = true;
    chartgen::GenerateChartDb(src, p);
    chartline::markMerged(k.home());
    const auto link = [&](const fs::path& from, const fs::path& to) {
      fs::create_directories(to.parent_path());
      fs::create_hard_link(from, to);
      bytes += fs::file_size(from);
    };
    for (const std::string& font : chartgen::FontFiles()) link(src / "Fonts" / font, layout / "Fonts" / font);
    const chartgen::LayoutSets& sets = chartgen::GenericLayout();
    for (const auto* set : {&sets.common, &sets.ifr, &sets.vfr})
      for (const std::string& name : *set) link(src / name, layout / "Charts" / name);
    // A chart line is ready once its merge set is; a minute is plenty.
    k.start(chartline::servicesReply(k.home()), "CHARTS", static_cast<unsigned>((bytes >> 20) * 2 + 64), "C8",
            chartline::kCycle, 60);
  }
};

void BM_ProgramChartsVsCopy(benchmark::State& state) {
  World& w = bench::world<World>();
  bench::programVsAnchor(
      state, w,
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
