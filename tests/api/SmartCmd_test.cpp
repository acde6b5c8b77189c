#include "SmartCmd.h"
#include "RunCmd.h"
#include "SupportFixture.h"
#include "TempDir.h"
#include "wispdb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

// The same login against the fake maker service.
class SmartCmdMakerTest : public SupportFixture {
 protected:
  void SetUp() override {
    SupportFixture::SetUp();
    wispdb().execute(
        "insert into logins (username, passhash, customer_number) values ('pilot', 'h', '1001')");
    wispdb().execute("insert into sessions (username, authid) values ('pilot', 'sid')");
  }
  SmartCmd cmd_;
};

TEST_F(SmartCmdMakerTest, FolderRequestsAnswerWhileTheMakerHoldsTheLastFolderDelete) {
  const std::string path = "/smartfolders/deletesmartfolder";
  // A body, so that the held reply is still incomplete for the client.
  fake_->serveBody(path, "<ok/>");
  testsupport::FakeFailure hold;
  hold.stall = true;
  hold.holdUntil = "delete";
  hold.stallSecs = 30;
  fake_->addFailure(path, hold);
  ASSERT_EQ("HTTP/1.1 200 OK\r\nCache: no-cache\r\n",
            run(cmd_, "pilot", {{"action", "add"}, {"name", "Trip"}}).header);

  std::atomic<bool> deleted{false};
  Reply del;
  std::thread deleting([&] {
    del = run(cmd_, "pilot", {{"action", "delete"}, {"name", "Trip"}});
    deleted = true;
  });
  struct Release {
    testsupport::FakeMaker& fake;
    std::thread& t;
    ~Release() {
      fake.release("delete");
      if (t.joinable()) t.join();
    }
  } release{*fake_, deleting};
  ASSERT_TRUE(fake_->awaitRequests(path));

  // Answered while the maker holds the delete of the account's folders; the local one is gone.
  struct Case {
    QueryParams params;
    const char* body;
  } cases[] = {
      {{}, "{\"customer_number\":\"1001\",\"smart_folders\":[]}"},
      {{{"action", "add"}, {"name", "Next"}}, ""},
      {{{"action", "rename"}, {"from", "Next"}, {"to", "Later"}}, ""},
      {{},
       "{\"customer_number\":\"1001\",\"smart_folders\":[{\"Name\": \"Later\",\"unique_service_id\": "
       "\"\"}]}"},
  };
  for (const Case& c : cases) {
    const Reply r = run(cmd_, "pilot", c.params);
    EXPECT_FALSE(deleted) << "answered only once the maker had answered the delete";
    EXPECT_EQ(0u, r.header.find("HTTP/1.1 200 OK\r\n")) << r.header;
    EXPECT_EQ(c.body, r.body);
  }

  fake_->release("delete");
  deleting.join();
  EXPECT_EQ("HTTP/1.1 200 OK\r\nCache: no-cache\r\n", del.header);
  const auto rq = fake_->requests(path);
  ASSERT_EQ(1u, rq.size());
  EXPECT_EQ("1", rq[0].params.at("delete_all"));
  EXPECT_EQ("pilot", rq[0].params.at("username"));
}

}  // namespace
