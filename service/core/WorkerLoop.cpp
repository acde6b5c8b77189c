/*
 * Runs two periodic jobs on one thread and sleeps until the earlier due time. The due times are
 * atomic tick counts, so another thread can bring the alert refresh forward and then interrupt the
 * sleep. An interruption also ends the loop if the shutting-down flag is set, so the flag must be
 * set before the thread is interrupted.
 */
#include "WorkerLoop.h"

#include "CoreNeighbours.h"
#include "ServiceState.h"
#include "wisplog.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/thread/thread.hpp>

const std::chrono::seconds WorkerLoop::kCleanUsersEvery(300);
const std::chrono::seconds WorkerLoop::kUpdateAlertsEvery(600);

WorkerLoop::WorkerLoop(Actions actions, Clock::duration cleanEvery, Clock::duration alertsEvery)
    : actions_(std::move(actions)), cleanEvery_(cleanEvery), alertsEvery_(alertsEvery) {}

void WorkerLoop::requestAlerts() {
  const int64_t earliest = ticks(Clock::time_point::min());
  workLoopUpdateAlerts_ = earliest;
  nextRunTime_ = earliest;
}

void WorkerLoop::run() {
  wisplog* log = wisplog::GetInstance();
  const Clock::time_point start = Clock::now();
  workLoopCleanUsers_ = ticks(start + cleanEvery_);
  // A refresh asked for before the loop ran is kept.
  int64_t unset = 0;
  // Zero means that nobody has asked yet; requestAlerts stores the lowest tick count, which makes
  // this exchange fail.
  workLoopUpdateAlerts_.compare_exchange_strong(unset, ticks(start + alertsEvery_));
  for (;;) {
    try {
      if (Clock::now() > point(workLoopCleanUsers_)) {
        // Set before the job runs, so a cleanUsers that throws is tried again a full period later,
        // not at once.
        workLoopCleanUsers_ = ticks(Clock::now() + cleanEvery_);
        actions_.cleanUsers();
      }
      nextRunTime_ = workLoopCleanUsers_.load();
      if (Clock::now() > point(workLoopUpdateAlerts_)) {
        actions_.updateAlerts();
        workLoopUpdateAlerts_ = ticks(Clock::now() + alertsEvery_);
      }
      // With the default periods the first sleep ends after 300 s for the users, and the alerts
      // follow at 600 s.
      if (workLoopUpdateAlerts_ < nextRunTime_) nextRunTime_ = workLoopUpdateAlerts_.load();
      std::unique_lock<std::mutex> lock(mutex_);
      // Only the deadline or an interruption ends the wait; other wake-ups wait on.
      while (Clock::now() < point(nextRunTime_)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(point(nextRunTime_) - Clock::now());
        // A Boost wait is an interruption point, which a wait on a standard condition variable is
        // not.
        cond_.wait_for(lock, boost::chrono::nanoseconds(left.count()));
      }
    } catch (const boost::thread_interrupted&) {
      if (actions_.shuttingDown()) {
        log->Log(LL_INFO, "", "Starting shutdown.");
        return;
      }
    } catch (const boost::exception& e) {
      log->LogFmt(LL_ERROR, "", "Work loop exception caught: %s", boost::diagnostic_information(e).c_str());
    } catch (const std::exception& e) {
      log->LogFmt(LL_ERROR, "", "Work loop exception caught: %s", e.what());
    } catch (...) {
      log->Log(LL_ERROR, "", "Work loop exception caught.");
    }
  }
}

namespace {
WorkerLoop& serviceLoop() {
  // Built on first use by whichever thread comes first, so a refresh may be requested before
  // workerLoop runs.
  static WorkerLoop loop({[] { CoreNeighbours::current().removeInactiveUsers(); },
                          [] { CoreNeighbours::current().updateAlerts(); },
                          [] { return appShuttingDownNow(); }});
  return loop;
}
}  // namespace

void workerLoop() { serviceLoop().run(); }

void runUpdateAlerts() {
  // The request must be stored first, or the woken loop could find nothing due and sleep again.
  serviceLoop().requestAlerts();
  interruptWorkerLoop();
}

bool appShuttingDownNow() { return s_shutdown.load(); }
