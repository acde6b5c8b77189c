// The writers' erase on a real medium: a FUSE-mounted exFAT image.
#include "WriterBase.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "FileHelpers.h"
#include "Media.h"
#include "TempDir.h"

namespace fs = boost::filesystem;

namespace {

TEST(WriterBaseOnMedia, AMediumsRootIsNeverErasedAFolderOnItIs) {
  PLUGINTEST_REQUIRE_FUSE();
  testsupport::TempDir dir;
  plugintest::makeVolumeImage(dir / "nav.img", "exfat", 0x1234abcd, 8);
  plugintest::LoopDevice loop(dir / "nav.img");
  const fs::path medium = dir / "NAV";
  plugintest::FuseMount mount(loop.device(), medium, true);
  testsupport::writeFile(medium / "top.bin", "t");
  testsupport::writeFile(medium / "nav" / "db.bin", "d");
  // Three spellings of the same root: plain, with a trailing slash, and by way of "..". A plain
  // comparison of path strings would miss the last two and erase both files.
  for (const fs::path& root : {medium, fs::path(medium.string() + "/"), medium / "nav" / ".."})
    WriterBase::DirsErase(root);
  EXPECT_TRUE(fs::exists(medium / "top.bin"));
  EXPECT_TRUE(fs::exists(medium / "nav" / "db.bin"));
  // The counterpart: an ordinary folder does go, so the files above did not survive merely because
  // nothing is ever erased.
  WriterBase::DirsErase(medium / "nav");
  EXPECT_FALSE(fs::exists(medium / "nav"));
  EXPECT_TRUE(fs::exists(medium / "top.bin"));
}

}  // namespace
