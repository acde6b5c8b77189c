// A forced alert refresh goes from the command through the worker loop to the
// signed-in users and the maker's service.
#include "ActiveUserList.h"
#include "AlertCmds.h"
#include "Bindings.h"
#include "RunCmd.h"
#include "ServiceState.h"
#include "SupportFixture.h"
#include "WorkerLoop.h"
#include "alerts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class AlertCmdsTest : public SupportFixture {
 protected:
  void SetUp() override {
    SupportFixture::SetUp();
    bindNeighbours();
    ActiveUserList::instance()->setWriteDirectory(writeDir().string());
    ActiveUserList::instance()->addUser("C1", "ann", "h");
  }
  GetAlertList list_;
};

}  // namespace

TEST_F(AlertCmdsTest, ForcedUpdateAnswersAtOnceAndTheWorkerLoopRefreshes) {
  fake_->serveBody("/getalerts", "<get_alerts><alert><id>N</id><type>alert</type></alert></get_alerts>");
  // The maker's reply waits until the forced call has answered, so "at once" does not depend on
  // which thread runs first.
  testsupport::FakeFailure hold;
  hold.stall = true;
  hold.stallAfter = 0;
  hold.holdUntil = "alerts";
  fake_->addFailure("/getalerts", hold);
  startWorkerLoopThread(workerLoop);

  // Capitals do not force; the stored list (none) comes back at once.
  EXPECT_EQ("{\"Alerts\":null}\n", run(list_, "ann", {{"forceupdate", "TRUE"}}).body);
  EXPECT_EQ("{\"Alerts\":null}\n", run(list_, "ann", {{"forceupdate", "true"}}).body);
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
