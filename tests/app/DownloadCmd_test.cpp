/*
 * Calls the download command directly, without a server, and checks its return code, its body and
 * what becomes of the service lines. The fixture sets up the rows, the file on disk and the users
 * first; run() then sends a comma-separated list of ids with an action. A line that refuses and an
 * unknown action come back as 202 with the reason in the body, while an id that cannot be found is
 * thrown as a runtime_error, which refusal() turns into text.
 */
#include "DownloadCmd.h"

#include "../lineup/DownloadFixture.h"
#include "Bindings.h"

#include <stdexcept>

namespace {

// Customer C1 with three lines, the second already on disk, and another
// customer's line; the queues' threads do not run (one program per test, as
// CTest runs them).
class DownloadRequests : public DownloadFixture {
 protected:
  void SetUp() override {
    DownloadFixture::SetUp();
    // The command base finds the session user's lines through the program's binding.
    bindNeighbours();
    for (const char* uid : {"A1", "B1", "C1"}) serveService(uid, "2011", randomBytes(2000, 1));
    // B1's file is on disk before pilot is added; the refusal of B1 in the first test rests on it.
    testsupport::writeFile(dataFile("B1", "2011"), readSource("B1"));
    addService("Z1", "2011", {{"customer_number", "C2"}});
    ActiveUserList::instance()->addUser("C2", "other", "other-hash");
    ActiveUserList::instance()->addUser("C1", "pilot", "secret-hash");
  }
  std::string readSource(const std::string& uid) const {
    return testsupport::readFile(dir_ / ("src_" + uid + ".bin"));
  }
  boost::shared_ptr<ServiceLine> lineOf(const std::string& id) {
    return ActiveUserList::instance()->getUser("pilot")->getService(id);
  }
  int run(const std::string& ids, const std::string& action) {
    QueryParams params = {{"id", ids}, {"action", action}};
    // The body is kept between calls, so it is emptied here lest an earlier reason be taken for
    // this call's.
    body_.clear();
    std::string header;
    std::vector<HttpHdr> headers;
    const int rc = cmd_.HandleRequest("sid", "pilot", params, headers, header, body_);
    EXPECT_EQ("", header);
    return rc;
  }
  // An empty result means that nothing was thrown; the return code is dropped.
  std::string refusal(const std::string& ids, const std::string& action) {
    try {
      run(ids, action);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  DownloadCmd cmd_;
  std::string body_;
};

}  // namespace

TEST_F(DownloadRequests, StartsLinesInOrderUntilOneRefuses) {
  EXPECT_TRUE(cmd_.needsAuth);
  EXPECT_EQ(0, run("A1_2011,B1_2011,C1_2011", ""));
  EXPECT_TRUE(ServiceLine::m_processQueue.downloadQueueEmpty());

  // A1 starts and goes to state 5, B1 refuses, and C1 behind it is never reached and stays in
  // state 2. The refusal does not undo A1's start.
  EXPECT_EQ(202, run("A1_2011,B1_2011,C1_2011", "download"));
  EXPECT_EQ("Service is already downloaded.", body_);
  EXPECT_EQ(5, lineOf("A1_2011")->currentState());
  EXPECT_EQ(2, lineOf("C1_2011")->currentState());

  EXPECT_EQ(202, run("C1_2011", "resume"));
  EXPECT_EQ("Unknown download action: 'resume'", body_);
  EXPECT_EQ(2, lineOf("C1_2011")->currentState());

  EXPECT_EQ(0, run("C1_2011", "download"));
  EXPECT_EQ("", body_);
  EXPECT_EQ(0, run("A1_2011,C1_2011", "pause"));
  EXPECT_TRUE(lineOf("A1_2011")->pauseRequested());
  EXPECT_TRUE(ServiceLine::m_processQueue.downloadQueueEmpty());
  // Started again after the pause, so that the cancel acts on a running request; it must leave the
  // stop request set and the pause request cleared.
  EXPECT_EQ(0, run("A1_2011", "download"));
  EXPECT_EQ(0, run("A1_2011", "cancel"));
  EXPECT_TRUE(lineOf("A1_2011")->stopRequested());
  EXPECT_FALSE(lineOf("A1_2011")->pauseRequested());
  EXPECT_TRUE(ServiceLine::m_processQueue.downloadQueueEmpty());
}

// Z1 exists but belongs to C2, the trailing comma adds an empty id, and A1 lacks its version. A1
// is still in state 2 at the end although it stands first in two lists, so the ids are all looked
// up before a line is started.
TEST_F(DownloadRequests, OnlyTheSessionUsersOwnLinesAreFound) {
  struct Case {
    const char* ids;
    const char* text;
  } cases[] = {{"Z1_2011", "Service not available."},
               {"A1_2011,Z1_2011", "Service not available."},
               {"A1_2011,", "Service not available."},
               {"A1", "Service not available."}};
  for (const Case& c : cases) EXPECT_EQ(c.text, refusal(c.ids, "download")) << c.ids;
  EXPECT_EQ(2, lineOf("A1_2011")->currentState());
  EXPECT_TRUE(logHas("Program command unable to find service Z1_2011."));
}
