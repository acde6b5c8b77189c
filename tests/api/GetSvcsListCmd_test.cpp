/*
 * Drives GetSvcsListCmd directly, without a server, and compares its header and body with what the
 * User object in the registry renders through toTailJson. The fixture signs C1 in as session sid1
 * and gives C2 a service of its own, so mixed-up customers would show as Z1 in the body. Further
 * cases cover filter preparation, incomplete sign-ins, and forceupdate, which starts background
 * work in the getservices singleton and answers without a list. The last test holds one line's
 * lock on another thread to show that only the customer owning that line waits.
 */
#include "GetSvcsListCmd.h"

#include "../lineup/DownloadFixture.h"
#include "RunCmd.h"
#include "getservices.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

const char* const kJsonHeader =
    "Cache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: inline\r\n";

// Customer C1 signed in with session "sid1"; its user and another
// customer's are in the registry (one program per test, as CTest runs them).
class ServicesList : public DownloadFixture {
 protected:
  // A1 and B1 name no customer and count as C1's in the tests below; only Z1 is given to C2. The
  // rows are written here so that they exist before SetUp() adds the users.
  ServicesList() {
    wispdb().AddLogin("pilot", "secret-hash", "sid1", "C1", false);
    addService("A1", "2011", {{"oracle_aircraft_tail_number", "N1"}, {"coverage_desc", "World"}});
    addService("B1", "2011", {{"avionics_desc", "G1000"}, {"service_type", "Charts"}});
    addService("Z1", "2011", {{"customer_number", "C2"}});
    insert("smartfolder", {{"customer_number", "C1"}, {"folder_label", "Trip"}, {"unique_service_id", "B1"}});
  }
  void SetUp() override {
    DownloadFixture::SetUp();
    ActiveUserList::instance()->addUser("C2", "other", "other-hash");
    ActiveUserList::instance()->addUser("C1", "pilot", "secret-hash");
    user_ = ActiveUserList::instance()->getUser("C1");
    ASSERT_TRUE(user_);
  }
  // Both outputs are cleared first, so a test may call this in a loop without seeing the previous
  // reply. The user name stays "pilot" for every session; the customer in the reply follows the
  // session, as the sid5 case shows with C5.
  int run(QueryParams params, const char* session = "sid1") {
    header_.clear();
    body_.clear();
    std::vector<HttpHdr> headers;
    return cmd_.HandleRequest(session, "pilot", params, headers, header_, body_);
  }

  GetSvcsListCmd cmd_;
  boost::shared_ptr<User> user_;
  std::string header_, body_;
};

}  // namespace

TEST_F(ServicesList, ListsOnlyTheSessionCustomersLineUp) {
  EXPECT_TRUE(cmd_.needsAuth);
  EXPECT_EQ(0, run({}));
  EXPECT_EQ(std::string("HTTP/1.1 200 OK\r\n") + kJsonHeader, header_);
  EXPECT_EQ(user_->toTailJson("", "", "", ""), body_);
  // The comparison above takes its expected text from the same User, so this literal pins the
  // outer shape and the count of 2 independently.
  EXPECT_EQ(0u,
            body_.find("{\"customer_number\":\"C1\",\"total_services\":\"2\",\"All\":[{\"internal_only\":"));
  EXPECT_EQ(std::string::npos, body_.find("Z1"));

  // One service, without its aircraft group.
  EXPECT_EQ(0, run({{"uid", "B1"}, {"version", "2011"}}));
  // A service is looked up by its id and version joined with an underscore, so uid B1 and version
  // 2011 become B1_2011.
  EXPECT_EQ("{\"customer_number\":\"C1\",\"total_services\":\"1\",\"All\":[" +
                user_->getService("B1_2011")->jsonSvcsView() + "]}",
            body_);
  // Another customer's service is not this user's.
  EXPECT_EQ(0, run({{"uid", "Z1"}, {"version", "2011"}}));
  EXPECT_EQ(std::string("HTTP/1.1 200 OK\r\n") + kJsonHeader, header_);
  EXPECT_EQ("{\"customer_number\":\"C1\",\"total_services\":\"0\",\"All\":[]}", body_);
}

