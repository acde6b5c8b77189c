#include "ServiceState.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace {
std::atomic<int> g_runs{0};

// Waits, as the worker loop does, until an interruption ends it.
void untilInterrupted() {
  ++g_runs;
  try {
    for (;;) boost::this_thread::sleep_for(boost::chrono::hours(1));
  } catch (const boost::thread_interrupted&) {
  }
}
}  // namespace

// Web server threads (alert refreshes) and the signal watcher may interrupt
// the loop while main joins it, and after the loop has ended.
TEST(WorkerLoopThread, InterruptionsAroundTheJoinAreHarmless) {
  g_runs = 0;
  for (int round = 0; round < 20; ++round) {
    startWorkerLoopThread(untilInterrupted);
    std::atomic<bool> stop{false};
    std::vector<std::thread> interrupters;
    for (int i = 0; i < 4; ++i) {
      interrupters.emplace_back([&] {
        while (!stop) interruptWorkerLoop();
      });
    }
    joinWorkerLoopThread();
    interruptWorkerLoop();
    stop = true;
    for (auto& t : interrupters) t.join();
  }
  EXPECT_EQ(20, g_runs.load());
  // Joining again, or with no thread, returns at once.
  joinWorkerLoopThread();
}
