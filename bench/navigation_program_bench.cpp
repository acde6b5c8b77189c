// A 1 GiB navigation service programmed by a running kel onto a FUSE-mounted
// exFAT image (/program to EV_PROGRAM_COMPLETED, then the medium synced) beside
// unzip of the same archive onto the same image and the same sync, run
// alternately; and kel's peak memory (VmHWM, reset before every transfer).
// Needs root and FUSE, as the media tests do.
#include "CalcCRC.h"
#include "FakeMaker.h"
#include "FileHelpers.h"
#include "KelProcess.h"
#include "Media.h"
#include "PairedRuns.h"
#include "RunCommand.h"
#include "ServicesXml.h"
#include "TempDir.h"
#include "wispconfig.h"
#include "wispdb.h"

#include <benchmark/benchmark.h>
#include <json/json.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

constexpr int kFiles = 16;
// NAV_BENCH_FILE_MIB makes a smaller service for a quick look; 64 MiB a file by default.
const uint64_t kFileBytes = (getenv("NAV_BENCH_FILE_MIB") ? std::stoull(getenv("NAV_BENCH_FILE_MIB")) : 64)
                            << 20;
const uint64_t kTotalBytes = kFiles * kFileBytes;
const char* const kPassword = "00112233445566778899aabbccddeeff";

Json::Value parse(const std::string& reply) {
  Json::Value v;
  const size_t body = reply.find("\r\n\r\n");
  std::istringstream in(body == std::string::npos ? "" : reply.substr(body + 4));
  Json::CharReaderBuilder reader;
  std::string errors;
  Json::parseFromStream(reader, in, &v, &errors);
  return v;
}

long hwmKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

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

// The image mounted under kel's mount roots, kel signed in with the archive
// as its one downloaded navigation service.
struct World {
  testsupport::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path zip = tmp / "nav.zip";
  fs::path volume = tmp / "media" / "NAV";
  std::unique_ptr<testsupport::FakeMaker> fake;
  std::unique_ptr<plugintest::LoopDevice> loop;
  std::unique_ptr<plugintest::FuseMount> mount;
  pid_t kel = -1;
  int port = 0;
  std::string cookies, target, error;
  std::string emptyFree;

