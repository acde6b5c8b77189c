// A forced alert refresh goes from the command through the worker loop to the
// signed-in users and the maker's service.
#include "ActiveUserList.h"
#include "AlertCmds.h"
#include "Bindings.h"
#include "GetSvcsListCmd.h"
#include "RunCmd.h"
#include "ServiceState.h"
#include "SupportFixture.h"
#include "WorkerLoop.h"
#include "alerts.h"
#include "wispdb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

const char* const kOneAlert = "<get_alerts><alert><id>N</id><type>alert</type></alert></get_alerts>";

class AlertCmdsTest : public SupportFixture {
 protected:
  void SetUp() override {
    SupportFixture::SetUp();
    // A run before this one (--gtest_repeat) ended its worker loop with it.
    s_shutdown = false;
    bindNeighbours();
    ActiveUserList::instance()->setWriteDirectory(writeDir().string());
    ActiveUserList::instance()->addUser("C1", "ann", "h");
  }
  // The next alert reply waits until release("alerts"), or is cut after 30 s.
  void holdAlerts() {
    testsupport::FakeFailure hold;
    hold.stall = true;
    hold.stallAfter = 0;
    hold.holdUntil = "alerts";
    hold.stallSecs = 30;
    fake_->addFailure("/getalerts", hold);
  }
  GetAlertList list_;
};

// The registry's alert refresh on a thread of its own, as the worker loop runs
// it; released and joined at the end of the scope whatever the test found.
class RefreshThread {
 public:
  explicit RefreshThread(testsupport::FakeMaker& fake)
      : fake_(fake), thread_([this] {
          ActiveUserList::instance()->updateAlerts();
          done_ = true;
        }) {}
  ~RefreshThread() { finish(); }
  RefreshThread(const RefreshThread&) = delete;
  RefreshThread& operator=(const RefreshThread&) = delete;
  bool done() const { return done_; }
  void finish() {
    fake_.release("alerts");
    if (thread_.joinable()) thread_.join();
  }

 private:
  testsupport::FakeMaker& fake_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

TEST_F(AlertCmdsTest, ForcedUpdateAnswersAtOnceAndTheWorkerLoopRefreshes) {
  fake_->serveBody("/getalerts", kOneAlert);
  // The maker's reply waits until the forced call has answered, so "at once" does not depend on
  // which thread runs first.
  holdAlerts();
  startWorkerLoopThread(workerLoop);

  // Capitals do not force; the stored list (none) comes back at once.
  EXPECT_EQ("{\"Alerts\":null}\n", run(list_, "ann", {{"forceupdate", "TRUE"}}).body);
  EXPECT_EQ("{\"Alerts\":null}\n", run(list_, "ann", {{"forceupdate", "true"}}).body);
  // With the loop's refresh at the maker, the user is still looked up at once.
  EXPECT_TRUE(fake_->awaitRequests("/getalerts"));
  EXPECT_EQ("{\"Alerts\":null}\n", run(list_, "ann").body);
  fake_->release("alerts");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (alerts::numUnread("C1") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(std::string::npos, run(list_, "ann").body.find("\"id\":\"N\""));
  const auto rq = fake_->requests("/getalerts");
  ASSERT_EQ(1u, rq.size());
  EXPECT_EQ("ann", rq[0].params.at("username"));

  s_shutdown = true;
  interruptWorkerLoop();
  joinWorkerLoopThread();
}

TEST_F(AlertCmdsTest, AnotherUsersServicesListAnswersWhileTheMakerHoldsTheAlerts) {
  ActiveUserList* users = ActiveUserList::instance();
  users->addUser("C2", "bob", "hb");
  users->getUser("C2")->setAsInactive();
  users->getUser("C1")->setAsActive();
  ASSERT_TRUE(wispdb().AddLogin("bob", "hb", "sid2", "C2", false));
  fake_->serveBody("/getalerts", kOneAlert);
  holdAlerts();

  RefreshThread refresh(*fake_);
  ASSERT_TRUE(fake_->awaitRequests("/getalerts"));
  GetSvcsListCmd servicesList;
  const Reply r = run(servicesList, "bob", {}, "sid2");
  EXPECT_FALSE(refresh.done()) << "answered only once the maker had answered ann's alerts";
  EXPECT_EQ(0u, r.header.find("HTTP/1.1 205")) << r.header;
  EXPECT_NE(std::string::npos, r.body.find("\"customer_number\":\"C2\"")) << r.body;

  refresh.finish();
  EXPECT_EQ(1, alerts::numUnread("C1"));
  EXPECT_EQ("ann", fake_->requests("/getalerts").at(0).params.at("username"));
}

struct DroppedCase {
  const char* name;
  const char* held;  // the path whose answer waits while the user is dropped
  int unread;        // of the customer afterwards
  size_t downloads;  // attachment requests made
};

class AUserDroppedWhileTheMakerAnswers : public AlertCmdsTest,
                                         public ::testing::WithParamInterface<DroppedCase> {};

TEST_P(AUserDroppedWhileTheMakerAnswers, WritesAndFetchesNoMore) {
  const DroppedCase& c = GetParam();
  ActiveUserList* users = ActiveUserList::instance();
  fake_->serveBody("/getalerts",
                   "<get_alerts><alert><id>N</id><type>alert</type><file_list><f><name>n.txt</name></f>"
                   "</file_list></alert><alert><id>M</id><type>alert</type><file_list><f><name>m.txt"
                   "</name></f></file_list></alert></get_alerts>");
  fake_->serveBody("/DownloadAlertAttachment", "not a zip", "application/zip");
  testsupport::FakeFailure hold;
  hold.stall = true;
  hold.holdUntil = "alerts";
  hold.stallSecs = 30;
  fake_->addFailure(c.held, hold);

  RefreshThread refresh(*fake_);
  ASSERT_TRUE(fake_->awaitRequests(c.held));
  users->getUser("ann")->setAsInactive();
  users->removeInactiveUsers();
  EXPECT_FALSE(refresh.done()) << "dropped only once the maker had answered";
  EXPECT_FALSE(users->getUser("ann"));

  refresh.finish();
  EXPECT_FALSE(users->getUser("ann"));
  EXPECT_EQ(c.unread, alerts::numUnread("C1"));
  EXPECT_EQ(c.downloads, fake_->requests("/DownloadAlertAttachment").size());
  EXPECT_EQ("ann", fake_->requests("/getalerts").at(0).params.at("username"));
}

// Held at the alert list, nothing is written; held at the first attachment,
// the rows stay and the second attachment is not fetched.
INSTANTIATE_TEST_SUITE_P(Holds, AUserDroppedWhileTheMakerAnswers,
                         ::testing::Values(DroppedCase{"AtTheList", "/getalerts", 0, 0},
                                           DroppedCase{"AtAnAttachment", "/DownloadAlertAttachment", 2, 1}),
                         [](const ::testing::TestParamInfo<DroppedCase>& info) { return info.param.name; });
