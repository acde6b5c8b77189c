// File flags before a medium's file is rewritten: the immutable flag goes,
// a link is never followed.
#include "FileHelpers.h"
#include "PathUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>

namespace {

// The file's flags, or -1 when the file system keeps none.
int flagsOf(const boost::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW);
  int flags = -1;
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) ::close(fd);
  return flags;
}

bool setImmutable(const boost::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY);
  int flags = 0;
  const bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                  (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (fd >= 0) ::close(fd);
  return ok;
}

TEST(FileAttributesTest, ClearingTakesTheImmutableFlagOffAndNeverFollowsALink) {
  testsupport::TempDir dir;
  const auto file = dir / ".kel", target = dir / "target", link = dir / "link";
  testsupport::writeFile(file, "old");
  testsupport::writeFile(target, "t");
  boost::filesystem::create_symlink(target, link);
  // An immutable file would outlive the test's folder.
  struct Unflag {
    boost::filesystem::path a, b;
    ~Unflag() {
      for (const auto& p : {a, b}) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
          flags &= ~FS_IMMUTABLE_FL;
          ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) ::close(fd);
      }
    }
  } unflag{file, target};
  if (!setImmutable(file) || !setImmutable(target))
    GTEST_SKIP() << "the file system or the rights here keep no immutable flag";

  EXPECT_FALSE(std::ofstream(file.string()).is_open()) << "immutable before";
  FileUtil::clearFileAttributes(file);
  EXPECT_EQ(0, flagsOf(file) & FS_IMMUTABLE_FL);
  testsupport::writeFile(file, "new");
  EXPECT_EQ("new", testsupport::readFile(file));

  FileUtil::clearFileAttributes(link);
  EXPECT_NE(0, flagsOf(target) & FS_IMMUTABLE_FL) << "the link's target keeps its flag";

  // Nothing there, or a folder: nothing happens.
  FileUtil::clearFileAttributes(dir / "missing");
  FileUtil::clearFileAttributes(dir.path());
  FileUtil::setFileAttributesHidden(file);  // no FAT attributes here: the name hides it
  EXPECT_EQ("new", testsupport::readFile(file));
}

}  // namespace
