// The chart merge of a running kel on the large generated set: its full pack into an
// empty set, and one delta pack into the set of the cycle before, each beside `unzip`
// of the same pack plus a plain copy of the merged pack, the two alternating; and kel's
// peak memory (VmHWM, reset before each merge) during the merges. The packs lie in
// kel's download folder already, so nothing is fetched; the fake maker service
// answers the sign-in and the services list.
#include "ChartGen.h"
#include "FakeMaker.h"
#include "KelProcess.h"
#include "LargeChartDb.h"
#include "PairedRuns.h"
#include "ServicesXml.h"
#include "SignedInKel.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace fs = boost::filesystem;

namespace {

const char* const kCode = "001AB00001";
const char* const kCycle1 = "202301.1";
const char* const kCycle2 = "202302.1";

// Starts the peak over from the present size.
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

struct World {
  fs::path root = benchdb::uniqueRoot("merge");
  fs::path home = root / "home";
  chartgen::ChartDb db;
  fs::path full, delta;
  std::unique_ptr<testsupport::FakeMaker> fake;
  pid_t kel = -1;
  int port = 0;
  std::string cookies;
  std::string listed;  // the cycle the services list gives
  fs::path set() const { return home / "update" / "SNB1"; }
  fs::path savedSet() const { return root / ("set-" + std::string(kCycle1)); }

  World() {
    chartgen::DbParams p = benchdb::largeDb();
    p.cutTables = true;
    db = chartgen::GenerateChartDb(root / "gen", p);
    full = chartgen::WriteFullServicePack(db, kCode, kCycle1, root / "packs", 1);
    chartgen::UpdateParams u;
    delta = chartgen::WriteDeltaServicePack(db, kCode, kCycle1, kCycle2, u, root / "packs", 1);
    fs::create_directories(home / "download");
    fs::copy_file(full, home / "download" / full.filename());
    fs::copy_file(delta, home / "download" / delta.filename());

    fake = std::make_unique<testsupport::FakeMaker>(root / "fake");
    fake->serveBody("/SetKELStats", "");
    serveList(kCycle1);
    port = kelproc::freePort();
    kel = benchkel::startSignedIn(*fake, home, port, root / "kel.out", cookies);
    if (!kelproc::waitFor([&] { return status(kCycle1) == "Available for update"; }, 60))
      throw std::runtime_error("no line-up");
    // One untimed merge, once the sign-in's refresh is over: the set of the first cycle,
    // kept for the delta runs.
    kelproc::waitFor([&] { return fake->requests("/getserviceslist.php").size() >= 1; }, 60);
    merge(kCycle1);
    benchkel::run({"cp", "-a", set().string(), savedSet().string()});
  }
  ~World() {
    if (kel > 0) {
      kill(kel, SIGTERM);
      waitpid(kel, nullptr, 0);
    }
    boost::system::error_code ec;
    fs::remove_all(root, ec);
  }

  // The one chart line of the cycle; the next cycle offers the delta. No CRC: the
  // packs on disk are taken by their size.
  void serveList(const std::string& cycle) {
    const bool next = cycle == kCycle2;
    const fs::path fullName = root / "packs" / chartgen::ServicePackName(kCode, cycle, cycle);
    servicesxml::Fields f = {{"customer_number", "1001"},
                             {"category", "8"},
                             {"service_code", "USIFR1-B"},
                             {"order_code", "OC"},
                             {"unique_service_id", "CB"},
                             {"product_item", "PI-CB"},
                             {"serial_number", "SNB1"},
                             {"filename", fullName.filename().string()},
                             {"version", cycle},
                             {"display_version", cycle},
                             {"file_size", std::to_string(next ? 1000000000 : fs::file_size(full))},
                             {"chart_product_code", "IFR"},
                             {"avionics", "G1000"},
                             {"service_type", "Charts"},
                             {"coverage_desc", "United States IFR"}};
    if (next) {
      f.push_back({"delta1_cycle", kCycle1});
      f.push_back({"delta1_filesize", std::to_string(fs::file_size(delta))});
    }
    fake->clearRoutes("/getserviceslist.php");
    fake->serveBody("/getserviceslist.php", servicesxml::reply("1001", {servicesxml::serviceElement(f)}));
    listed = cycle;
  }

  std::string request(const std::string& target) { return kelproc::get(port, target, cookies); }
  std::string status(const std::string& cycle) {
    const std::string body = request("/getServicesList?uid=CB&version=" + cycle);
    const size_t at = body.find("\"status\":\"");
    return at == std::string::npos ? "" : body.substr(at + 10, body.find('"', at + 10) - at - 10);
  }

  // The line of the cycle, refreshed against the set as it now stands, ready to download.
  void ready(const std::string& cycle) {
    serveList(cycle);
    request("/getServicesList?forceupdate=true");
    if (!kelproc::waitFor([&] { return status(cycle) == "Available for update"; }, 120))
      throw std::runtime_error("line not ready: " + status(cycle));
  }

  // Downloads (here: merges) the line; its peak memory meanwhile, in KiB.
  long merge(const std::string& cycle) {
    resetPeak(kel);
    request("/download?id=CB_" + cycle + "&action=download");
    std::string st;
    if (!kelproc::waitFor([&] {
          st = status(cycle);
          return st == "Downloaded. Ready to transfer" || st == "Available for update";
        }) ||
        st != "Downloaded. Ready to transfer")
      throw std::runtime_error("merge failed: " + st);
    return benchkel::procStatusKiB(kel, "VmHWM");
  }
};

World& world() {
  static World w;
  return w;
}

// unzip of the pack, then a plain copy of the merged pack.
void anchor(World& w, const fs::path& pack) {
  const fs::path out = w.root / "unzipped";
  fs::remove_all(out);
  if (benchkel::run({"unzip", "-q", "-o", pack.string(), "-d", out.string()}) != 0)
    throw std::runtime_error("unzip");
  const fs::path copy = w.root / "copy.bin";
  fs::remove(copy);
  fs::copy_file(w.set() / "charts.bin", copy);
}

void report(benchmark::State& state, bench::PairedRuns& runs, long peakKiB) {
  runs.Report(state);
  state.counters["kel_merge_VmHWM_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}

void BM_KelMergeFullPack(benchmark::State& state) {
  World& w = world();
  bench::PairedRuns runs;
  long peak = 0;
  try {
    runs.Run(
        state, [&] { peak = std::max(peak, w.merge(kCycle1)); }, [&] { anchor(w, w.full); },
        [&] {
          fs::remove_all(w.set());
          w.ready(kCycle1);
        });
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  report(state, runs, peak);
  state.counters["pack_MiB"] = static_cast<double>(fs::file_size(w.full)) / (1 << 20);
}

void BM_KelMergeDeltaPack(benchmark::State& state) {
  World& w = world();
  bench::PairedRuns runs;
  long peak = 0;
  try {
    runs.Run(
        state, [&] { peak = std::max(peak, w.merge(kCycle2)); }, [&] { anchor(w, w.delta); },
        [&] {
          fs::remove_all(w.set());
          benchkel::run({"cp", "-a", w.savedSet().string(), w.set().string()});
          w.ready(kCycle2);
        });
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  report(state, runs, peak);
  state.counters["pack_MiB"] = static_cast<double>(fs::file_size(w.delta)) / (1 << 20);
}

BENCHMARK(BM_KelMergeFullPack)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KelMergeDeltaPack)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
