#include "CalcCRC.h"
#include "FileHelpers.h"
#include "GrowingFileCrc.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fstream>

namespace fs = boost::filesystem;

namespace {

uint32_t crcOf(const std::string& s) { return CalcCRC::CalcCRC32(s.data(), s.size()); }

}  // namespace

TEST(GrowingFileCrc, FoldsWhatIsAppendedWhileItFollowsAndWhatIsLeftWhenItSettles) {
  testsupport::TempDir dir;
  const fs::path file = dir / "data.part";
  const std::string data = testsupport::randomBytes(3 << 20, 1);
  GrowingFileCrc crc(file);
  // Following a file that is not there yet.
  crc.follow();
  {
    std::ofstream out(file.string(), std::ios::binary);
    for (size_t at = 0; at < data.size(); at += 100000) {
      out.write(data.data() + at, static_cast<std::streamsize>(std::min<size_t>(100000, data.size() - at)));
      out.flush();
    }
  }
  crc.settle();
  EXPECT_EQ(data.size(), crc.bytes());
  EXPECT_EQ(crcOf(data), crc.value());

  // Following again goes on from where the fold stands, as a resume does.
  const std::string more = testsupport::randomBytes(5000, 2);
  crc.follow();
  std::ofstream(file.string(), std::ios::binary | std::ios::app) << more;
  crc.settle();
  EXPECT_EQ(crcOf(data + more), crc.value());

  // A file made anew is folded from its first byte after a restart.
  const std::string other = testsupport::randomBytes(7000, 3);
  fs::remove(file);
  testsupport::writeFile(file, other);
  crc.restart();
  crc.settle();
  EXPECT_EQ(other.size(), crc.bytes());
  EXPECT_EQ(crcOf(other), crc.value());
}

TEST(GrowingFileCrc, NothingFoldedIsTheCrcOfNoBytes) {
  testsupport::TempDir dir;
  GrowingFileCrc crc(dir / "missing");
  crc.settle();
  EXPECT_EQ(0u, crc.bytes());
  EXPECT_EQ(0u, crc.value());
}
