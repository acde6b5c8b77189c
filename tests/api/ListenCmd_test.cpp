#include "ListenCmd.h"
#include "MsgDispatcher.h"
#include "SessionId.h"
#include "SessionMgr.h"
#include "TempDir.h"
#include "listench.h"
#include "stats.h"
#include "wispdb.h"
#include "wisplog.h"

#include <gtest/gtest.h>

#include <thread>

namespace {
const std::string kJsonHdr =
    "Cache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: inline\r\n";

// The process hub over a temporary database, with one signed-in session.
class Listen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, wisplog::GetInstance()->Init((dir_ / "log" / "wisp.log").c_str(), LL_DBG4, 50 << 20));
    ASSERT_TRUE(wispdb::close_wispdb());
    wispdb db((dir_ / "wisp.dat").string());
    ASSERT_TRUE(db.InitTables());
    SessionMgr::GetInstance()->Init(gen_session_id, 36000);
    ASSERT_TRUE(SessionMgr::GetInstance()->GetNewSession("pilot", sid_));
    ASSERT_TRUE(db.AddLogin("pilot", "hash", sid_, "55", false));
  }
  void TearDown() override { wispdb::close_wispdb(); }

  int handle(ListenCmd& cmd, const std::string& sid) {
    QueryParams params;
    std::vector<HttpHdr> headers;
    header_.clear();
    body_.clear();
    return cmd.HandleRequest(sid.c_str(), "pilot", params, headers, header_, body_);
  }

  testsupport::TempDir dir_;
  std::string sid_;
  std::string header_, body_;
};
}  // namespace

TEST_F(Listen, RepliesCarryTheJsonHeaderOnlyForSuccess) {
  ListenCmd cmd;
  EXPECT_TRUE(cmd.needsAuth);
  stats::Instance()->DoSetEvent("55", stats::EV_NEW_ALERT, "", "", "", "");
  EXPECT_EQ(0, handle(cmd, sid_));
  EXPECT_EQ("HTTP/1.1 200 OK\r\n" + kJsonHdr, header_);
  EXPECT_EQ("{\"total\": \"1\",\"updates\": [{\"event\":\"EV_NEW_ALERT\",\"customer_number\":\"55\"}]}",
            body_);

  wispdb db;
  ASSERT_EQ(0, db.execute("delete from logins"));
  EXPECT_EQ(0, handle(cmd, sid_));
  EXPECT_EQ("HTTP/1.1 412 Precondition Failed\r\n", header_) << "no Content-Type for a missing login";
  EXPECT_EQ("", body_);
}

// Shutting the dispatcher down ends a poll that is waiting through /listen.
TEST_F(Listen, DispatcherShutdownEndsAWaitingPoll) {
  MsgDispatcher dispatcher;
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
