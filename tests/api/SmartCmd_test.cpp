#include "SmartCmd.h"
#include "TempDir.h"
#include "wispdb.h"

#include <gtest/gtest.h>

namespace {

class SmartCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wispdb::close_wispdb();
    wispdb((tmp_ / "wisp.dat").string()).InitTables();
    wispdb().execute(
        "insert into logins (username, passhash, customer_number) values ('pilot', 'h', '1001')");
    wispdb().execute("insert into sessions (username, authid) values ('pilot', 'sid')");
  }
  int run(QueryParams params, const char* session = "sid") {
    header_.clear();
    body_.clear();
    std::vector<HttpHdr> headers;
    return cmd_.HandleRequest(session, "pilot", params, headers, header_, body_);
  }
  void TearDown() override { wispdb::close_wispdb(); }
  testsupport::TempDir tmp_;
  SmartCmd cmd_;
  std::string header_, body_;
};

TEST_F(SmartCmdTest, ActionsAndReplies) {
  EXPECT_TRUE(cmd_.needsAuth);
  EXPECT_EQ(0, run({{"action", "ADD"}, {"name", "Trip"}, {"uids", ""}}));
  EXPECT_EQ("HTTP/1.1 200 OK\r\nCache: no-cache\r\n", header_);
  EXPECT_EQ(0, run({{"action", "rename"}, {"from", "Trip"}, {"to", "Bad|Name"}}));
  EXPECT_EQ("HTTP/1.1 400 Bad Request\r\nCache: no-cache\r\n", header_);
  EXPECT_EQ(0, run({}));
  EXPECT_EQ("HTTP/1.1 200 OK\r\n", header_);
  EXPECT_EQ(
      "{\"customer_number\":\"1001\",\"smart_folders\":[{\"Name\": \"Trip\",\"unique_service_id\": \"\"}]}",
      body_);
}

TEST_F(SmartCmdTest, SessionWithoutLoginDoesNothing) {
  EXPECT_EQ(0, run({{"action", "add"}, {"name", "Trip"}}, "other"));
  EXPECT_EQ("HTTP/1.1 200 OK\r\nCache: no-cache\r\n", header_);
  EXPECT_EQ("", body_);
  EXPECT_EQ(0, wispdb().getValue1<int>("select count(*) from smartfolder"));
}

}  // namespace
