// A 1 GiB navigation service programmed by a running kel onto a FUSE-mounted
// exFAT image (/program to EV_PROGRAM_COMPLETED, then the medium synced) beside
// unzip of the same archive onto the same image and the same sync, followed by
// a read of the unpacked files from the medium (the anchor) and without it, run
// in turn; and kel's peak memory (VmHWM, reset before every transfer).
// Needs root and FUSE, as the media tests do.
#include "CalcCRC.h"
#include "FileHelpers.h"
#include "KelOnImage.h"
#include "RunCommand.h"
#include "ServicesXml.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

constexpr int kFiles = 16;
// NAV_BENCH_FILE_MIB makes a smaller service for a quick look; 64 MiB a file by default.
const uint64_t kFileBytes = (getenv("NAV_BENCH_FILE_MIB") ? std::stoull(getenv("NAV_BENCH_FILE_MIB")) : 64)
                            << 20;
const uint64_t kTotalBytes = kFiles * kFileBytes;

// Text-like bytes that deflate about as well as navigation tables do, 16
// files of 64 MiB in two folders, zipped by Info-ZIP.
void makeArchive(const fs::path& src, const fs::path& zip) {
  const std::string random = testsupport::randomBytes(1 << 20, 5);
  std::string text(random.size(), ' ');
  for (size_t i = 0; i < random.size(); ++i) text[i] = static_cast<char>('A' + (random[i] & 0x0F));
  for (int f = 0; f < kFiles; ++f) {
    const fs::path file = src / (f % 2 ? "nav" : "nav/terrain") / ("db" + std::to_string(f) + ".dat");
    fs::create_directories(file.parent_path());
    std::ofstream out(file.string(), std::ios::binary);
    for (uint64_t done = 0, k = 0; done < kFileBytes; done += text.size(), ++k) {
      const size_t cut = static_cast<size_t>((k * 4099 + static_cast<uint64_t>(f) * 131) % text.size());
      out.write(text.data() + cut, static_cast<std::streamsize>(text.size() - cut));
      out.write(text.data(), static_cast<std::streamsize>(cut));
    }
  }
  if (testsupport::runCommand({"zip", "-q", "-r", zip.string(), "nav"}, src) != 0)
    throw std::runtime_error("zip failed");
  fs::remove_all(src);
}

// kel signed in with the archive as its one downloaded navigation service.
struct World : bench::World {
  fs::path zip = k.tmp() / "nav.zip";

  World() {
    build([this] { setUp(); });
  }

  void setUp() {
    makeArchive(k.tmp() / "src", zip);
    fs::create_directories(k.home() / "download");
    fs::create_hard_link(zip, k.home() / "download" / "NAV_2011.bin");
    const std::string crc = CalcCRC::crcToString(CalcCRC::CalcFileCRC32(zip.c_str(), nullptr, nullptr));
    k.start(servicesxml::reply(
                "1001", {servicesxml::serviceElement({{"customer_number", "1001"},
                                                      {"category", "10"},
                                                      {"service_code", "SC"},
                                                      {"order_code", "OC"},
                                                      {"unique_service_id", "NAV"},
                                                      {"product_item", "PI-NAV"},
                                                      {"filename", "NAV_2011.bin"},
                                                      {"version", "2011"},
                                                      {"display_version", "2011"},
                                                      {"file_size", std::to_string(fs::file_size(zip))},
                                                      {"file_crc", crc},
                                                      {"avionics", "GNS"},
                                                      {"service_type", "Nav"},
                                                      {"coverage_desc", "World"}})}),
            "NAV", 1600, "NAV", "2011");
  }
};

void BM_ProgramNavigationVsUnzip(benchmark::State& state) {
  World& w = bench::world<World>();
  bench::programVsAnchor(
      state, w,
      [&] {
        return testsupport::runCommand({"unzip", "-qo", w.zip.string(), "-d", w.k.volume().string()},
                                       w.k.tmp().path()) == 0;
      },
      static_cast<double>(kTotalBytes >> 20));
}

}  // namespace

BENCHMARK(BM_ProgramNavigationVsUnzip)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
