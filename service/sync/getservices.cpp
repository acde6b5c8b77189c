// The services-list manager: its singleton, the refresh thread and the start of syncs.
#include "getservices.h"

#include "condition.h"
#include "wispconfig.h"
#include "wisplog.h"

#include <boost/exception/diagnostic_information.hpp>

#include <cstdlib>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const int kFirstRefreshSecs = 30;
const int kMinRefreshSecs = 60;
const int kMaxRefreshSecs = 604800;

getservices::Timing defaultTiming() {
  getservices::Timing t;
#ifdef KEL_TEST_HOOKS
  if (const char* ms = std::getenv("KEL_TEST_FIRST_REFRESH_MS")) {
    t.firstDelay = std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
  }
#endif
  return t;
}

}  // namespace

// The refresh thread's sleep: ends early only when the stop flag is set, so a
// spurious wake-up goes back to sleep for the rest of the time.
class RefreshCondition : public condition {
 public:
  // True when the stop flag ended the wait.
  bool waitUnlessStopped(std::chrono::milliseconds delay, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto until = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(delay.count());
    while (!stop.load()) {
      if (cond_.wait_until(lock, until) == boost::cv_status::timeout) return stop.load();
    }
    return true;
  }
  // Wakes the waiter; taking the mutex first means a waiter between its flag
  // test and its wait cannot miss the notification.
  void wake() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    notify_all();
  }
};

getservices* getservices::Instance() {
  // Made once even when start-up and a sign-in call at the same moment.
  static getservices manager(defaultTiming());
  return &manager;
}

getservices::getservices(const Timing& timing)
    : timing_(timing), refresh_(std::make_unique<RefreshCondition>()) {
  refreshThread_ = std::thread(&getservices::refresh_services_thread, this);
}

getservices::~getservices() {
  stop_ = true;
  refresh_->wake();
  waitStopped();
}

void getservices::waitStopped() {
  // Joined before the wait, so no sync can start behind it.
  if (refreshThread_.joinable()) refreshThread_.join();
  waitIdle();
}

void getservices::shutdown() {
  logger()->Log(LL_INFO, "", "getservices::shutdown");
  stop_ = true;
  refresh_->wake();
}

void getservices::wakeRefreshForTest() { refresh_->wake(); }

void getservices::waitIdle() {
  std::unique_lock<std::mutex> lock(runningLock_);
  runningDone_.wait(lock, [this] { return running_ == 0; });
}

int getservices::downloadservicesdata(const std::string& user, const std::string& pwhash) {
  {
    std::lock_guard<std::mutex> lock(runningLock_);
    ++running_;
  }
  try {
    std::thread(&getservices::downloadservicesdata_thread, this, user, pwhash).detach();
  } catch (...) {
    std::lock_guard<std::mutex> lock(runningLock_);
    --running_;
    runningDone_.notify_all();
    throw;
  }
  return 1;
}

void getservices::downloadservicesdata_thread(getservices* mgr, std::string user, std::string pwhash) {
  mgr->runSync(user, pwhash);
  std::lock_guard<std::mutex> lock(mgr->runningLock_);
  --mgr->running_;
  mgr->runningDone_.notify_all();
}

bool getservices::waitRefresh(std::chrono::milliseconds delay) {
  return refresh_->waitUnlessStopped(delay, stop_);
}

void getservices::refresh_services_thread(getservices* mgr) {
  struct Ended {
    std::atomic<bool>& flag;
    ~Ended() { flag = false; }
  } ended{mgr->refreshing_};
  bool first = true;
  while (!mgr->stop_) {
    bool failed = true;
    try {
      const int secs = wispconfig().getValueInt("refresh_services_secs", "3600");
      if (static_cast<unsigned>(secs - kMinRefreshSecs) >
          static_cast<unsigned>(kMaxRefreshSecs - kMinRefreshSecs)) {
        logger()->LogFmt(LL_ERROR, "",
                         "The refresh_services_secs configuration value is outside of range {60sec - 1 week} "
                         "so automatic services list refreshing is disabled.  value found: %d",
                         secs);
        return;
      }
      std::chrono::milliseconds delay = mgr->timing_.perConfiguredSecond * secs;
      if (first) {
        logger()->LogFmt(LL_DBG2, "", "Startup Automatic refreshing of services list in %d secs.",
                         kFirstRefreshSecs);
        delay = mgr->timing_.firstDelay;
      }
      if (mgr->waitRefresh(delay)) return;
      first = false;
      logger()->Log(LL_INFO, "", "Automatic refreshing of services list started.");
      mgr->downloadservicesdata("", "");
      failed = false;
    } catch (const boost::exception& ex) {
      logger()->LogFmt(LL_ERROR, "", "Services exception caught: %s",
                       boost::diagnostic_information(ex).c_str());
    } catch (const std::exception& ex) {
      logger()->LogFmt(LL_ERROR, "", "Services exception caught: %s", ex.what());
    } catch (...) {
      logger()->Log(LL_ERROR, "", "Services exception caught");
    }
    // A fault that repeats would otherwise spin; the next cycle comes after a pause.
    if (failed && mgr->waitRefresh(mgr->timing_.firstDelay)) return;
  }
}
