// The ThreadSanitizer stage reports two locks taken in both orders, even when
// the paths ran one after the other and nothing ever waited. The child writes
// its report into this test's folder, so the stage's own report folder (where
// any report fails the stage) stays clean.
#include "FileHelpers.h"
#include "RunCommand.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <string>

namespace fs = boost::filesystem;

namespace {

#ifdef KEL_TSAN_BUILD
// Every report the child wrote, one after the other.
std::string reports(const fs::path& folder) {
  std::string text;
  for (fs::directory_iterator it(folder), end; it != end; ++it)
    if (it->path().filename().string().rfind("report", 0) == 0) text += testsupport::readFile(it->path());
  return text;
}
#endif

}  // namespace

TEST(LockOrderCheck, ThreadSanitizerReportsTwoLocksTakenInBothOrders) {
#ifndef KEL_TSAN_BUILD
  GTEST_SKIP() << "only the ThreadSanitizer build checks the lock order";
#else
  const struct Case {
    const char* locks;
    const char* orders;
    bool reported;
  } cases[] = {
      {"mutex", "both", true}, {"shared", "both", true}, {"shared-read", "both", true},
      {"mutex", "one", false}, {"shared", "one", false},
  };
  const char* const saved = std::getenv("TSAN_OPTIONS");
  const std::string stageOptions = saved ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locks) + " " + c.orders);
    testsupport::TempDir dir;
    const std::string options = "log_path=" + (dir.path() / "report").string() +
                                ":detect_deadlocks=1:second_deadlock_stack=1:halt_on_error=0:exitcode=0";
    setenv("TSAN_OPTIONS", options.c_str(), 1);
    const int rc =
        testsupport::runCommand({"timeout", "60", KEL_LOCKORDER_CHILD, c.locks, c.orders}, dir.path());
    EXPECT_EQ(0, rc);
    const std::string text = reports(dir.path());
    EXPECT_EQ(c.reported, text.find("lock-order-inversion (potential deadlock)") != std::string::npos)
        << text;
    if (!c.reported) EXPECT_EQ("", text);
  }
  if (saved)
    setenv("TSAN_OPTIONS", stageOptions.c_str(), 1);
  else
    unsetenv("TSAN_OPTIONS");
#endif
}
