// A 1 GiB service downloaded by a running kel (with the CRC check of the
// fetched file, and without a CRC in the row) beside the curl program fetching
// the same file from the same server, repetitions interleaved; and kel's peak
// memory (VmHWM) meanwhile. The server is the fake maker service.
#include "CalcCRC.h"
#include "FakeMaker.h"
#include "FileHelpers.h"
#include "Interleaved.h"
#include "KelProcess.h"
#include "ServicesXml.h"
#include "SignedInKel.h"
#include "TempDir.h"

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

constexpr uint64_t kFileSize = 1ull << 30;

// The one service of the bench; the same file with or without its CRC in the row.
std::string serviceElement(const std::string& uid, const std::string& crc) {
  return servicesxml::serviceElement({{"customer_number", "1001"},
                                      {"category", "10"},
                                      {"service_code", "SC"},
                                      {"order_code", "OC"},
                                      {"unique_service_id", uid},
                                      {"product_item", "PI-" + uid},
                                      {"filename", uid + ".bin"},
                                      {"version", "2011"},
                                      {"file_size", std::to_string(kFileSize)},
                                      {"file_crc", crc},
                                      {"avionics", "GNS"},
                                      {"service_type", "Nav"},
                                      {"coverage_desc", "World"}});
}

// The fake maker service serving one sparse 1 GiB file, and kel signed in
// with that file as its one service.
struct World {
  testsupport::TempDir tmp;
  fs::path home = tmp / "home";
  std::unique_ptr<testsupport::FakeMaker> fake;
  pid_t kel = -1;
  int port = 0;
  std::string cookies;
  long baselineHwmKiB = 0;

  World() {
    fs::create_directories(home);
    const fs::path data = tmp / "data.bin";
    testsupport::writeFile(data, "");
    fs::resize_file(data, kFileSize);
    const std::string zeros(1 << 20, '\0');
    uint32_t reg = 0xFFFFFFFFu;
    for (uint64_t done = 0; done < kFileSize; done += zeros.size())
      reg = CalcCRC::UpdateCRC32(reg, zeros.data(), zeros.size());

    fake = std::make_unique<testsupport::FakeMaker>(tmp / "fake");
    fake->serveFile("/DownloadKELService", data);
    fake->serveBody("/SetKELStats", "");
    const std::string crc = CalcCRC::crcToString(reg ^ 0xFFFFFFFFu);
    fake->serveBody("/getserviceslist.php",
                    servicesxml::reply("1001", {serviceElement("BIG", crc), serviceElement("NOCRC", "")}));
    port = kelproc::freePort();
    kel = benchkel::startSignedIn(*fake, home, port, tmp / "kel.out", cookies);
    if (!waitFor([&] { return request("/getServicesList").find("NOCRC_2011") != std::string::npos; }))
      throw std::runtime_error("no line-up");
    baselineHwmKiB = benchkel::procStatusKiB(kel, "VmHWM");
  }
  ~World() {
    if (kel > 0) {
      kill(kel, SIGTERM);
      waitpid(kel, nullptr, 0);
    }
  }

  std::string request(const std::string& target) { return kelproc::get(port, target, cookies); }

  fs::path downloaded(const std::string& uid) const { return home / "download" / (uid + ".bin"); }

  template <class Cond>
  static bool waitFor(Cond cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

World& world() {
  static World w;
  return w;
}

void summary(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
  minMedianMax(b);
}

void kelDownload(benchmark::State& state, const std::string& uid) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(w.downloaded(uid));
    state.ResumeTiming();
    if (w.request("/download?id=" + uid + "_2011&action=download").find("200 OK") == std::string::npos ||
        !World::waitFor([&] { return fs::exists(w.downloaded(uid)); })) {
      state.SkipWithError("kel download failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.counters["kel_VmHWM_MiB"] = static_cast<double>(benchkel::procStatusKiB(w.kel, "VmHWM")) / 1024.0;
  state.counters["kel_VmHWM_signed_in_MiB"] = static_cast<double>(w.baselineHwmKiB) / 1024.0;
}

// With the CRC of the row checked as the bytes arrive.
void BM_KelDownload(benchmark::State& state) { kelDownload(state, "BIG"); }
// The same file with no CRC in its row: the transfer alone.
void BM_KelDownloadNoCrc(benchmark::State& state) { kelDownload(state, "NOCRC"); }

void BM_CurlDownload(benchmark::State& state) {
  World& w = world();
  const std::string out = (w.tmp / "curl.bin").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
    const std::string url = w.fake->baseUrl() + "DownloadKELService";
    if (benchkel::run({"curl", "-s", "--cacert", w.fake->caFile(), "-o", out, url}) != 0 ||
        fs::file_size(out) != kFileSize) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_KelDownload)->Apply(summary);
BENCHMARK(BM_KelDownloadNoCrc)->Apply(summary);
BENCHMARK(BM_CurlDownload)->Apply(summary);

}  // namespace

int main(int argc, char** argv) { return interleavedMain(argc, argv); }
