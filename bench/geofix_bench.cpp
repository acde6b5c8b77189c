// The G1000 georeference fix on a large generated chart set beside a copy of its pack
// (PathUtil::CopyFile), run alternately: the fix is one pass that copies every member but the
// few it rewrites, then seals the pack. The set (KEL_BENCH_AIRPORTS airports, default 5,000:
// about 66,000 members, 250 MB; every 50th airport near the equator with two georeferenced
// charts, one of them to rewrite) is made once per run in KEL_BENCH_DIR (default: the
// system's temporary folder) and removed at the end.
#include "ChartGenGeo.h"
#include "PairedRuns.h"
#include "PathUtil.h"
#include "g1000geofix.h"
#include "wispdb.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cstdlib>
#include <memory>
#include <vector>

#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

struct BenchSet {
  fs::path root, source, medium;
  uint64_t packBytes = 0;
  std::string skip;
};
std::unique_ptr<BenchSet> g_set;

// KEL_BENCH_DIR, else the system's temporary folder.
fs::path BenchFolder() {
  const char* dir = getenv("KEL_BENCH_DIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::temp_directory_path();
}

void Prepare() {
  g_set = std::make_unique<BenchSet>();
  BenchSet& s = *g_set;
  s.root = BenchFolder() / fs::unique_path("kel-geofix-bench-%%%%");
  fs::create_directories(s.root);
  const char* scale = getenv("KEL_BENCH_AIRPORTS");
  chartgen::DbParams p;
  p.airports = scale != nullptr && *scale != '\0' ? atoi(scale) : 5000;
  p.payloadPool = 512;
  p.memberBytes = 6000;
  p.chartsPerAirport = 11;
  // The source, the fix's output and the copy's.
  if (fs::space(s.root).available < uint64_t(p.airports) * 13 * 4200 * 4) {
    s.skip = "not enough disk space for the chart set";
    return;
  }
  // The progress reaches the event hub, which reads the configuration: a store of the bench's own.
  wispdb db((s.root / "wisp.dat").string());
  db.InitTables();
  s.source = s.root / "set";
  s.medium = s.root / "medium";
  fs::create_directories(s.medium);
  const chartgen::ChartDb set = chartgen::GenerateChartDb(s.source, p);
  std::vector<chartgen::GeoAirport> airports;
  std::vector<chartgen::Member> geo;
  for (size_t a = 0; a < set.airports.size(); ++a) {
    const std::string& id = set.airports[a];
    const bool near = a % 50 == 0;
    airports.push_back({id, near ? "N00300000" : "N40384720", "W073465000"});
    if (!near) continue;
    for (int k = 0; k < 2; ++k) {
      chartgen::GeoChart c;
      c.corners = {chartgen::Corner(), k == 0 ? chartgen::Corner{0, -30, 0} : chartgen::Corner{0, 30, 0}};
      chartgen::Member m;
      m.name = id + std::to_string(90 + k) + ".TCL";
      m.data = chartgen::GeoTclBytes(c) + std::string(p.memberBytes, 'p');
      m.version = 0x10;
      geo.push_back(m);
    }
  }
  chartgen::WriteGeoAirports(s.source, airports);
  chartgen::AddPackMembers(s.source / "charts.bin", geo);
  s.packBytes = fs::file_size(s.source / "charts.bin");
}

bool Ready(benchmark::State& state) {
  if (!g_set) Prepare();
  if (g_set->skip.empty()) return true;
  state.SkipWithError(g_set->skip.c_str());
  return false;
}

void BM_PairGeoFixVsCopy(benchmark::State& state) {
  if (!Ready(state)) return;
  const fs::path fixed = g_set->root / "geofix", copy = g_set->root / "copy";
  const auto clean = [&] {
    fs::remove_all(fixed);
    fs::remove_all(copy);
    fs::create_directories(copy);
    sync();
  };
  bench::PairedRuns runs;
  bool ok = true;
  runs.Run(
      state,
      [&] {
        ok = g1000geofix::geofix(g_set->source.string(), fixed.string(), g_set->medium.string(), "U1", "1") &&
             ok;
      },
      [&] { PathUtil::CopyFile(g_set->source / "charts.bin", copy / "charts.bin", false); }, clean, clean);
  if (!ok) state.SkipWithError("the fix failed");
  runs.Report(state);
  state.counters["pack_MB"] = g_set->packBytes / 1e6;
}
BENCHMARK(BM_PairGeoFixVsCopy)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_set) fs::remove_all(g_set->root);
  wispdb::close_wispdb();
  return 0;
}
