#pragma once

#include <boost/thread/condition_variable.hpp>
#include <mutex>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

// The housekeeping loop: drops inactive users and refreshes alerts on their
// own periods, until an interruption finds the shutting-down flag set.
class WorkerLoop {
 public:
  typedef std::chrono::system_clock Clock;
  struct Actions {
    std::function<void()> cleanUsers;
    std::function<void()> updateAlerts;
    std::function<bool()> shuttingDown;
  };
  static const std::chrono::seconds kCleanUsersEvery;    // 300 s
  static const std::chrono::seconds kUpdateAlertsEvery;  // 600 s

  // Tests pass short periods; the service uses the constants.
  explicit WorkerLoop(Actions actions, Clock::duration cleanEvery = kCleanUsersEvery,
                      Clock::duration alertsEvery = kUpdateAlertsEvery);

  // The body of the loop's thread; returns only after an interruption while shutting down.
  void run();
  // Makes the next pass refresh the alerts; the caller then interrupts the thread.
  void requestAlerts();

 private:
  static int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }
  static Clock::time_point point(int64_t n) { return Clock::time_point(Clock::duration(n)); }

  Actions actions_;
  const Clock::duration cleanEvery_;
  const Clock::duration alertsEvery_;
  std::atomic<int64_t> workLoopCleanUsers_{0};
  std::atomic<int64_t> workLoopUpdateAlerts_{0};
  std::atomic<int64_t> nextRunTime_{0};
  std::mutex mutex_;
  boost::condition_variable_any cond_;
};

// The service's loop on `workerLoopThread`.
void workerLoop();
// Asks the service's loop to refresh the alerts now (web server threads).
void runUpdateAlerts();
bool appShuttingDownNow();
