// From the stop request to the end of the kel process, with nothing else
// running: by /shutdown and by the terminate signal. The anchor is `kel -h`,
// a start and an end of the same program that serves nothing.
//
// KEL_BENCH_OTHER_KEL names a second kel (an earlier build) measured beside
// the staged one. Run with --benchmark_repetitions=10
// --benchmark_enable_random_interleaving=true so the programs and the anchor
// take turns in one run.
#include "../tests/core/KelProcess.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Stop { Url, Signal };

pid_t startKel(const std::string& kel, const testsupport::TempDir& dir, int port) {
  const pid_t pid = kelproc::Kel::spawn({kel, "-p", std::to_string(port), "-w", (dir / "home").string()},
                                        (dir / "out").string());
  const auto portFile = dir / "home" / "cache" / "port.txt";
  const std::string want = "127.0.0.1:" + std::to_string(port);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;
    if (boost::filesystem::exists(portFile) && testsupport::readFile(portFile) == want) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

void BM_StopToExit(benchmark::State& state, std::string kel, Stop how) {
  for (auto _ : state) {
    testsupport::TempDir dir;
    const int port = kelproc::freePort();
    const pid_t pid = startKel(kel, dir, port);
    if (pid < 0) {
      state.SkipWithError("kel did not start");
      break;
    }
    const auto t0 = Clock::now();
    if (how == Stop::Url) {
      kelproc::get(port, "/shutdown");
    } else {
      kill(pid, SIGTERM);
    }
    waitpid(pid, nullptr, 0);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}

void BM_HelpToExit(benchmark::State& state, std::string kel) {
  for (auto _ : state) {
    testsupport::TempDir dir;
    const auto t0 = Clock::now();
    const pid_t pid = kelproc::Kel::spawn({kel, "-h"}, (dir / "out").string());
    waitpid(pid, nullptr, 0);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}

template <typename... Args>
void add(const std::string& name, Args&&... args) {
  benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min",
                          [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max",
                          [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

void registerFor(const std::string& label, const std::string& kel) {
  add("ShutdownUrlToExit/" + label, BM_StopToExit, kel, Stop::Url);
  add("TermSignalToExit/" + label, BM_StopToExit, kel, Stop::Signal);
  add("HelpToExit/" + label, BM_HelpToExit, kel);
}

// Registered before the benchmark library's main runs.
const bool registered = [] {
  registerFor("staged", kelproc::kelPath());
  if (const char* other = std::getenv("KEL_BENCH_OTHER_KEL")) registerFor("other", other);
  return true;
}();

}  // namespace
