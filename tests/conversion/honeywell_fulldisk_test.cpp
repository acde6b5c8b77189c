// Packaging onto a medium that runs full: the package either fails or is the same as one made
// on the local disk, never a shorter set that would pass its own check.
#include "HoneywellFixture.h"
#include "Media.h"

#include <boost/filesystem.hpp>

#include <sys/statvfs.h>

#include <fstream>

namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;

class HoneywellFullDisk : public HoneywellFixture {};

// f_bavail counts units of f_frsize, and the cast makes the product 64 bits wide. If statvfs
// fails, the zeroed struct gives 0 along with the recorded failure.
uint64_t FreeBytes(const fs::path& p) {
  struct statvfs st {};
  EXPECT_EQ(0, statvfs(p.c_str(), &st));
  return uint64_t(st.f_bavail) * st.f_frsize;
}

TEST_F(HoneywellFullDisk, AFullMediumFailsThePackageOrLeavesItWhole) {
  PLUGINTEST_REQUIRE_FUSE();
  ASSERT_EQ(0, package());  // the reference, on the local disk
  // Deleted from the medium before each round, so that a file left by an earlier, roomier round
  // cannot make a short package look whole.
  const char* written[] = {"sbscrips.dbf", "coverags.dbf",     "crcfiles.txt",
                           "filedata.dbf", "charts_ext.dbf",   "sbscrips.idx",
                           "coverags.idx", "crcfiles_ext.txt", "dataagm._hr"};
  uint64_t total = 0;
  for (const char* n : written) total += fs::file_size(data(n));

  plugintest::makeVolumeImage(dir_ / "ex.img", "exfat", 0x1234, 8);
  plugintest::LoopDevice loop(dir_ / "ex.img");
  const fs::path mnt = dir_ / "mnt";
  fs::create_directories(mnt);
  plugintest::FuseMount mount(loop.device(), mnt, true);
  const fs::path medium = mnt / "pkg";
  chartgen::StageHoneywellSet(db_, dir_ / "oem", medium);

  int failed = 0, whole = 0;
  // Moves the limit in 4 KiB steps from no room at all to 64 KiB more than the files need, so that
  // space runs out at many different points of the packaging.
  for (uint64_t room = 0; room <= total + 64 * 1024; room += 4096) {
    for (const char* n : written) fs::remove(medium / "charts_data" / n);
    fs::remove(mnt / "filler");
    // Measured after the deletions above, since they give back the space of the last round; the
    // filler then takes all but the wanted room.
    const uint64_t free = FreeBytes(mnt);
    if (free > room) {
      std::ofstream filler((mnt / "filler").string(), std::ios::binary);
      const std::string block(65536, 'f');
      for (uint64_t left = free - room; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, block.size());
        filler.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    std::vector<metaData::FileData> files;
    const int rc = HoneywellPack().PackageCharts(src(), medium.string(), "SERIAL-1", codes_, "202312.1",
                                                 files, nullptr, nullptr);
    if (rc != 0) {
      ++failed;
      continue;
    }
    ++whole;
    for (const char* n :
         {"sbscrips.dbf", "filedata.dbf", "charts_ext.dbf", "sbscrips.idx", "coverags.idx", "crcfiles.txt"})
      EXPECT_EQ(readFile(data(n)), readFile(medium / "charts_data" / n)) << n << " with room " << room;
  }
  // Both outcomes must occur, or the sweep never crossed the point where the package just fits.
  EXPECT_GT(failed, 0);
  EXPECT_GT(whole, 0);
}

}  // namespace