// Filter values lose percent-encoding, surrounding blanks and quotes before comparing: "N1%20"
// decodes to "N1 " and is trimmed to "N1". A uid or a version alone selects nothing and gives the
// full list; only the pair picks one service.
TEST_F(ServicesList, FiltersArePreparedBeforeTheyCompare) {
  struct Case {
    const char* name;
    QueryParams params;
    std::string body;
  } cases[] = {
      {"quoted", {{"avionics", "\"G1000\""}}, user_->toTailJson("", "", "G1000", "")},
      {"apostrophes and blanks", {{"servicetype", " 'Charts' "}}, user_->toTailJson("", "", "", "Charts")},
      {"still encoded", {{"aircraft", "N1%20"}}, user_->toTailJson("", "N1", "", "")},
      {"folder in lower case", {{"smartfolder", "all"}}, user_->toTailJson("all", "", "", "")},
      {"a smart folder", {{"smartfolder", "Trip"}}, user_->toTailJson("Trip", "", "", "")},
      {"uid without version", {{"uid", "B1"}}, user_->toTailJson("", "", "", "")},
      {"version without uid", {{"version", "2011"}}, user_->toTailJson("", "", "", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, run(c.params));
    EXPECT_EQ(std::string("HTTP/1.1 200 OK\r\n") + kJsonHeader, header_);
    EXPECT_EQ(c.body, body_);
  }
  // These two checks show that the expected bodies really differ from the unfiltered one: the
  // folder name is echoed as the array's key, and the G1000 filter leaves one of two services.
  EXPECT_NE(std::string::npos, user_->toTailJson("all", "", "", "").find("\"all\":["));
  EXPECT_NE(std::string::npos, user_->toTailJson("", "", "G1000", "").find("\"total_services\":\"1\""));
}

// An unknown session and a login whose customer has no user in the registry both give 204 with no
// body. A user without services gives 205 and still carries the empty list.
TEST_F(ServicesList, StatusWithoutLoginUserOrLines) {
  wispdb().AddLogin("nobody", "h", "sid9", "C9", false);
  wispdb().AddLogin("empty", "h", "sid5", "C5", false);
  ActiveUserList::instance()->addUser("C5", "empty", "h");
  struct Case {
    const char* session;
    const char* status;
    const char* body;
  } cases[] = {
      {"no-such-session", "204 No Content", ""},
      {"sid9", "204 No Content", ""},
      {"sid5", "205 Reset Content", "{\"customer_number\":\"C5\",\"total_services\":\"0\",\"All\":[]}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    EXPECT_EQ(0, run({}, c.session));
    EXPECT_EQ(std::string("HTTP/1.1 ") + c.status + "\r\n" + kJsonHeader, header_);
    EXPECT_EQ(c.body, body_);
  }
}

TEST_F(ServicesList, ForceUpdateAsksTheMakerAgainInsteadOfListing) {
  getservices* services = getservices::Instance();
  const char* forced[] = {"true", "TRUE", "'true'", "\"True\"", " true "};
  for (const char* value : forced) {
    SCOPED_TRACE(value);
    const size_t before = fake_.requests("/getserviceslist.php").size();
    EXPECT_EQ(0, run({{"forceupdate", value}}));
    EXPECT_EQ(std::string("HTTP/1.1 204 No Content\r\n") + kJsonHeader, header_);
    EXPECT_EQ("", body_);
    // The request to the maker runs in the background, so it can be counted only once the service
    // is idle.
    services->waitIdle();
    EXPECT_EQ(before + 1, fake_.requests("/getserviceslist.php").size());
  }
  // Other values than "true" leave the normal listing in place and cause no request.
  const size_t before = fake_.requests("/getserviceslist.php").size();
  EXPECT_EQ(0, run({{"forceupdate", "yes"}}));
  EXPECT_EQ(std::string("HTTP/1.1 200 OK\r\n") + kJsonHeader, header_);
  services->waitIdle();
  EXPECT_EQ(before, fake_.requests("/getserviceslist.php").size());
}

namespace {

// A line's lock taken exclusively, as a job that rewrites the line takes it, on
// a thread of its own until release() (or 30 s, so that a request blocked
// behind it ends the test rather than hangs it).
class HeldLineLock {
 public:
  // Returns only when the thread owns the line's lock, so a test can rely on the line being busy
  // from the next statement on. The predicate also covers a notification sent before this wait
  // begins.
  explicit HeldLineLock(ServiceLine& line)
      : thread_([this, &line] {
          std::unique_lock<std::shared_mutex> held(line.lineLock());
          std::unique_lock<std::mutex> lock(mutex_);
          holding_ = true;
          changed_.notify_all();
          changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
        }) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return holding_; });
  }
  ~HeldLineLock() { release(); }
  HeldLineLock(const HeldLineLock&) = delete;
  HeldLineLock& operator=(const HeldLineLock&) = delete;
  // May be called twice: the test calls it and the destructor calls it again, when the thread is
  // no longer joinable. Because it joins, the line's lock is free on return.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  // Declared last because members are initialised in this order: the thread uses the mutex, the
  // condition variable and both flags as soon as it starts.
  std::thread thread_;
};

}  // namespace

TEST_F(ServicesList, AnotherCustomersListAnswersWhileALineOfThisOneIsBusy) {
  wispdb().AddLogin("other", "other-hash", "sid2", "C2", false);
  const boost::shared_ptr<ServiceLine> busy = user_->getService("A1_2011");
  ASSERT_TRUE(busy);
  HeldLineLock held(*busy);
  // hold() below returns once a reader comes for the busy line's lock.
  busy->refreshHoldForTest().arm();
  std::atomic<bool> listed{false};
  Reply pilot;
  std::thread listing([&] {
    // The leading :: picks the free function, since the fixture's own run() hides it. It returns a
    // separate Reply, so the two requests do not share header_ and body_.
    pilot = ::run(cmd_, "pilot", {}, "sid1");
    listed = true;
  });
  busy->refreshHoldForTest().hold();

  const Reply other = ::run(cmd_, "other", {}, "sid2");
  // The first listing must still be waiting here, which proves that C2's answer did not depend on
  // C1's line.
  EXPECT_FALSE(listed) << "answered only once the busy line was free";
  EXPECT_EQ(0u, other.body.find("{\"customer_number\":\"C2\"")) << other.body;
  EXPECT_NE(std::string::npos, other.body.find("\"Z1\"")) << other.body;

  // Release comes before the join, since the listing cannot finish while the lock is held; pilot
  // is read only after the join.
  held.release();
  listing.join();
  EXPECT_EQ(std::string("HTTP/1.1 200 OK\r\n") + kJsonHeader, pilot.header);
  EXPECT_EQ(user_->toTailJson("", "", "", ""), pilot.body);
}
