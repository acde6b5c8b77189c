// The service's own dispatcher, with every command the program registers.
#include "KelCommands.h"
#include "ListenFixture.h"
#include "listench.h"
#include "stats.h"

#include <gtest/gtest.h>

#include <thread>

TEST(DispatcherInit, RegistersTheBuiltCommands) {
  MsgDispatcher d(kelCommands());
  ASSERT_EQ(0, d.Init(""));
  EXPECT_EQ(1u, d.paths().count("/getVersion"));
  EXPECT_EQ(1u, d.paths().count("/signout"));
  EXPECT_FALSE(d.paths().at("/getVersion")->needsAuth);
  EXPECT_FALSE(d.paths().at("/signout")->needsAuth);
}

TEST(AlertAndSupportPaths, AreRegisteredWithTheirSessionFlags) {
  MsgDispatcher dispatcher(kelCommands());
  ASSERT_EQ(0, dispatcher.Init(""));
  const std::pair<const char*, bool> want[] = {{"/getAlertList", true},  {"/setAlertViewed", true},
                                               {"/getAlertCount", true}, {"/TechSupport", true},
                                               {"/getNetStats", true},   {"/opendevmgr", false}};
  for (const auto& w : want) {
    ASSERT_EQ(1u, dispatcher.paths().count(w.first)) << w.first;
    EXPECT_EQ(w.second, dispatcher.paths()[w.first]->needsAuth) << w.first;
  }
}

// Shutting the dispatcher down ends a poll that is waiting through /listen.
TEST_F(Listen, DispatcherShutdownEndsAWaitingPoll) {
  // The dispatchers of the cases before shut the process hub and the channel down.
  stats::Instance()->setShutDown(false);
  listench::shutdown_ = false;
  MsgDispatcher dispatcher(kelCommands());
  ASSERT_EQ(0, dispatcher.Init(dir_.str()));
  ASSERT_EQ(1u, dispatcher.paths().count("/listen"));
  int result = -1;
  std::thread poll([&] {
    QueryParams params;
    std::vector<HttpHdr> headers;
    result = dispatcher.HandleRequest("/listen", sid_.c_str(), "pilot", params, headers, header_, body_);
  });
  while (stats::Instance()->waiting() == 0) std::this_thread::yield();
  dispatcher.Shutdown();
  poll.join();
  EXPECT_EQ(0, result);
  EXPECT_EQ("HTTP/1.1 204 No Content\r\n" + kJsonHdr, header_);
  EXPECT_EQ("", body_);
}
