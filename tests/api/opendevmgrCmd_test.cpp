#include "opendevmgrCmd.h"

#include "ConfigDb.h"
#include "FileHelpers.h"
#include "MsgDispatcher.h"
#include "SystemInfo.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = boost::filesystem;

namespace {

// The stand-in's process id once it has written it.
pid_t waitForPid(const fs::path& file) {
  // Polls every 5 ms for up to 30 seconds and returns -1 if the file has not appeared by then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const pid_t pid = fs::exists(file) ? std::atoi(testsupport::readFile(file).c_str()) : -1;
  // Removing the file lets a later check of its existence stand for a new start.
  fs::remove(file);
  return pid;
}

// The command as the service registers it, owned by the dispatcher.
DispatcherCommands openDevMgrOnly() {
  DispatcherCommands c;
  c.own.emplace_back("/opendevmgr", std::make_unique<opendevmgrCmd>());
  return c;
}

class OpenDevMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp, and GoogleTest then leaves out the test body, so nothing is
    // dispatched without root.
    if (geteuid() != 0) GTEST_SKIP() << "the stand-in program must be owned by root to be trusted";
    ConfigDb::set(platform::kSystemInfoProgramKey, KEL_SYSINFO_STANDIN);
    ::setenv("KEL_SYSINFO_PIDFILE", pidFile().c_str(), 1);
  }
  fs::path pidFile() const { return tmp_ / "pid"; }

  int dispatch(std::string& body) {
    QueryParams params;
    std::vector<HttpHdr> headers;
    std::string header;
    return dispatcher_.HandleRequest("/opendevmgr", "", "", params, headers, header, body);
  }

  // Declared first because db_ opens in its path; it is also destroyed last, after the dispatcher
  // and the database.
  testsupport::TempDir tmp_;
  ConfigDb db_{tmp_.path()};
  MsgDispatcher dispatcher_{openDevMgrOnly()};
};

}  // namespace

TEST_F(OpenDevMgrTest, StartsTheProgramOnceUntilItIsClosedAndAgainAfterwards) {
  ASSERT_EQ(0, dispatcher_.Init(""));
  std::string body;
  EXPECT_EQ(0, dispatch(body));  // no session needed
  const pid_t first = waitForPid(pidFile());
  ASSERT_GT(first, 0);

  EXPECT_EQ(202, dispatch(body));
  EXPECT_EQ("exec_stream_t::start: previous child process has not yet terminated", body);
  EXPECT_FALSE(fs::exists(pidFile()));
  // Signal 0 delivers nothing and only asks whether the process still exists.
  EXPECT_EQ(0, ::kill(first, 0));  // the open one stays

  ::kill(first, SIGTERM);  // the user closes it
  body.clear();
  // Nothing waits between the signal and this request, so the command must cope with a child that
  // is only just ending.
  EXPECT_EQ(0, dispatch(body));
  const pid_t second = waitForPid(pidFile());
  EXPECT_GT(second, 0);
  EXPECT_NE(first, second);
  ::kill(second, SIGTERM);
}

TEST(SystemInfoProgram, OnlyInstalledProgramsAreTrusted) {
  testsupport::TempDir tmp;
  const fs::path open = tmp / "open";
  testsupport::writeFile(open, "#!/bin/true\n");
  ::chmod(open.c_str(), 0777);
  const fs::path plain = tmp / "plain";
  testsupport::writeFile(plain, "data");
  ::chmod(plain.c_str(), 0644);
  // Installed programs under a system-information name, and links of that name.
  fs::copy_file(KEL_SYSINFO_STANDIN, tmp / "hardinfo");
  ::chmod((tmp / "hardinfo").c_str(), 0755);
  fs::copy_file(tmp / "hardinfo", tmp / "kinfocenter");
  ::chmod((tmp / "kinfocenter").c_str(), 0775);
  fs::create_directories(tmp / "links");
  // The link's name is a known one but its target is not, so it is refused, while hardinfo2 is
  // accepted for its target.
  fs::create_symlink("/bin/true", tmp / "links" / "hardinfo");
  fs::create_symlink(tmp / "hardinfo", tmp / "links" / "hardinfo2");
  // The copies belong to whoever runs the test, so without root even the well-named ones are
  // expected to be refused.
  const bool root = geteuid() == 0;
  struct Case {
    std::string path;
    bool trusted;
  } cases[] = {{KEL_SYSINFO_STANDIN, root},
               {(tmp / "hardinfo").string(), root},
               {(tmp / "links" / "hardinfo2").string(), root},
               {(tmp / "kinfocenter").string(), false},  // group-writable
               {(tmp / "links" / "hardinfo").string(), false},
               {"/bin/true", false},
               {"/sbin/reboot", false},
               {"bin/true", false},
               {"hardinfo", false},
               {"", false},
               {open.string(), false},
               {plain.string(), false},
               {tmp.str(), false},
               {(tmp / "missing" / "hardinfo").string(), false}};
  for (const Case& c : cases) EXPECT_EQ(c.trusted, platform::isTrustedProgram(c.path)) << c.path;

  ConfigDb db(tmp.path());
  ConfigDb::set(platform::kSystemInfoProgramKey, open.string());
  exec_stream_t child;
  EXPECT_THROW(platform::startSystemInfo(child), std::runtime_error);
}
