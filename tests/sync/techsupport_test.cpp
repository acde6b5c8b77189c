/*
 * Runs log upload, cache clearing and startup cleanup against a temporary write folder and a fake
 * server. An upload copies the live log, sends the copy with PUT and removes it, and the tests
 * check the return code, the request and the files left behind. Clearing the cache is refused
 * while the customer's user is working. The startup part acts on a configuration key that asks for
 * the downloaded files to be removed. Refusals and HTTP failures are also read back as customer
 * events.
 */
#include "techsupport.h"

#include "SupportFixture.h"
#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <gtest/gtest.h>

namespace fs = boost::filesystem;
using testsupport::readFile;

namespace {

// The base SetUp runs first, and then the log is opened under the write folder. The tests read
// that file back, so a failed Init ends the test at once.
class TechSupportTest : public SupportFixture {
 protected:
  void SetUp() override {
    SupportFixture::SetUp();
    ASSERT_EQ(0, wisplog::GetInstance()->Init(logPath().c_str(), LL_DBG1, 10 * 1024 * 1024));
  }
  fs::path logPath() const { return writeDir() / "log" / "wisp.log"; }
  // This has to be the path the upload really uses, or the checks that no copy remains would pass
  // without proving anything. The failed copy test confirms it by blocking this path and finding
  // it in the log message.
  fs::path copyPath() const { return writeDir() / "log" / "wisp.tmp"; }
};

}  // namespace

TEST_F(TechSupportTest, UploadSendsTheLogAsItWasWhenCopiedAndRemovesTheCopy) {
  fake_->serveBody("/upload/AddLogFile", "ok", "text/plain");
  wisplog::GetInstance()->Log(LL_ERROR, "test", "marker before the upload");

  // The user name goes in raw and has to be encoded, since its '&' would otherwise split the
  // query. The hash goes in already encoded: %2B must arrive as '+', and a second encoding would
  // leave "h%2Bsh" after decoding.
  EXPECT_EQ(200, techsupport().uploadlog("ann & co", "h%2Bsh", "C1"));

  const auto rq = fake_->requests("/upload/AddLogFile");
  ASSERT_EQ(1u, rq.size());
  EXPECT_EQ("PUT", rq[0].method);
  EXPECT_TRUE(rq[0].covCheckOk);
  EXPECT_EQ("ann & co", rq[0].params.at("username"));
  EXPECT_EQ("h+sh", rq[0].params.at("pwhash"));
  EXPECT_EQ(1u, rq[0].params.count("client_version"));
  EXPECT_EQ(1u, rq[0].params.count("client_type"));
  EXPECT_EQ("text/plain", rq[0].header("Content-Type"));
  // The body is the log up to the copy: it holds the marker but not the lines
  // written after the copy was taken.
  const std::string log = readFile(logPath());
  ASSERT_LE(rq[0].body.size(), log.size());
  EXPECT_EQ(log.substr(0, rq[0].body.size()), rq[0].body);
  EXPECT_NE(std::string::npos, rq[0].body.find("marker before the upload"));
  // This line is logged only after the copy is taken, so it shows up in the live log but not in
  // the body.
  EXPECT_EQ(std::string::npos, rq[0].body.find("Uploading log file"));
  EXPECT_NE(std::string::npos, log.find("Uploading log file for username:'ann & co' custnum:'C1'"));
  EXPECT_FALSE(fs::exists(copyPath()));
}

TEST_F(TechSupportTest, UploadFailuresGiveTheirCodesAndLeaveNoCopy) {
  testsupport::FakeFailure refuse;
  refuse.status = 500;
  refuse.times = -1;
  fake_->addFailure("/upload/AddLogFile", refuse);
  // An empty user, hash or customer number gives 412 before anything is sent, so the running total
  // stays 0 until the last case, where the server's own 500 is returned.
  struct Case {
    const char* user;
    const char* hash;
    const char* custnum;
    int want;
    size_t requests;  // in total after the case
  } cases[] = {
      {"ann", "", "C1", 412, 0},
      {"", "h", "C1", 412, 0},
      {"ann", "h", "", 412, 0},
      {"ann", "h", "C1", 500, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, techsupport().uploadlog(c.user, c.hash, c.custnum));
    EXPECT_EQ(c.requests, fake_->requests("/upload/AddLogFile").size());
    EXPECT_FALSE(fs::exists(copyPath()));
  }
  const std::string events = drainEvents("C1");
  EXPECT_NE(std::string::npos, events.find("EV_SYS_GENERIC_ERROR")) << events;
  EXPECT_NE(std::string::npos,
            events.find("http put call failed for username:'ann' custnum:'C1' http err:500"))
      << events;
}

TEST_F(TechSupportTest, AFailedLogCopyGivesMinusOneWithoutARequest) {
  // A folder where the copy should go makes the copy fail.
  fs::create_directories(copyPath() / "blocker");
  EXPECT_EQ(-1, techsupport().uploadlog("ann", "h", "C1"));
  EXPECT_TRUE(fake_->requests("/upload/AddLogFile").empty());
  EXPECT_NE(std::string::npos,
            readFile(logPath()).find("Failed to copy log file to: [" + copyPath().string() + "]"));
}

TEST_F(TechSupportTest, ClearCacheIsRefusedWhileTheCustomersUserIsWorking) {
  // Kept as a named local so that it lives until the end of the test, including the isBusy checks.
  const WorkingUsers busy({"C1", "ann"});
  wispdb db;
  ASSERT_EQ(0, db.execute("INSERT INTO log (customer_number, unique_service_id, version, event, message) "
                          "VALUES ('C1', 'u', 'v', 'EV_X', 'kept')"));

  EXPECT_EQ(423, techsupport().clearcache("ann", "C1"));
  // The fallback value comes back because the key was never written: a refused call doesn't leave
  // a request for the next start.
  EXPECT_EQ("unset", wispconfig().getValue("Remove_Downloaded_Files_Next_Reboot", "unset"));
  EXPECT_EQ(1, db.getValue1<int>("SELECT COUNT(*) FROM log WHERE customer_number='C1'"));
  const std::string events = drainEvents("C1");
  EXPECT_NE(std::string::npos, events.find("A service is already busy, clearing cache skipped.")) << events;
  EXPECT_TRUE(techsupport().isBusy("ann"));
  EXPECT_FALSE(techsupport().isBusy("C2"));
}

TEST_F(TechSupportTest, StartupCleanRemovesTheDownloadedDataAndTheRequest) {
  testsupport::writeFile(writeDir() / "download" / "a.zip", "x");
  testsupport::writeFile(writeDir() / "update" / "oem" / "b", "x");
  testsupport::writeFile(writeDir() / "keep" / "c", "x");
  ConfigDb::set("Remove_Downloaded_Files_Next_Reboot", "1");
  // Both folders go with everything in them, while their neighbour stays. The key itself is
  // removed, so the fallback "gone" is read and the next start doesn't clean again.
  techsupport::startupClean();
  EXPECT_FALSE(fs::exists(writeDir() / "download"));
  EXPECT_FALSE(fs::exists(writeDir() / "update"));
  EXPECT_TRUE(fs::exists(writeDir() / "keep" / "c"));
  EXPECT_EQ("gone", wispconfig().getValue("Remove_Downloaded_Files_Next_Reboot", "gone"));
}