  World() {
    try {
      setUp();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  ~World() {
    if (kel > 0) {
      kill(kel, SIGTERM);
      waitpid(kel, nullptr, 0);
    }
  }

  void setUp() {
    const std::string why = plugintest::fuseUnavailableReason();
    if (!why.empty()) throw std::runtime_error("FUSE unavailable: " + why);
    makeArchive(tmp / "src", zip);
    fs::create_directories(home / "download");
    fs::create_hard_link(zip, home / "download" / "NAV_2011.bin");
    const std::string crc = CalcCRC::crcToString(CalcCRC::CalcFileCRC32(zip.c_str(), nullptr, nullptr));

    fake = std::make_unique<testsupport::FakeMaker>(tmp / "fake");
    testsupport::writeFile(tmp / "verify.xml",
                           "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid>"
                           "<customer_number>1001</customer_number></verify_login>");
    fake->serveFile("/verifylogin.php", tmp / "verify.xml");
    fake->serveBody("/SetKELStats", "");
    fake->serveBody(
        "/getserviceslist.php",
        servicesxml::reply("1001",
                           {servicesxml::serviceElement({{"customer_number", "1001"},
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
                                                         {"coverage_desc", "World"}})}));
    {
      wispdb::close_wispdb();
      wispdb db((home / "wisp.dat").string());
      db.InitTables();
      wispconfig().setValue("internet.ServerOverride", fake->baseUrl(), "", false);
      wispconfig().setValue("platform.MountRoots", (tmp / "media").string(), "", false);
      wispdb::close_wispdb();
    }
    setenv("KEL_TEST_CA_FILE", fake->caFile().c_str(), 1);

    plugintest::makeVolumeImage(tmp / "nav.img", "exfat", 0x1234abcd, 1600);
    fs::create_directories(volume);
    loop = std::make_unique<plugintest::LoopDevice>(tmp / "nav.img");
    mount = std::make_unique<plugintest::FuseMount>(loop->device(), volume, true);

    port = kelproc::freePort();
    kel = kelproc::Kel::spawn({kelproc::kelPath(), "-p", std::to_string(port), "-w", home.string()},
                              (tmp / "kel.out").string());
    if (!kelproc::waitFor([&] { return fs::exists(home / "cache" / "port.txt"); }))
      throw std::runtime_error("kel did not start");
    const std::string reply = kelproc::get(port, std::string("/authorize?user=pilot&password=") + kPassword);
    const size_t at = reply.find("Set-Cookie: session=");
    if (at == std::string::npos) throw std::runtime_error("sign-in failed");
    cookies = "Cookie: " + reply.substr(at + 12, reply.find(';', at) - at - 12) + "; kelxuser=pilot\r\n";
    const bool ready = kelproc::waitFor(
        [&] {
          const Json::Value one = parse(request("/getServicesList?uid=NAV&version=2011"));
          return one["All"].size() == 1 &&
                 one["All"][0]["status"].asString() == "Downloaded. Ready to transfer";
        },
        300);
    if (!ready) throw std::runtime_error("the service is not ready to transfer");
    kelproc::waitFor([&] { return !(target = mediaId(parse(request("/getDevices")))).empty(); }, 60);
    if (target.empty()) throw std::runtime_error("kel lists no medium");
    emptyFree = freeSpace();
  }

  // kel's figure of the medium's free space, as its last poll found it.
  std::string freeSpace() {
    return parse(request("/getDeviceDetails?media_id=" + target))["DeviceDetail"]["freeSpace"].asString();
  }
  // The free-space check reads the last poll's figure: wait until it has seen the empty medium.
  bool awaitEmptyMedium() {
    return kelproc::waitFor([&] { return freeSpace() == emptyFree; }, 60);
  }

  static std::string mediaId(const Json::Value& v) {
    if (v.isObject() && v.isMember("media_id")) return v["media_id"].asString();
    for (const Json::Value& e : v) {
      if (!e.isObject() && !e.isArray()) continue;
      const std::string id = mediaId(e);
      if (!id.empty()) return id;
    }
    return "";
  }

  std::string request(const std::string& path) { return kelproc::get(port, path, cookies); }

  // Until the transfer's last event; false when it failed.
  bool program() {
    if (request("/program?id=NAV_2011&target=" + target).find("200 OK") == std::string::npos) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const Json::Value reply = parse(request("/listen"));
      for (const Json::Value& u : reply["updates"]) {
        if (u["unique_service_id"].asString() != "NAV") continue;
        const std::string ev = u["event"].asString();
        if (ev == "EV_PROGRAM_COMPLETED") return true;
        if (ev == "EV_PROGRAM_ERROR") return false;
      }
    }
    return false;
  }
  // Writes what the medium's daemon and the loop device still hold back to the image.
  bool sync() { return testsupport::runCommand({"sync", loop->device()}, tmp.path()) == 0; }
  void clearMedium() {
    for (fs::directory_iterator it(volume), end; it != end; ++it) fs::remove_all(it->path());
    sync();
  }
};

World& world() {
  static World w;
  return w;
}

void BM_ProgramNavigationVsUnzip(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  long peakKiB = 0;
  std::string failed;
  const auto check = [&](bool good, const char* what) {
    if (!good && failed.empty()) failed = what;
  };
  bench::PairedRuns runs;
  runs.Run(
      state,
      [&] {
        check(w.program(), "the transfer failed");
        check(w.sync(), "sync failed");
        peakKiB = std::max(peakKiB, hwmKiB(w.kel));
      },
      [&] {
        check(testsupport::runCommand({"unzip", "-qo", w.zip.string(), "-d", w.volume.string()},
                                      w.tmp.path()) == 0,
              "unzip failed");
        check(w.sync(), "sync failed");
      },
      [&] {
        w.clearMedium();
        check(w.awaitEmptyMedium(), "kel did not see the medium emptied");
        // The peak of this transfer alone, not of the sign-in or an earlier run.
        std::ofstream("/proc/" + std::to_string(w.kel) + "/clear_refs") << "5";
      },
      [&] { w.clearMedium(); });
  runs.Report(state, static_cast<double>(kTotalBytes >> 20));
  state.counters["kel_VmHWM_MiB"] = static_cast<double>(peakKiB) / 1024.0;
  if (!failed.empty()) {
    std::istringstream log(testsupport::readFile(w.home / "log" / "wisp.log"));
    for (std::string line; std::getline(log, line);)
      if (line.find("ransfer") != std::string::npos || line.find("\tERROR\t-\t") != std::string::npos)
        failed += "\n" + line;
    state.SkipWithError(failed.c_str());
  }
}

}  // namespace

BENCHMARK(BM_ProgramNavigationVsUnzip)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
