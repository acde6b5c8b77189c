/*
 * Runs a WorkerLoop on a boost thread and counts its actions through a Probe. An interruption
 * wakes the loop; whether it then ends or goes on depends on the shutting flag. Short periods show
 * the timing, while periods of an hour keep the timers out of the way so that a request or an
 * interruption alone can cause what is seen.
 */
#include "WorkerLoop.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
using namespace std::chrono_literals;

// Counts the loop's actions and lets a test wait for a count.
struct Probe {
  std::mutex m;
  std::condition_variable cv;
  int cleans = 0;
  int alerts = 0;
  std::atomic<bool> shutting{false};

  WorkerLoop::Actions actions() {
    // The order is clean, alerts, shutting down. The lambdas hold this probe's address, so it must
    // outlive the loop.
    return {[this] { bump(cleans); }, [this] { bump(alerts); }, [this] { return shutting.load(); }};
  }
  void bump(int& n) {
    std::lock_guard<std::mutex> l(m);
    ++n;
    cv.notify_all();
  }
  // The count is taken by reference and read again under the mutex at each wake-up. False means
  // that 30 seconds passed first.
  bool waitFor(const int& n, int atLeast) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, 30s, [&] { return n >= atLeast; });
  }
  int get(const int& n) {
    std::lock_guard<std::mutex> l(m);
    return n;
  }
};

struct RunningLoop {
  RunningLoop(Probe& p, WorkerLoop::Clock::duration clean, WorkerLoop::Clock::duration alerts)
      : probe(p), loop(p.actions(), clean, alerts), thread([this] { loop.run(); }) {}
  ~RunningLoop() {
    // Set before the interruption: in the other order the loop could take it as a mere wake-up,
    // sleep on, and leave the join waiting.
    probe.shutting = true;
    thread.interrupt();
    thread.join();
  }
  Probe& probe;
  WorkerLoop loop;
  // Declared last, so the probe and the loop are complete before the thread starts to use them.
  boost::thread thread;
};
}  // namespace

TEST(WorkerLoop, RunsEachActionOnItsOwnPeriod) {
  Probe probe;
  {
    RunningLoop r(probe, 20ms, 40ms);
    ASSERT_TRUE(probe.waitFor(probe.alerts, 3));
  }
  // Users are dropped about twice as often as alerts are refreshed.
  EXPECT_GE(probe.get(probe.cleans), probe.get(probe.alerts));
}

TEST(WorkerLoop, RequestedAlertRefreshRunsAtOnce) {
  Probe probe;
  // Neither timer can come due within the test, so an alert run must come from the request.
  RunningLoop r(probe, std::chrono::hours(1), std::chrono::hours(1));
  EXPECT_EQ(0, probe.get(probe.alerts));
  // Requested before the interruption, so the woken loop finds the request.
  r.loop.requestAlerts();
  r.thread.interrupt();
  ASSERT_TRUE(probe.waitFor(probe.alerts, 1));
  EXPECT_EQ(0, probe.get(probe.cleans));
  // An interruption without shutdown is only a wake-up.
  EXPECT_TRUE(r.thread.joinable());
}

TEST(WorkerLoop, InterruptionWhileShuttingDownEndsIt) {
  Probe probe;
  WorkerLoop loop(probe.actions(), std::chrono::hours(1), std::chrono::hours(1));
  boost::thread t([&] { loop.run(); });
  probe.shutting = true;
  t.interrupt();
  EXPECT_TRUE(t.try_join_for(boost::chrono::seconds(30)));
}

TEST(WorkerLoop, ServiceTimersAreFiveAndTenMinutes) {
  EXPECT_EQ(300s, WorkerLoop::kCleanUsersEvery);
  EXPECT_EQ(600s, WorkerLoop::kUpdateAlertsEvery);
}

TEST(WorkerLoop, AnActionThatThrowsIsRetried) {
  Probe probe;
  std::atomic<int> failures{0};
  WorkerLoop::Actions a = probe.actions();
  a.updateAlerts = [&] {
    // The counter reads 0 and 1 in the first two calls, which throw; the third reads 2 and reaches
    // bump, so at least three calls were made.
    if (failures++ < 2) throw std::runtime_error("boom");
    probe.bump(probe.alerts);
  };
  WorkerLoop loop(a, std::chrono::hours(1), 10ms);
  boost::thread t([&] { loop.run(); });
  EXPECT_TRUE(probe.waitFor(probe.alerts, 1));
  probe.shutting = true;
  t.interrupt();
  t.join();
  EXPECT_GE(failures.load(), 3);
}
