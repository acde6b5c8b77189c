/*
 * Checks what the shell keeps under .wisp in the home folder: the service's address, the saved
 * window state and the logs. Home builds that tree in a temporary directory, and the tests write
 * and compare raw bytes, so the formats on disk are pinned and not just the round trip. Missing or
 * short files must still give a usable result, and logging must not create its own folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include "FileHelpers.h"
#include "ShellLog.h"
#include "ShellPaths.h"
#include "TempDir.h"
#include "WindowState.h"

using namespace kelshell;
namespace fs = boost::filesystem;

namespace {

// The members depend on their order: paths is built from dir, and log from paths.
struct Home {
  testsupport::TempDir dir;
  ShellPaths paths{dir.str()};
  ShellLog log{paths};
  Home() {
    fs::create_directories(dir / ".wisp/cache");
    fs::create_directories(dir / ".wisp/log");
  }
  fs::path cache(const std::string& name) const { return dir.path() / ".wisp/cache" / name; }
  fs::path logFile(const std::string& name) const { return dir.path() / ".wisp/log" / name; }
};

}  // namespace

TEST(PortFile, AddressIsTheTrimmedTextOrTheDefault) {
  Home h;
  EXPECT_EQ(getServerPortNumber(h.paths), "127.0.0.1:8082");
  // An empty file gives an empty address; the default above is for a missing one. In the last case
  // the text ends at the zero byte, so "junk" is dropped.
  const struct {
    std::string text, address;
  } cases[] = {{"127.0.0.1:50881", "127.0.0.1:50881"},
               {"127.0.0.1:50881\n", "127.0.0.1:50881"},
               {" 127.0.0.1:61525\r\n", "127.0.0.1:61525"},
               {"", ""},
               {std::string("127.0.0.1:1\0junk", 16), "127.0.0.1:1"}};
  for (const auto& c : cases) {
    testsupport::writeFile(h.cache("port.txt"), c.text);
    EXPECT_EQ(getServerPortNumber(h.paths), c.address) << c.text;
  }
}

TEST(WindowStateFile, WritesTheRecordForTheUserAloneAndReadsItBack) {
  Home h;
  // An older file with wide bits must not keep them.
  testsupport::writeFile(h.cache("cache.kel"), "old");
  chmod(h.cache("cache.kel").c_str(), 0644);
  setLocalCacheInfo(h.paths, CacheInfo{1400, 850, true, "pilot1"});
  const std::string bytes = testsupport::readFile(h.cache("cache.kel"));
  // Width and height are four bytes each, lowest byte first: 1400 is 0x578, stored as 78 05 00 00,
  // and 850 is 0x352. One flag byte and the user without a terminator follow, 4 + 4 + 1 + 6 = 15
  // bytes.
  EXPECT_EQ(bytes, std::string("\x78\x05\x00\x00\x52\x03\x00\x00\x01pilot1", 15));
  struct stat st {};
  ASSERT_EQ(stat(h.cache("cache.kel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const CacheInfo back = getLocalCacheInfo(h.paths, h.log);
  EXPECT_EQ(back.width, 1400);
  EXPECT_EQ(back.height, 850);
  EXPECT_TRUE(back.remember);
  EXPECT_EQ(back.user, "pilot1");
}

TEST(WindowStateFile, ShortFilesKeepWhatWasReadAndAMissingFileIsLogged) {
  Home h;
  // Six bytes hold the width but half of the height, which then stays 0. The third literal is
  // split because "\x00ab" would be read as a single escape.
  const struct {
    std::string bytes;
    int width, height;
    bool remember;
    std::string user;
  } cases[] = {{std::string("\x10\x00\x00\x00\x20\x00\x00\x00\x01", 9), 16, 32, true, ""},
               {std::string("\x10\x00\x00\x00\x20\x00", 6), 16, 0, false, ""},
               {std::string("\x10\x00\x00\x00\x20\x00\x00\x00\x00"
                            "ab\0cd",
                            14),
                16, 32, false, "ab"}};
  for (const auto& c : cases) {
    testsupport::writeFile(h.cache("cache.kel"), c.bytes);
    const CacheInfo info = getLocalCacheInfo(h.paths, h.log);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.remember, c.remember);
    EXPECT_EQ(info.user, c.user);
  }
  // Short files are not logged as errors; the log appears once the file itself is missing.
  EXPECT_FALSE(fs::exists(h.logFile("kelclient.log")));
  fs::remove(h.cache("cache.kel"));
  const CacheInfo none = getLocalCacheInfo(h.paths, h.log);
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.user, "");
  const std::string log = testsupport::readFile(h.logFile("kelclient.log"));
  EXPECT_NE(log.find("GMT:- WRP: Cannot open cache file\r\n"), std::string::npos);
}

TEST(ShellLogRecords, ClientAndConsoleFormats) {
  // 2024-03-05 07:08:09 UTC
  EXPECT_EQ(ShellLog::clientRecord("hello", 1709622489), "2024-03-05 07:08:09 GMT:- hello\r\n");
  const std::string longRecord = ShellLog::clientRecord(std::string(400, 'x'), 1709622489);
  // The time and "GMT:- " take 26 characters, so 228 of the 400 remain, and the cut also takes the
  // closing line break.
  EXPECT_EQ(longRecord.size(), 254u);
  EXPECT_EQ(longRecord.back(), 'x');

  EXPECT_EQ(ShellLog::consoleRecord(3, "boom", "http://h/a.js", -1),
            "Level: Error\nMessage: boom\nSource: http://h/a.js\nLine: -1\n-----------------------\n");
  // An unknown level has neither a name nor a line break, so the message label follows on the same
  // line.
  EXPECT_EQ(ShellLog::consoleRecord(9, "m", "s", 2).rfind("Level: Message: m\n", 0), 0u);
}

TEST(ShellLogRecords, NothingIsWrittenWithoutTheLogFolder) {
  testsupport::TempDir dir;
  ShellLog log{ShellPaths(dir.str())};
  log.writeToLog("x");
  log.writeConsole(1, "m", "s", -1);
  EXPECT_FALSE(fs::exists(dir / ".wisp"));
}

TEST(LogRotation, MovesALogAboveOneMebibyteToTheNextFreeNumber) {
  Home h;
  // One byte above 1048576 moves the log, while the GUI log of exactly that size stays. Numbers 1
  // and 2 are taken, so the moved file becomes 3 and the older ones keep their content.
  testsupport::writeFile(h.logFile("kelclient.log"), std::string(1048577, 'a'));
  testsupport::writeFile(h.logFile("kelclient1.log"), "1");
  testsupport::writeFile(h.logFile("kelclient2.log"), "2");
  testsupport::writeFile(h.logFile("kelclgui.log"), std::string(1048576, 'b'));
  checkLogfiles(h.paths);
  EXPECT_FALSE(fs::exists(h.logFile("kelclient.log")));
  EXPECT_EQ(fs::file_size(h.logFile("kelclient3.log")), 1048577u);
  EXPECT_EQ(testsupport::readFile(h.logFile("kelclient1.log")), "1");
  EXPECT_EQ(fs::file_size(h.logFile("kelclgui.log")), 1048576u);
  EXPECT_EQ(nextFileNumber((h.dir.path() / ".wisp/log/none").string(), 1), 1);
}
