#include "FakeFolders.h"
#include "FileHelpers.h"
#include "KelProcess.h"
#include "MsgDispatcher.h"
#include "TempDir.h"
#include "WebServer.h"
#include "wispdb.h"

#include <gtest/gtest.h>

namespace {

// The front end on a free port over a test database; nothing bound above the core.
class FrontEndFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wispdb::close_wispdb();
    wispdb db((dir_ / "wisp.dat").string());
    ASSERT_TRUE(db.InitTables());
    testsupport::writeFile(dir_ / "reports" / "r.txt", "report text");
    ASSERT_TRUE(server_.start(&dispatcher_, "127.0.0.1", {0}, "2", dir_.str()));
  }
  void TearDown() override {
    server_.stop();
    wispdb::close_wispdb();
  }
  std::string get(const std::string& target) { return kelproc::get(server_.boundPort(), target); }

  testsupport::TempDir dir_;
  MsgDispatcher dispatcher_;
  WebServer server_;
};

}  // namespace

// Without a write directory the path must not be read from the file system's root.
TEST_F(FrontEndFiles, NoWriteDirectoryServesNothing) {
  const std::string absolute = get((dir_ / "reports" / "r.txt").string());
  EXPECT_EQ(0u, absolute.find("HTTP/1.1 404 Not Found\r\n")) << absolute;
  EXPECT_EQ(std::string::npos, absolute.find("report text"));
  EXPECT_EQ(0u, get("/reports/r.txt").find("HTTP/1.1 404 Not Found\r\n"));
}

TEST_F(FrontEndFiles, FilesComeFromTheBoundWriteDirectory) {
  testsupport::FakeFolders folders(dir_.path());
  const std::string reply = get("/reports/r%2Etxt");
  EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_NE(std::string::npos, reply.find("\r\n\r\nreport text"));
}
