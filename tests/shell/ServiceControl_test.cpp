#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "FileHelpers.h"
#include "Installer.h"
#include "KelProcess.h"
#include "ProcessList.h"
#include "ServiceControl.h"
#include "TempDir.h"

using namespace kelshell;
namespace fs = boost::filesystem;

TEST(ProcessList, MatchesTheWholeExecutablePath) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  bool listed = false;
  for (const auto& p : listProcesses()) listed = listed || (p.pid == getpid() && p.exe == self);
  EXPECT_TRUE(listed);
  EXPECT_TRUE(isProcessRunning(self));
  EXPECT_FALSE(isProcessRunning(self.substr(0, self.size() - 1)));
  EXPECT_FALSE(isProcessRunning(self + "x"));
}

TEST(ServiceProbe, OnlyTheServiceAnswersAsItself) {
  testsupport::TempDir dir;
  const int port = kelproc::freePort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  EXPECT_FALSE(serviceAnswers(address));
  EXPECT_FALSE(serviceAnswers(""));
  EXPECT_FALSE(serviceAnswers("127.0.0.1:8082\n"));
  EXPECT_FALSE(serviceAnswers("localhost:x"));
  kelproc::Kel kel(dir / ".wisp", port);
  ASSERT_TRUE(kel.waitReady()) << kel.output();
  EXPECT_TRUE(serviceAnswers(address));
}

TEST(KelChildTest, TerminatesAndReapsItsChild) {
  KelChild child;
  ASSERT_TRUE(child.start({"sleep", "60"}));
  const pid_t pid = child.pid();
  EXPECT_TRUE(child.running());
  child.terminate();
  EXPECT_FALSE(child.running());
  // Reaped: the pid is no longer a child of ours.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_FALSE(child.start({"/nonexistent/kel"}));
}

TEST(InstallerPackage, OnlyAPlainPkgFileOfTheUserIsOpened) {
  testsupport::TempDir dir;
  ShellPaths paths(dir.str());
  EXPECT_EQ(findInstallerPackage(paths), "");
  testsupport::writeFile(dir / "installer/notes.txt", "x");
  testsupport::writeFile(dir / "installer/Update.PKG", "x");
  fs::create_directories(dir / "installer/folder.pkg");
  testsupport::writeFile(dir / "elsewhere.pkg", "x");
  fs::create_symlink(dir / "elsewhere.pkg", dir / "installer/link.pkg");
  EXPECT_EQ(findInstallerPackage(paths), "");
  testsupport::writeFile(dir / "installer/KelApp-3.14.pkg", "x");
  EXPECT_EQ(findInstallerPackage(paths), (dir / "installer/KelApp-3.14.pkg").string());
}
