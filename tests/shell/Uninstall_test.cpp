#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "FileHelpers.h"
#include "KelProcess.h"
#include "ShellHarness.h"
#include "TempDir.h"

namespace fs = boost::filesystem;

// The uninstaller's script removes the bundle, the write directory and the updates of the home it is
// given, and nothing beside them; the program ends with the script's status.
TEST(KELUninstall, RunsItsScriptAndEndsWithItsStatus) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "Applications/KelApp.app/Contents/MacOS/kel", "x");
  testsupport::writeFile(dir / "home/.wisp/wisp.dat", "x");
  testsupport::writeFile(dir / "home/installer/a.pkg", "x");
  testsupport::writeFile(dir / "home/keep.txt", "x");
  const std::string out = (dir / "out.txt").string();
  const pid_t pid = shelltest::spawnWith(
      {KEL_UNINSTALL},
      {{"HOME", (dir / "home").string()}, {"KEL_APP_DIR", (dir / "Applications/KelApp.app").string()}}, out);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kelproc::waitExit(pid), 0) << testsupport::readFile(out);
  EXPECT_FALSE(fs::exists(dir / "Applications/KelApp.app"));
  EXPECT_FALSE(fs::exists(dir / "home/.wisp"));
  EXPECT_FALSE(fs::exists(dir / "home/installer"));
  EXPECT_TRUE(fs::exists(dir / "home/keep.txt"));

  // Without a home the script refuses, and so does the program.
  const pid_t failing = shelltest::spawnWith({"env", "-u", "HOME", KEL_UNINSTALL}, {}, out);
  EXPECT_NE(kelproc::waitExit(failing), 0);
}
