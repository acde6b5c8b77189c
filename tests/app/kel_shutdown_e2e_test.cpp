// Shutdown of a running service: what is waiting when the stop comes gets its
// answer, and nothing that waits on the maker's service holds the exit.
#include "../core/KelProcess.h"

#include "FakeMaker.h"
#include "wispconfig.h"
#include "wispdb.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace fs = boost::filesystem;
using kelproc::Kel;

namespace {

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
  return n;
}

// A write directory whose store holds these settings.
void prepare(const fs::path& home, const std::vector<std::pair<std::string, std::string>>& settings) {
  fs::create_directories(home);
  wispdb db((home / "wisp.dat").string());
  ASSERT_TRUE(db.InitTables());
  for (const auto& s : settings) ASSERT_TRUE(wispconfig().setValue(s.first, s.second, "", false));
  wispdb::close_wispdb();
}

}  // namespace

// The stop wakes every waiting /listen poll; each must still write its 204,
// since the web server writes nothing once it is stopping.
TEST(KelShutdown, WaitingPollsGetTheirRepliesAtTheTerminateSignal) {
  testsupport::TempDir dir;
  const fs::path home = dir / "home";
  prepare(home, {{"log_level", "DBG3"}});
  const int port = kelproc::freePort();
  std::string session;
  const pid_t pid = kelproc::startSignedIn(KEL_SIGNED_IN, home, port, (dir / "kel.out").string(), session);
  ASSERT_GT(pid, 0) << testsupport::readFile(dir / "kel.out");
  const std::string cookie = "Cookie: session=" + session + "; kelxuser=ann\r\n";

  // Each client polls again after an idle answer, until the service stops.
  const int kPolls = 5;
  struct Client {
    bool connected = true;
    std::string last;
    std::thread thread;
  } clients[kPolls];
  for (Client& c : clients) {
    c.thread = std::thread([&c, &cookie, port] {
      do {
        c.last = kelproc::rawRequest(
            port,
            "GET /listen HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + cookie + "\r\n",
            &c.connected);
      } while (c.connected && c.last.rfind("HTTP/1.1 200 ", 0) == 0);
    });
  }
  const bool polling = kelproc::waitFor([&] {
    return countOf(testsupport::readFile(home / "log" / "wisp.log"), "RQ [/listen]: id") >= kPolls;
  });
  kill(pid, SIGTERM);
  for (Client& c : clients) c.thread.join();
  EXPECT_EQ(0, kelproc::waitExit(pid));
  ASSERT_TRUE(polling);

  const std::string stopped =
      "HTTP/1.1 204 No Content\r\nCache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: "
      "inline\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  size_t answered = 0;
  for (const Client& c : clients) {
    // A poll that began after the stop may find the port closed; none may be cut off without an answer.
    EXPECT_TRUE(!c.connected || !c.last.empty());
    if (c.last == stopped) ++answered;
  }
  const std::string log = testsupport::readFile(home / "log" / "wisp.log");
  EXPECT_GT(answered, 0u);
  EXPECT_EQ(countOf(log, "listen channel return:204"), answered) << log;
}

// The stop cuts a request to the maker short however long the maker stalls;
// before, the exit waited for the services-list request's 180 s time-out.
TEST(KelShutdown, StalledMakerRequestDoesNotHoldTheExit) {
  const struct {
    const char* stalled;
    bool byUrl;
  } cases[] = {{"/getserviceslist.php", false}, {"/smartfolders/getsmartfolders", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stalled);
    testsupport::TempDir dir;
    testsupport::FakeMaker fake(dir / "fake");
    // An error code ends the services-list sync at once, and the smart-folder sync follows.
    fake.serveBody("/getserviceslist.php",
                   "<getserviceslist><response_code>1</response_code></getserviceslist>");
    fake.serveBody("/smartfolders/getsmartfolders", "<getsmartfolders/>");
    testsupport::FakeFailure stall;
    stall.stall = true;
    fake.addFailure(c.stalled, stall);

    const fs::path home = dir / "home";
    prepare(home, {{"internet.ServerOverride", fake.baseUrl()}});
    {
      wispdb db((home / "wisp.dat").string());
      ASSERT_TRUE(db.AddLogin("ann", "h", "", "C1", true));
      wispdb::close_wispdb();
    }
    setenv("KEL_TEST_CA_FILE", fake.caFile().c_str(), 1);
    setenv("KEL_TEST_FIRST_REFRESH_MS", "0", 1);
    Kel kel(home, kelproc::freePort());
    ASSERT_TRUE(kel.waitReady()) << kel.output();
    ASSERT_TRUE(kelproc::waitFor([&] { return !fake.requests(c.stalled).empty(); })) << kel.log();

    if (c.byUrl) {
      EXPECT_EQ(0u, kelproc::get(kel.port(), "/shutdown").find("HTTP/1.1 200 OK\r\n"));
    } else {
      kel.signal(SIGTERM);
    }
    // Generous against a slow machine, far below the maker's stall.
    EXPECT_EQ(0, kel.waitExit(15)) << kel.log();
  }
}
