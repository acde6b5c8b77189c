// A running kel whose folder delete waits on the maker's service: the other
// folder requests, more of them than the web server has workers, and a static
// page are answered meanwhile.
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "ApiServer.h"
#include "FakeMaker.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;

TEST(SmartFolderE2e, PagesAndFolderRequestsAnswerWhileTheMakerHoldsADelete) {
  testsupport::TempDir dir;
  testsupport::FakeMaker fake(dir / "fake");
  const fs::path home = dir / "home";
  fs::create_directories(home);
  {
    ConfigDb db(home);
    ConfigDb::set("internet.ServerOverride", fake.baseUrl());
  }
  setenv("KEL_TEST_CA_FILE", fake.caFile().c_str(), 1);
  const std::string path = "/smartfolders/deletesmartfolder";
  // A body, so that the held reply is still incomplete for the service.
  fake.serveBody(path, "<ok/>");
  testsupport::FakeFailure hold;
  hold.stall = true;
  hold.holdUntil = "delete";
  hold.stallSecs = 30;
  fake.addFailure(path, hold);

  const int port = kelproc::freePort();
  std::string session;
  const pid_t pid = kelproc::startSignedIn(KEL_SIGNED_IN, home, port, (dir / "kel.out").string(), session);
  ASSERT_GT(pid, 0) << testsupport::readFile(dir / "kel.out");
  const std::string cookie = "Cookie: session=" + session + "; kelxuser=ann\r\n";
  auto get = [&](const std::string& target) { return parseReply(kelproc::get(port, target, cookie)); };
  ASSERT_EQ(200, get("/smartFolder?action=add&name=Trip").status);

  // The customer's last folder: its delete goes on to the maker's service.
  std::atomic<bool> deleted{false};
  int deleteStatus = 0;
  std::thread deleting([&] {
    deleteStatus = get("/smartFolder?action=delete&name=Trip").status;
    deleted = true;
  });
  EXPECT_TRUE(fake.awaitRequests(path));

  // More requests at once than the web server has workers (10).
  const int kRequests = 12;
  std::vector<int> statuses(kRequests, 0);
  std::vector<std::thread> listing;
  for (int i = 0; i < kRequests; ++i)
    listing.emplace_back([&, i] { statuses[i] = get("/smartFolder").status; });
  for (std::thread& t : listing) t.join();
  const HttpReply page = parseReply(kelproc::get(port, "/scripts/app.js"));
  EXPECT_FALSE(deleted) << "answered only once the maker had answered the delete";
  EXPECT_EQ(std::vector<int>(kRequests, 200), statuses);
  EXPECT_EQ(200, page.status) << page.head;

  fake.release("delete");
  deleting.join();
  EXPECT_EQ(200, deleteStatus);
  EXPECT_EQ("1", fake.requests(path).at(0).params.at("delete_all"));
  kill(pid, SIGTERM);
  EXPECT_EQ(0, kelproc::waitExit(pid, 60));
}
