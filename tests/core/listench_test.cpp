/*
 * Checks the long poll behind listenchannel: a call looks up the session first, returns pending
 * events at once, and otherwise waits until an event, its own time limit or shutdown ends it. The
 * fixture seeds session sid-1 for customer 55 and builds channels on the shared hub with a chosen
 * wait. Tests that need a blocked poll run it in PollThread, spin until the hub counts a waiter,
 * then raise an event or shut down, and join before they read status and reply.
 */
#include "listench.h"
#include "HubFixture.h"

#include <atomic>
#include <thread>

namespace pt = boost::posix_time;

namespace {
std::string idle(const std::string& custnum) {
  return "{\"total\": \"1\",\"updates\": [{\"event\":\"EV_NOP\",\"customer_number\":\"" + custnum + "\"}]}";
}

// A poll on its own thread, joined by the destructor at the latest.
class PollThread {
 public:
  PollThread(listench& ch, std::string sid)
      : thread_([this, &ch, sid] {
          status = ch.listenchannel(sid, reply);
          done = true;
        }) {}
  ~PollThread() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  int status = 0;
  std::string reply;
  // Can be read while the poll still runs; status and reply are plain members, so read them only
  // after join().
  std::atomic<bool> done{false};

 private:
  // Declared last so that status, reply and done are initialised before the thread that writes
  // them starts.
  std::thread thread_;
};
}  // namespace

class Channel : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    // The flag is static and outlives a test, so a stop in one test would otherwise carry over
    // into the next.
    listench::shutdown_ = false;
    addSession("sid-1", "pilot", "55");
  }
  listench channel(pt::time_duration wait) {
    listench::Timing t;
    t.wait = wait;
    return listench(hub(), t);
  }
  // Without this wait the event or stop could come before the poll blocks, and the test would
  // cover the immediate answer instead of the wake-up.
  void awaitWaitingPoll() {
    while (hub().waiting() == 0) std::this_thread::yield();
  }
};

TEST_F(Channel, NothingPendingGivesTheIdleReply) {
  auto ch = channel(pt::milliseconds(50));
  std::string out = "stale";
  EXPECT_EQ(200, ch.listenchannel("sid-1", out));
  EXPECT_EQ(idle("55"), out);
}

TEST_F(Channel, ALoginWithoutCustomerNumberIdlesWithAnEmptyOne) {
  wispdb db;
  ASSERT_EQ(0, db.execute("insert into logins (username, passhash) values ('solo', 'h')"));
  ASSERT_EQ(0, db.execute("insert into sessions (username, authid) values ('solo', 'sid-2')"));
  auto ch = channel(pt::milliseconds(50));
  std::string out;
  EXPECT_EQ(200, ch.listenchannel("sid-2", out));
  EXPECT_EQ(idle(""), out);
}

TEST_F(Channel, SessionsWithoutLoginAreRefusedAtOnce) {
  auto ch = channel(pt::seconds(60));
  std::string out = "stale";
  EXPECT_EQ(412, ch.listenchannel("no-such-session", out));
  EXPECT_EQ("", out);
  EXPECT_EQ(412, ch.listenchannel("", out));
  EXPECT_NE(std::string::npos,
            logText().find("authid lookup not found: ******** listen channel event aborted..."));
  EXPECT_EQ(std::string::npos, logText().find("no-such-session")) << "session ids are masked";
}

TEST_F(Channel, WhatIsPendingGoesOutWithoutWaiting) {
  hub().DoSetEvent("55", stats::EV_NEW_ALERT, "", "", "", "");
  auto ch = channel(pt::seconds(60));
  std::string out;
  EXPECT_EQ(200, ch.listenchannel("sid-1", out));
  EXPECT_EQ("{\"total\": \"1\",\"updates\": [{\"event\":\"EV_NEW_ALERT\",\"customer_number\":\"55\"}]}", out);
}

TEST_F(Channel, AnEventFromAnotherThreadAnswersAWaitingPoll) {
  auto ch = channel(pt::seconds(60));
  PollThread poll(ch, "sid-1");
  awaitWaitingPoll();
  hub().DoSetEvent("55", stats::EV_DEVICES_CHANGED, "", "", "", "");
  poll.join();
  EXPECT_EQ(200, poll.status);
  EXPECT_NE(std::string::npos, poll.reply.find("\"event\":\"EV_DEVICES_CHANGED\"")) << poll.reply;
}

// Another customer's progress wakes the poll again and again; the call must
// still end with its own wait instead of starting it over at every wake-up.
TEST_F(Channel, OtherCustomersProgressCannotHoldAPoll) {
  addService("77", "1", "66", 1ULL << 40);
  stats::INIT_DATA d;
  hub().InitProgBar("77", "1", d, stats::EV_DOWNLOAD_STARTED, false);
  auto ch = channel(pt::milliseconds(200));
  PollThread poll(ch, "sid-1");
  // Bounds the loop: if the reports did keep the poll alive, the count would reach the cap and
  // fail the check below instead of spinning forever.
  const uint64_t kCap = 20000000;
  uint64_t count = 0;
  while (!poll.done && count < kCap) hub().setEvent(++count, "77", "1", "", "");
  poll.join();
  EXPECT_LT(count, kCap) << "the poll ended only when the other customer's reports stopped";
  EXPECT_EQ(200, poll.status);
  EXPECT_EQ(idle("55"), poll.reply);
}

TEST_F(Channel, ShutdownEndsAWaitingPollAndRefusesNewOnes) {
  auto ch = channel(pt::seconds(60));
  PollThread poll(ch, "sid-1");
  awaitWaitingPoll();
  listench::shutdown_all(hub());
  poll.join();
  EXPECT_EQ(204, poll.status);
  EXPECT_EQ("", poll.reply);
  EXPECT_TRUE(hub().isShutDown());
  std::string out;
  // Raised after the stop, so the empty 204 that follows shows that shutdown takes precedence even
  // over a new event for this customer.
  hub().DoSetEvent("55", stats::EV_NEW_ALERT, "", "", "", "");
  EXPECT_EQ(204, ch.listenchannel("sid-1", out));
  EXPECT_EQ("", out);
  EXPECT_EQ(412, ch.listenchannel("gone", out)) << "the session is looked up first";
}

// Shutdown that begins while the timed-out pass of an idle poll runs: the
// call answers 204, which is logged like every result but the idle reply.
TEST_F(Channel, AStopAfterAnIdlePassIsLoggedAtDbg1) {
  hub().DoSetEvent("66", stats::EV_NEW_ALERT, "", "", "", "");  // makes the pass read the clock
  // Runs when the pass reads the clock, which places the stop inside the pass; the check keeps
  // later clock reads from setting it again.
  onNow = [this] {
    if (!hub().isShutDown()) hub().setShutDown(true);
  };
  listench::Timing t;
  t.wait = pt::milliseconds(20);
  t.kick = pt::seconds(1);  // the one slice is the whole wait
  listench ch(hub(), t);
  std::string out;
  EXPECT_EQ(204, ch.listenchannel("sid-1", out));
  EXPECT_EQ("", out);
  onNow = nullptr;
  EXPECT_NE(std::string::npos,
            logText().find("DBG1\tlisten_RS\t\"listen channel return:204 payload: ---><---"))
      << logText();
}
