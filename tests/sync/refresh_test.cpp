#include "SyncFixture.h"

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The refresh thread with its waits shortened: 20 ms first, then one
// millisecond per configured second.
class RefreshTest : public SyncFixture {
 protected:
  void start(std::chrono::milliseconds first = 20ms) {
    mgr_.reset();
    getservices::Timing t;
    t.firstDelay = first;
    t.perConfiguredSecond = 1ms;
    t.docRoot = (tmp_ / "htdocs").string();
    mgr_ = std::make_unique<getservices>(t);
  }
  // Waits, up to a generous deadline, until the fake has seen `n` list requests.
  bool awaitRequests(size_t n) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (fake_->requests("/getserviceslist.php").size() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  bool awaitRefreshEnd() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (mgr_->refreshing()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

TEST_F(RefreshTest, RunsFirstAfterTheStartDelayThenEveryInterval) {
  ConfigDb::set("refresh_services_secs", "60");
  serveList(smallAccount());
  start();
  ASSERT_TRUE(awaitRequests(3));
  mgr_->shutdown();
  EXPECT_TRUE(awaitRefreshEnd());
  mgr_->waitIdle();
  EXPECT_EQ("pilot", fake_->requests("/getserviceslist.php")[0].params.at("username"));
}

TEST_F(RefreshTest, OutOfRangeIntervalTurnsTheRefreshOff) {
  for (const char* secs : {"59", "604801", "-1"}) {
    SCOPED_TRACE(secs);
    ConfigDb::set("refresh_services_secs", secs);
    start();
    ASSERT_TRUE(awaitRefreshEnd());
    mgr_->waitIdle();
    EXPECT_TRUE(fake_->requests("/getserviceslist.php").empty());
  }
}

TEST_F(RefreshTest, ShutdownDuringTheFirstWaitEndsWithoutSync) {
  mgr_->shutdown();
  EXPECT_TRUE(awaitRefreshEnd());
  EXPECT_TRUE(fake_->requests().empty());
}

// A notification without the stop flag (a spurious wake-up) must not end the thread.
TEST_F(RefreshTest, WakeUpWithoutStopWaitsAgain) {
  ConfigDb::set("refresh_services_secs", "604800");
  serveList(smallAccount());
  start(300ms);
  for (int i = 0; i < 50; ++i) mgr_->wakeRefreshForTest();
  // Ended by a wake-up, the thread would never make its first sync.
  EXPECT_TRUE(awaitRequests(1));
  EXPECT_TRUE(mgr_->refreshing());
  mgr_->shutdown();
  EXPECT_TRUE(awaitRefreshEnd());
}

}  // namespace
