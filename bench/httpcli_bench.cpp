// get_to_file of a 512 MiB file from the fake maker service over loopback
// HTTPS, beside the curl program fetching the same file from the same server.
#include "FakeMaker.h"
#include "TempDir.h"
#include "httpcli.h"
#include "httpcli_settings.h"
#include "wispdb.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

// Times two downloads of one URL into one output path, the first inside this process and the
// second in a spawned child. Whichever benchmark calls world() first builds the database, file and
// server, and the other reuses them. An iteration removes the old output, fetches, and checks the
// exit result and the size; a failure ends the loop. Throughput is reported with a memory peak, as
// growth for this process but as an absolute figure for the child.
extern char** environ;

namespace fs = boost::filesystem;

namespace {

constexpr uint64_t kFileSize = 512ull << 20;

// One server and one file for every benchmark of the run.
struct World {
  testsupport::TempDir tmp;
  std::unique_ptr<testsupport::FakeMaker> fake;
  std::string url;
  std::string out;

  World() {
    wispdb::close_wispdb();
    wispdb db((tmp / "wisp.dat").string());
    db.InitTables();
    std::string block(1 << 20, '\0');
    std::mt19937 gen(7);
    for (char& c : block) c = static_cast<char>(gen() & 0xFF);
    {
      // The inner scope closes the stream, so the data is flushed before the server is given the
      // file.
      std::ofstream f((tmp / "data.bin").string(), std::ios::binary);
      for (uint64_t i = 0; i < kFileSize / block.size(); ++i) {
        // Varies the 512 blocks cheaply; the cast wraps, so block 256 starts with 0 again, like
        // block 0.
        block[0] = static_cast<char>(i);
        f.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    fake = std::make_unique<testsupport::FakeMaker>(tmp / "fake");
    fake->serveFile("/DownloadKELService", tmp / "data.bin");
    httpcli_settings::setCaFile(fake->caFile());
    url = fake->baseUrl() + "DownloadKELService?username=bench";
    out = (tmp / "out.bin").string();
  }
};

World& world() {
  static World w;
  return w;
}

// On Linux ru_maxrss is a high-water mark in KiB and never falls.
long maxRssKiB(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return ru.ru_maxrss;
}

void BM_GetToFile(benchmark::State& state) {
  World& w = world();
  // Taken after world(), so the set-up's peak is not counted as growth.
  const long rssBefore = maxRssKiB(RUSAGE_SELF);
  for (auto _ : state) {
    fs::remove(w.out);
    httpcli cli;
    if (cli.get_to_file(w.url.c_str(), w.out.c_str()) != httpcli::RC_OK ||
        fs::file_size(w.out) != kFileSize) {
      state.SkipWithError("download failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.counters["rss_growth_MiB"] = static_cast<double>(maxRssKiB(RUSAGE_SELF) - rssBefore) / 1024.0;
}

void BM_CurlProgram(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    fs::remove(w.out);
    std::vector<std::string> args = {"curl", "-s", "--cacert", w.fake->caFile(), "-o", w.out, w.url};
    std::vector<char*> argv;
    // These pointers reach into args, which must stay unchanged until the spawn.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("curl not started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::file_size(w.out) != kFileSize) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  // RUSAGE_CHILDREN covers only children already waited for, and gives the largest one's peak.
  state.counters["child_maxrss_MiB"] = static_cast<double>(maxRssKiB(RUSAGE_CHILDREN)) / 1024.0;
}

// Wall time is needed because curl's work happens outside this process's CPU time.
BENCHMARK(BM_GetToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
