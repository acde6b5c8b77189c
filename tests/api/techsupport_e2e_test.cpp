// Clearing the cache through a running service: the request stops it, and the
// next start removes the downloaded data.
#include "../core/KelProcess.h"

#include "wispconfig.h"
#include "wispdb.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace fs = boost::filesystem;
using kelproc::Kel;

TEST(RunningKel, ClearCacheStopsTheServiceAndTheNextStartRemovesTheDownloads) {
  testsupport::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  testsupport::writeFile(home / "download" / "data.zip", "data");
  testsupport::writeFile(home / "update" / "oem" / "pkg", "data");
  const int port = kelproc::freePort();
  std::string session;
  const pid_t pid = kelproc::startSignedIn(KEL_SIGNED_IN, home, port, (dir / "kel.out").string(), session);
  ASSERT_GT(pid, 0) << testsupport::readFile(dir / "kel.out");

  const std::string reply = kelproc::get(port, "/TechSupport?action=clearcache",
                                         "Cookie: session=" + session + "; kelxuser=ann\r\n");
  // The terminate goes out only once the reply has been written, so the whole
  // of the dispatcher's 202 arrives although the service is stopping.
  EXPECT_EQ(
      "HTTP/1.1 202 Accepted\r\nCache: no-cache\r\nContent-Type: text/plain\r\nContent-Length: "
      "32\r\nConnection: close\r\n\r\n"
      "clear cache is shutting down kel",
      reply);
  EXPECT_EQ(0, kelproc::waitExit(pid)) << testsupport::readFile(dir / "kel.out");
  // The signal followed the reply, which follows the dispatcher's record of the exception.
  const std::string log = testsupport::readFile(home / "log" / "wisp.log");
  const size_t answered = log.find("RQ [/TechSupport] caught exception: [clear cache is shutting down kel]");
  const size_t stopped = log.find("term signal [15] received");
  ASSERT_NE(std::string::npos, answered) << log;
  ASSERT_NE(std::string::npos, stopped) << log;
  EXPECT_LT(answered, stopped) << log;
  // Nothing is removed yet: the wish waits for the next start.
  EXPECT_TRUE(fs::exists(home / "download" / "data.zip"));
  {
    wispdb db((home / "wisp.dat").string());
    EXPECT_EQ("1", wispconfig().getValue("Remove_Downloaded_Files_Next_Reboot", ""));
    wispdb::close_wispdb();
  }

  {
    Kel kel(home, kelproc::freePort());
    ASSERT_TRUE(kel.waitReady()) << kel.output();
    EXPECT_FALSE(fs::exists(home / "download" / "data.zip"));
    EXPECT_FALSE(fs::exists(home / "update" / "oem"));
    kel.signal(SIGTERM);
    EXPECT_EQ(0, kel.waitExit());
  }
  wispdb db((home / "wisp.dat").string());
  EXPECT_EQ("gone", wispconfig().getValue("Remove_Downloaded_Files_Next_Reboot", "gone"));
}
