// The writers' helpers on real folders and archives.
#include <gtest/gtest.h>

#include "FileHelpers.h"
#include "FixbaseWriter.h"
#include "TempDir.h"
#include "ZipMaker.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

TEST(FixbaseErase, RemovesOnlyTheStagingFoldersChildrenTheArchiveNames) {
  testsupport::TempDir dir;
  const fs::path stage = dir / "stage";
  for (const char* d : {"db", "nav", "keep", "../outside"}) fs::create_directories(stage / d);
  testsupport::writeFile(stage / "top.txt", "t");
  testsupport::writeFile(dir / "outside" / "victim", "v");
  const fs::path zip = dir / "a.zip";
  testsupport::writeZip(zip, {{"db/x.bin", "1"},
                              {"db/y.bin", "2"},
                              {"nav\\z.bin", "3"},
                              {"top.txt", "4"},
                              {"../outside/victim", "5"},
                              {"./keep/f", "6"},
                              {"/abs/f", "7"}});
  FixbaseWriter::fixbaseErase(zip, stage);
  EXPECT_FALSE(fs::exists(stage / "db"));
  EXPECT_FALSE(fs::exists(stage / "nav"));
  EXPECT_TRUE(fs::exists(stage / "keep"));
  EXPECT_TRUE(fs::exists(stage / "top.txt"));
  EXPECT_TRUE(fs::exists(dir / "outside" / "victim"));
}

TEST(WriterBase, DirsEraseRemovesOnlyAnExistingFolder) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "a" / "b");
  WriterBase::DirsErase(dir / "missing");
  testsupport::writeFile(dir / "file", "f");
  WriterBase::DirsErase(dir / "file");
  EXPECT_TRUE(fs::exists(dir / "file"));
  WriterBase::DirsErase(dir / "a");
  EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(WriterBase, ZipFilesAreToldByTheirFirstTwoBytes) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "empty", "");
  testsupport::writeFile(dir / "one", "P");
  testsupport::writeFile(dir / "pk", "PKxx");
  EXPECT_FALSE(WriterBase::isZipFile(dir / "empty"));
  EXPECT_FALSE(WriterBase::isZipFile(dir / "one"));
  EXPECT_FALSE(WriterBase::isZipFile(dir / "missing"));
  EXPECT_TRUE(WriterBase::isZipFile(dir / "pk"));
}

// The immutable flag of a file, read or changed through the file itself; false
// where the file system or the rights do not allow it.
bool immutable(const fs::path& p, bool* set = nullptr) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok && set != nullptr) {
    flags = *set ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok && (flags & FS_IMMUTABLE_FL) != 0;
}

// The flag of what a link names is not the medium's to clear.
TEST(WriterBase, ClearFileFlagsDoesNotFollowALink) {
  testsupport::TempDir dir;
  const fs::path outside = dir / "outside" / "locked";
  testsupport::writeFile(outside, "the user's");
  bool on = true;
  if (!immutable(outside, &on)) GTEST_SKIP() << "no immutable flag here";
  fs::create_directories(dir / "medium" / "own");
  testsupport::writeFile(dir / "medium" / "own" / "f", "f");
  fs::create_directory_symlink(dir / "outside", dir / "medium" / "nav");
  fs::create_directory_symlink(dir / "outside", dir / "medium" / "own" / "deeper");
  WriterBase::clearfileflags(dir / "medium" / "nav");
  WriterBase::clearfileflags(dir / "medium");
  EXPECT_TRUE(immutable(outside));
  on = false;
  immutable(outside, &on);
}

// Each file and each folder the unpack makes in whole units; what the erase
// removes and what the unpack overwrites given back, each file once.
TEST(WriterBase, UnpackRoomCountsUnitsAndWhatTheTransferFrees) {
  testsupport::TempDir dir;
  const fs::path stage = dir / "stage";
  testsupport::writeFile(stage / "keep" / "old.dat", std::string(5000, 'k'));
  testsupport::writeFile(stage / "over.dat", std::string(3000, 'o'));
  testsupport::writeFile(stage / "gone" / "x.dat", std::string(2000, 'g'));
  testsupport::writeFile(dir / "x.dat", std::string(9000, 'r'));  // beside the stage: not freed
  const std::vector<ZArchive::ZA_FILE_INFO> entries = {{"over.dat", 0, 0, 100},    {"gone/x.dat", 0, 0, 10},
                                                       {"gone/new.dat", 0, 0, 1},  {"keep/n.dat", 0, 0, 4097},
                                                       {"fresh/a/b.dat", 0, 0, 0}, {"fresh/", 0, 0, 0},
                                                       {"../x.dat", 0, 0, 50}};
  const uint64_t u = 4096;
  const uint64_t files = 3 * u + 2 * u;  // over, gone/x, gone/new, keep/n (two units); b.dat none
  // A unit for each folder that gets new names: the stage (fresh), gone (new.dat), keep (n.dat),
  // and the new fresh and fresh/a.
  const uint64_t folders = 5 * u;
  const struct {
    const char* name;
    std::vector<fs::path> erased;
    uint64_t required, freed;
  } cases[] = {
      {"no erase", {}, files + folders, 2 * u},                          // over, gone/x
      {"its folders erased", {stage / "gone"}, files + folders, 2 * u},  // gone made again
      // And the stage's own name in its parent; all files freed.
      {"the stage erased", {stage}, files + folders + u, 4 * u},
  };
  for (const auto& c : cases) {
    const WriterBase::UnpackRoom room = WriterBase::unpackRoom(entries, stage / ".", c.erased, u);
    EXPECT_EQ(c.required, room.required) << c.name;
    EXPECT_EQ(c.freed, room.freed) << c.name;
  }
}

TEST(FixbaseWriter, DestinationFoldersStayInsideTheMedium) {
  for (const char* ok : {"nav", "a/b", "Nav Data"}) EXPECT_TRUE(FixbaseWriter::isSafeRelative(ok)) << ok;
  for (const char* bad : {"/etc", "../up", "a/../../b", "a\\..\\b", "./x"})
    EXPECT_FALSE(FixbaseWriter::isSafeRelative(bad)) << bad;
}

}  // namespace
