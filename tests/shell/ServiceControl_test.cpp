/*
 * Checks how the shell recognises, probes, starts and stops processes, and which installer package
 * it agrees to open. The process tests work on real ones: the test program itself, a service on a
 * free port and a sleeping child. The package tests fill a temporary installer folder and describe
 * one file with recordInstaller(), since findInstallerPackage() wants record and file to agree and
 * returns an empty string otherwise.
 */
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
  // One character less and one more: a comparison by prefix or substring would accept one of the
  // two.
  EXPECT_FALSE(isProcessRunning(self.substr(0, self.size() - 1)));
  EXPECT_FALSE(isProcessRunning(self + "x"));
}

TEST(ServiceProbe, OnlyTheServiceAnswersAsItself) {
  testsupport::TempDir dir;
  const int port = kelproc::freePort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  // Nothing has been started on the port yet; the same address must answer once waitReady() has
  // succeeded.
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
  // Taken before terminate(), because waitpid() below needs the number after the child has gone.
  const pid_t pid = child.pid();
  EXPECT_TRUE(child.running());
  child.terminate();
  EXPECT_FALSE(child.running());
  // Reaped: the pid is no longer a child of ours.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_FALSE(child.start({"/nonexistent/kel"}));
}

// The record as the service's application update writes it; "x" has the CRC-32 8cdc1683.
void recordInstaller(const fs::path& dir, const std::string& name, const std::string& size = "1",
                     const std::string& crc = "8cdc1683") {
  // The default size and checksum describe the one-byte file "x", which is why the tests write
  // that content.
  testsupport::writeFile(dir / "installer" / kInstallerRecord,
                         "file=" + name + "\nsize=" + size + "\ncrc32=" + crc + "\n");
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
  // Apart from the folder, these all lead to a file whose content matches the record, so the
  // refusal must come from the name, the kind of file or the place.
  for (const char* name : {"notes.txt", "Update.PKG", "folder.pkg", "link.pkg", "../elsewhere.pkg"}) {
    recordInstaller(dir.path(), name);
    EXPECT_EQ(findInstallerPackage(paths), "") << name;
  }
  testsupport::writeFile(dir / "installer/KelApp-3.14.pkg", "x");
  recordInstaller(dir.path(), "KelApp-3.14.pkg");
  EXPECT_EQ(findInstallerPackage(paths), (dir / "installer/KelApp-3.14.pkg").string());
}

TEST(InstallerPackage, OnlyTheRecordedFileWithItsRecordedContentIsOpened) {
  testsupport::TempDir dir;
  ShellPaths paths(dir.str());
  // Placed beside the update without passing its checks.
  testsupport::writeFile(dir / "installer/AAA-first.pkg", "x");
  EXPECT_EQ(findInstallerPackage(paths), "") << "no record";
  testsupport::writeFile(dir / "installer/KelApp-3.15.pkg", "x");
  // The first record fits the file, the next two are wrong in one field each, and the last leaves
  // both empty.
  const struct {
    const char* size;
    const char* crc;
    bool opened;
  } cases[] = {{"1", "8cdc1683", true}, {"2", "8cdc1683", false}, {"1", "8cdc1684", false}, {"", "", false}};
  for (const auto& c : cases) {
    recordInstaller(dir.path(), "KelApp-3.15.pkg", c.size, c.crc);
    EXPECT_EQ(findInstallerPackage(paths), c.opened ? (dir / "installer/KelApp-3.15.pkg").string() : "")
        << c.size << " " << c.crc;
  }
  // Changed after the check: the same name no longer holds what was checked.
  recordInstaller(dir.path(), "KelApp-3.15.pkg");
  // Still one byte long, so the size agrees and the checksum alone can tell the difference.
  testsupport::writeFile(dir / "installer/KelApp-3.15.pkg", "y");
  EXPECT_EQ(findInstallerPackage(paths), "");
}
