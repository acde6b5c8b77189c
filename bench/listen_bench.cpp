// The event hub and the long poll: how fast a raised report reaches a waiting
// poll, and how many /listen replies a hub with 100 running bars can build.

#include "listench.h"
#include "stats.h"
#include "wispdb.h"
#include "wisplog.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;

namespace {

// A temporary database with one signed-in session of customer 55.
class BenchDb {
 public:
  BenchDb() : dir_(fs::temp_directory_path() / fs::unique_path("kel-bench-%%%%%%%%")) {
    fs::create_directories(dir_);
    wispdb::close_wispdb();
    wispdb db((dir_ / "wisp.dat").string());
    db.InitTables();
    db.AddLogin("pilot", "hash", "sid-bench", "55", false);
  }
  ~BenchDb() {
    wispdb::close_wispdb();
    boost::system::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
};

void startBar(stats& hub, const std::string& uid) {
  stats::INIT_DATA d;
  d.totalsize = 1ULL << 40;
  d.mediaID = "0";
  d.state = 1;
  hub.InitProgBar(uid, "1", d, stats::EV_DOWNLOAD_STARTED, false);
  hub.addFutureEvt("55", uid, "1", stats::EV_PROGBAR, 0);
}

// From a progress report to the reply of a poll that waits for it.
void BM_WakeLatency(benchmark::State& state) {
  BenchDb db;
  // Nothing bound: no device labels, no lines in progress.
  stats hub;
  startBar(hub, "1234");
  listench::Timing timing;
  timing.wait = pt::seconds(30);
  timing.kick = pt::microseconds(1);

  std::mutex m;
  std::condition_variable cv;
  bool replied = false;
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    listench ch(hub, timing);
    while (!stop) {
      std::string out;
      ch.listenchannel("sid-bench", out);
      std::lock_guard<std::mutex> l(m);
      replied = true;
      cv.notify_all();
    }
  });
  // Drain what the set-up left pending.
  hub.setEvent(1, "1234", "1", "", "");
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return replied; });
  }

  uint64_t count = 1;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> l(m);
      replied = false;
    }
    while (hub.waiting() == 0) std::this_thread::yield();
    const auto t0 = std::chrono::steady_clock::now();
    hub.setEvent(++count << 20, "1234", "1", "", "");
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return replied; });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  stop = true;
  hub.setEvent(++count << 20, "1234", "1", "", "");
  poller.join();
}
BENCHMARK(BM_WakeLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Replies with all 100 running bars in them; Arg(0) is the channel with its
// standard 5 ms first wait, Arg(1) without it (the cost of the pass alone).
void BM_ListenReplies100Services(benchmark::State& state) {
  BenchDb db;
  // Nothing bound: no device labels, no lines in progress.
  stats hub;
  for (int i = 0; i < 100; ++i) startBar(hub, "svc" + std::to_string(i));
  listench::Timing timing;
  if (state.range(0) == 1) timing.kick = pt::microseconds(0);
  listench ch(hub, timing);
  uint64_t count = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    ++count;
    for (int i = 0; i < 100; ++i) hub.setEvent(count << 20, "svc" + std::to_string(i), "1", "", "");
    std::string out;
    ch.listenchannel("sid-bench", out);
    bytes += out.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["reply_bytes"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}
BENCHMARK(BM_ListenReplies100Services)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
