/*
 * Drives the smart-folder command against a database of its own and looks at the reply text, the
 * stored folders and the calls to the maker. The first fixture has one login and one session and
 * checks plain replies; the second adds the same rows on top of a fake maker service, whose
 * answers can be held back and whose requests can be counted. With it the cases show that a slow
 * maker does not hold up other folder requests, and that the user's folders are current when the
 * refresh event comes.
 */
#include "SmartCmd.h"
#include "ActiveUserList.h"
#include "RunCmd.h"
#include "SupportFixture.h"
#include "SyncEvents.h"
#include "SyncNeighbours.h"
#include "TempDir.h"
#include "User.h"
#include "wispdb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

class SmartCmdTest : public ::testing::Test {
 protected:
  // The database is shared by the whole process, so one left open by an earlier test is closed
  // before this test's own file is opened.
  void SetUp() override {
    wispdb::close_wispdb();
    wispdb((tmp_ / "wisp.dat").string()).InitTables();
    wispdb().execute(
        "insert into logins (username, passhash, customer_number) values ('pilot', 'h', '1001')");
    wispdb().execute("insert into sessions (username, authid) values ('pilot', 'sid')");
  }
  // Hides the free run() of RunCmd.h in this fixture. The reply members are emptied first, so a
  // request that writes nothing is not mistaken for the one before it.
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
  // The handler returns 0 for a refused request too; the refusal shows only in the status line.
  // The listing below proves that Trip kept its name.
  EXPECT_EQ(0, run({{"action", "rename"}, {"from", "Trip"}, {"to", "Bad|Name"}}));
  EXPECT_EQ("HTTP/1.1 400 Bad Request\r\nCache: no-cache\r\n", header_);
  // Without an action the folders are listed, and this reply has no Cache line.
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
  // The reply is a plain 200, so the row count is what shows that nothing was stored.
  EXPECT_EQ(0, wispdb().getValue1<int>("select count(*) from smartfolder"));
}

// The same login against the fake maker service.
class SmartCmdMakerTest : public SupportFixture {
 protected:
  // The base set-up comes first because the inserts need its tables.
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
  // The same key is passed to release() below, which lets the held reply go.
  hold.holdUntil = "delete";
  hold.stallSecs = 30;
  fake_->addFailure(path, hold);
  ASSERT_EQ("HTTP/1.1 200 OK\r\nCache: no-cache\r\n",
            run(cmd_, "pilot", {{"action", "add"}, {"name", "Trip"}}).header);

  // Atomic because the main thread reads it while the delete runs. The plain del is read only
  // after the join.
  std::atomic<bool> deleted{false};
  Reply del;
  std::thread deleting([&] {
    del = run(cmd_, "pilot", {{"action", "delete"}, {"name", "Trip"}});
    deleted = true;
  });
  // Covers an early return by a failed ASSERT: destroying a thread that is still joinable ends the
  // program. It is declared after the thread, so it runs before the thread's destructor, and
  // joinable() skips the join already made on the normal path.
  struct Release {
    testsupport::FakeMaker& fake;
    std::thread& t;
    ~Release() {
      fake.release("delete");
      if (t.joinable()) t.join();
    }
  } release{*fake_, deleting};
  // Without this wait the requests below could be answered before the delete had reached the
  // maker, and would prove nothing.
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
  // The order matters: the first listing is empty, then Next is added and renamed, and the last
  // listing shows it as Later.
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

// The page reloads its services list on the refresh event and filters it by the
// user's folders: when the event comes, they hold the edit already.
TEST_F(SmartCmdMakerTest, TheRefreshEventFindsTheUsersFoldersCurrent) {
  fake_->serveBody("/smartfolders/deletesmartfolder", "<ok/>");
  // Binds the user's folders as the program does, and reads them at each event.
  struct Page : SyncEvents, SyncNeighbours {
    bool hubReady() override { return true; }
    void userMessage(const std::string&) override {}
    // Samples the folders at the moment of the event; a look after the command had returned could
    // not show which came first.
    void refreshNeeded(const std::string&, int) override { seen.push_back(probe()); }
    void noServices(const std::string&, int) override {}
    void genericError(const std::string&, const std::string&) override {}
    void appUpdateReady(const std::string&, bool) override {}
    void updateUserSmartFolders(const std::string& id) override {
      if (const auto u = ActiveUserList::instance()->getUser(id)) u->updateSmartFolders();
    }
    std::function<bool()> probe;
    std::vector<bool> seen;
  } page;
  ActiveUserList::instance()->addUser("1001", "pilot", "h");
  const auto user = ActiveUserList::instance()->getUser("pilot");
  ASSERT_TRUE(user);
  SyncEvents::setForTest(&page);
  SyncNeighbours::bind(&page);
  // Declared after page, so it runs first and no global pointer to page outlives it. Users are
  // marked inactive before the call that removes the inactive ones.
  struct Unbind {
    ~Unbind() {
      SyncEvents::setForTest(nullptr);
      SyncNeighbours::bind(nullptr);
      for (const std::string& id : ActiveUserList::instance()->userIdList())
        if (const auto u = ActiveUserList::instance()->getUser(id)) u->setAsInactive();
      ActiveUserList::instance()->removeInactiveUsers();
    }
  } unbind;

  // Each case builds on the last: Trip gets U1, then U2, loses U1 alone, becomes Later with U2
  // still in it, and is deleted whole.
  const struct Case {
    QueryParams params;
    const char* folder;
    const char* uid;
    bool member;
  } cases[] = {
      {{{"action", "add"}, {"name", "Trip"}, {"uids", "U1"}}, "Trip", "U1", true},
      {{{"action", "add"}, {"name", "Trip"}, {"uids", "U2"}}, "Trip", "U2", true},
      {{{"action", "delete"}, {"name", "Trip"}, {"uids", "U1"}}, "Trip", "U1", false},
      {{{"action", "rename"}, {"from", "Trip"}, {"to", "Later"}}, "Later", "U2", true},
      {{{"action", "delete"}, {"name", "Later"}}, "Later", "U2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.begin()->second + " " + c.folder + " " + c.uid);
    page.seen.clear();
    page.probe = [&] { return user->inSmartFolder(c.folder, c.uid); };
    EXPECT_EQ(0u, run(cmd_, "pilot", c.params).header.find("HTTP/1.1 200 OK\r\n"));
    // With no event at all the loop below would pass without checking anything.
    ASSERT_FALSE(page.seen.empty());
    for (bool member : page.seen) EXPECT_EQ(c.member, member);
  }
  EXPECT_EQ(1u, fake_->requests("/smartfolders/deletesmartfolder").size());
}

}  // namespace
