// The load files of a Pro Line disk folder, read back by an independent checker: every
// offset, pointer, length and CRC recomputed from the written bytes and the data files.
#include "Arinc665.h"
#include "Arinc665Check.h"
#include "FileHelpers.h"
#include "FullVolume.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fstream>

namespace {

namespace fs = boost::filesystem;
using check665::DataFiles;
using testsupport::readFile;
using testsupport::writeFile;

// 21 characters long, the length the functions accept. With the leading backslash and ".LUH" it
// makes the 26-character header name in the lists.
const std::string kPn = "Quorvane_Disk_11-2016";

// Gives each test a disk folder with a complete set of data files under "Charts" and none of the
// three load files yet. The tests then create, remove or damage files in it.
class LoadFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sizes odd and even, one empty, and a pack of several MiB.
    size_t i = 0;
    for (const std::string& name : DataFiles()) {
      // The pack is 3 MiB plus 7, or 3145735 bytes, and "ctypes.dbf" is empty. The others grow
      // with their place in the list: 1 byte at place 0, 39 at place 1, 75 at place 2.
      const size_t size = name == "charts.bin"   ? (3u << 20) + 7
                          : name == "ctypes.dbf" ? 0
                                                 : 37 * i + i % 2 + 1;
      writeFile(disk_ / "Charts" / name, testsupport::randomBytes(size, static_cast<unsigned>(i + 1)));
      ++i;
    }
  }
  bool written(const std::string& name) const { return fs::exists(disk_ / name); }
  // Looks for the header under kPn only, so it fits tests that pass kPn as the part number.
  bool anyWritten() const { return written(kPn + ".LUH") || written("Files.LUM") || written("Loads.LUM"); }

  testsupport::TempDir dir_;
  // Built from dir_, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  fs::path disk_ = dir_ / kPn;
};

TEST_F(LoadFiles, EveryFieldOfTheThreeFilesChecksOut) {
  // The folder keeps the name kPn while the part number changes, which shows that the files take
  // the number from the argument and not from the folder's name.
  for (const std::string& pn : {kPn, std::string("Quorvane_Disk_01-2030")}) {
    for (const std::string& folder : {disk_.string(), disk_.string() + "/"}) {
      ASSERT_EQ(0, Create665LoadFiles(folder.c_str(), pn.c_str())) << folder;
      check665::CheckDiskFolder(disk_, pn);
      // 26 characters are 1 for the backslash, 21 for the part number and 4 for ".LUH".
      EXPECT_EQ("\\" + pn + ".LUH", readFile(disk_ / "Loads.LUM").substr(74, 26));
    }
  }
}

TEST_F(LoadFiles, EachFileAloneMatchesTheSetWrittenTogether) {
  ASSERT_EQ(0, Create665LoadFiles(disk_.c_str(), kPn.c_str()));
  const std::string luh = readFile(disk_ / (kPn + ".LUH")), files = readFile(disk_ / "Files.LUM"),
                    loads = readFile(disk_ / "Loads.LUM");
  fs::remove(disk_ / (kPn + ".LUH"));
  fs::remove(disk_ / "Files.LUM");
  fs::remove(disk_ / "Loads.LUM");
  // The header comes first because the file list takes the header's CRC from the header file on
  // disk, which was removed just above.
  ASSERT_EQ(0, CreateLoadHeaderLuh(disk_.c_str(), kPn.c_str()));
  ASSERT_EQ(0, CreateFilesLum(disk_.c_str(), kPn.c_str()));
  ASSERT_EQ(0, CreateLoadsLum(disk_.c_str(), kPn.c_str()));
  EXPECT_EQ(luh, readFile(disk_ / (kPn + ".LUH")));
  EXPECT_EQ(files, readFile(disk_ / "Files.LUM"));
  EXPECT_EQ(loads, readFile(disk_ / "Loads.LUM"));
}

TEST_F(LoadFiles, HelpersAgreeWithTheDefinitions) {
  const std::string bin = readFile(disk_ / "Charts" / "charts.bin");
  EXPECT_EQ(check665::Crc16(bin), CRC16File((disk_ / "Charts" / "charts.bin").c_str()));
  // An empty file gives 0xFFFF and a missing one gives 0, so the two can be told apart.
  EXPECT_EQ(0xFFFFu, CRC16File((disk_ / "Charts" / "ctypes.dbf").c_str()));  // empty
  EXPECT_EQ(0u, CRC16File((disk_ / "none").c_str()));
  // The helper puts "Charts" between folder and name, and a trailing slash on the folder makes no
  // difference to the result.
  EXPECT_EQ((disk_ / "Charts" / "rcfont.dat").string(), CreateFilename(disk_.c_str(), "rcfont.dat"));
  EXPECT_EQ((disk_ / "Charts" / "rcfont.dat").string(),
            CreateFilename((disk_.string() + "/").c_str(), "rcfont.dat"));
  const std::string head = "some header bytes";
  std::string all = head;
  // The load CRC runs over the header bytes and then every data file as one stream, so the order
  // of DataFiles() is part of the result.
  for (const std::string& name : DataFiles()) all += readFile(disk_ / "Charts" / name);
  // The function's value is the bitwise complement of the checker's, hence the XOR with all ones.
  EXPECT_EQ(check665::Crc32Msb(all) ^ 0xFFFFFFFFu,
            crc32Load(reinterpret_cast<const unsigned char*>(head.data()), head.size(), disk_.c_str()));
}

// A part number of another length writes nothing, whichever function is called.
TEST_F(LoadFiles, PartNumbersOfOtherLengthsWriteNothing) {
  // The four functions share this signature, so one loop can put each bad part number to all of
  // them.
  typedef int (*Create)(const char*, const char*);
  const Create creators[] = {Create665LoadFiles, CreateLoadHeaderLuh, CreateFilesLum, CreateLoadsLum};
  // Lengths 20, 22, 18 and 0, and a null pointer; the accepted length is 21.
  const char* const pns[] = {"Quorvane_Disk_1-2016", "Quorvane_Disk_111-2016", "Quorvane_Disk_1116", "",
                             nullptr};
  for (const char* pn : pns) {
    for (Create create : creators) {
      EXPECT_EQ(-1, create(disk_.c_str(), pn)) << (pn ? pn : "null");
      // A null part number is replaced by an empty string here, as a std::string must not be built
      // from null. For both of those cases the name looked for is just ".LUH".
      EXPECT_FALSE(written("Files.LUM") || written("Loads.LUM") ||
                   fs::exists(disk_ / (std::string(pn ? pn : "") + ".LUH")));
    }
  }
}

// A data file that cannot be read is not entered as an empty one: nothing is written.
TEST_F(LoadFiles, AnUnreadableDataFileWritesNothing) {
  for (const std::string& gone :
       {std::string("charts.bin"), std::string("state.dbf"), std::string("rcfont.dat")}) {
    const fs::path file = disk_ / "Charts" / gone;
    // Kept so that the set is whole again before the next file is taken away; otherwise later
    // rounds would fail for the earlier file.
    const std::string keep = readFile(file);
    fs::remove(file);
    EXPECT_EQ(-2, Create665LoadFiles(disk_.c_str(), kPn.c_str())) << gone;
    EXPECT_EQ(-2, CreateLoadHeaderLuh(disk_.c_str(), kPn.c_str())) << gone;
    EXPECT_EQ(-2, CreateFilesLum(disk_.c_str(), kPn.c_str())) << gone;
    EXPECT_FALSE(anyWritten()) << gone;
    // crc32Load has no separate error code: 0 is what it returns when a data file cannot be read.
    EXPECT_EQ(0u, crc32Load(reinterpret_cast<const unsigned char*>("x"), 1, disk_.c_str()));
    // A folder in its place cannot be read either.
    fs::create_directories(file);
    EXPECT_EQ(-2, Create665LoadFiles(disk_.c_str(), kPn.c_str())) << gone;
    // Removes the folder, which works because it is empty, and makes room for the file to be
    // written back.
    fs::remove(file);
    writeFile(file, keep);
  }
}

// The old files are filled with 5000 bytes, more than the 1558 of a new header. Bytes left over
// from an old file would remain after the new content and fail the check.
TEST_F(LoadFiles, ExistingFilesAreOverwritten) {
  for (const std::string& name : {kPn + ".LUH", std::string("Files.LUM"), std::string("Loads.LUM")})
    writeFile(disk_ / name, std::string(5000, 'x'));
  ASSERT_EQ(0, Create665LoadFiles(disk_.c_str(), kPn.c_str()));
  check665::CheckDiskFolder(disk_, kPn);
}

TEST_F(LoadFiles, AnOutputThatCannotBeCreatedFailsWithMinusThree) {
  // A folder under the output's name cannot be opened for writing. As the set is written in the
  // order header, file list, load list, the header exists afterwards and the load list does not.
  fs::create_directories(disk_ / "Files.LUM");
  EXPECT_EQ(-3, Create665LoadFiles(disk_.c_str(), kPn.c_str()));
  EXPECT_TRUE(written(kPn + ".LUH"));
  EXPECT_FALSE(written("Loads.LUM"));  // the set stops at the first failure
  EXPECT_EQ(-3, CreateFilesLum(disk_.c_str(), kPn.c_str()));
  fs::create_directories(disk_ / "Loads.LUM");
  EXPECT_EQ(-3, CreateLoadsLum(disk_.c_str(), kPn.c_str()));
  fs::remove(disk_ / (kPn + ".LUH"));
  fs::create_directories(disk_ / (kPn + ".LUH"));
  EXPECT_EQ(-3, CreateLoadHeaderLuh(disk_.c_str(), kPn.c_str()));
  // The file list takes the header's CRC from the header file, which it cannot read now.
  fs::remove(disk_ / "Files.LUM");
  // -2 and not -3: the output's name is free again, but a folder stands where the header file has
  // to be read.
  EXPECT_EQ(-2, CreateFilesLum(disk_.c_str(), kPn.c_str()));
}

// On a full volume the files are opened but cannot be written whole.
TEST_F(LoadFiles, AFullVolumeFailsWithMinusFour) {
  const fs::path mnt = dir_ / "full";
  FullVolume volume(mnt, 64 * 1024);
  REQUIRE_FULL_VOLUME(volume);
  fs::create_directories(mnt / "disk");
  // The data files stay outside the small volume and are reached through a link. The 3 MiB pack
  // would not fit in 64 KiB, and only the load files should run out of room.
  fs::create_symlink(disk_ / "Charts", mnt / "disk" / "Charts");
  {
    std::ofstream filler((mnt / "filler").string(), std::ios::binary);
    const std::string block(4096, 'f');
    // Up to 64 blocks of 4096 bytes, 256 KiB against a volume of 64 KiB. The loop ends early once
    // the stream reports a failed write, and the enclosing block closes the filler before the
    // functions run.
    for (int i = 0; i < 64 && filler; ++i)
      filler.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const std::string folder = (mnt / "disk").string();
  EXPECT_EQ(-4, CreateLoadHeaderLuh(folder.c_str(), kPn.c_str()));
  EXPECT_EQ(-4, CreateLoadsLum(folder.c_str(), kPn.c_str()));
  // The combined call passes on the code of the file it failed on.
  EXPECT_EQ(-4, Create665LoadFiles(folder.c_str(), kPn.c_str()));
}

// The reports show the fields where they stand and the check values recomputed.
TEST_F(LoadFiles, DumpsReportTheFieldsAndTheirChecks) {
  ASSERT_EQ(0, Create665LoadFiles(disk_.c_str(), kPn.c_str()));
  const fs::path report = dir_ / "report.txt";
  const std::string luh = (disk_ / (kPn + ".LUH")).string();
  ASSERT_TRUE(DumpLuh(luh.c_str(), report.c_str()));
  std::string text = readFile(report);
  const std::string bin = readFile(disk_ / "Charts" / "charts.bin");
  char line[200];
  // File lengths are counted in 16-bit words, rounded up: the pack's 3145735 bytes give 1572868,
  // shown with nine digits as 001572868.
  snprintf(line, sizeof line, "    charts.bin pnLen=0 fileLen=%09d crc16=%04x\r\n", int((bin.size() + 1) / 2),
           check665::Crc16(bin));
  const std::string h = readFile(luh);
  // The last four of the 1558 bytes. The header's own CRC-16 takes the two bytes before them, at
  // 1552.
  const uint32_t stored = check665::Be32(h, 1554);
  char full[200];
  // The stored value stands in both places, as the data files have not changed since the load
  // files were written. The end of the test looks for this same line again.
  snprintf(full, sizeof full, "Full Load: stored crc32=%x, computed crc32=%x\r\n", stored, stored);
  // Offsets are reported in bytes, in decimal and then in hex, such as 538 and 21a. The 779 words
  // of the first line are 1558 bytes.
  for (const std::string& want :
       {std::string(" 0: File Length: 779 words, 1558 bytes\r\n"),
        std::string(" 4: File Format Version: 8001\r\n"), std::string(" 6: Part Flags: 0\r\n"),
        std::string(" 8: Offset to Load PN Length: 26 (1a)\r\n"),
        std::string("12: Offset to Number of Target HW IDs: 50 (32)\r\n"),
        std::string("16: Offset to Data Files: 96 (60)\r\n"),
        std::string("20: Offset to Number of Support Files: 538 (21a)\r\n"),
        std::string("24: Offset to User Defined Data: 540 (21c)\r\n"), "Load PN (len=21): " + kPn + "\r\n",
        std::string("    ID (len=11): Quor_Charts\r\n"), std::string(line),
        std::string("    /mnt/FSU_ChartsDB/state.dbf crc32="), std::string(full)})
    EXPECT_NE(std::string::npos, text.find(want)) << want << "\n" << text;
  char crc[200];
  snprintf(crc, sizeof crc, "\r\n%s: stored crc16=%04x, computed crc16=%04x\r\n", luh.c_str(),
           check665::Be16(h, 1552), check665::Be16(h, 1552));
  EXPECT_NE(std::string::npos, text.find(crc)) << text;

  const std::string files = (disk_ / "Files.LUM").string();
  ASSERT_TRUE(DumpFilesLum(files.c_str(), report.c_str()));
  text = readFile(report);
  const std::string f = readFile(files);
  snprintf(crc, sizeof crc, "\r\n%s: stored crc16 %04x, computed crc16 %04x\r\n", files.c_str(),
           check665::Be16(f, 596), check665::Be16(f, 596));
  // The 20 files are the 19 data files and the header, which comes first with seq=1.
  for (const std::string& want :
       {std::string(" 6: Spare: 0\r\n"), std::string(" 8: Offset to Media Info: 18 (12)\r\n"),
        std::string("12: Offset to File List: 44 (2c)\r\n"), std::string("Files: 20\r\n"),
        "    \\" + kPn + ".LUH seq=1 crc16=", std::string(crc)})
    EXPECT_NE(std::string::npos, text.find(want)) << want << "\n" << text;

  const std::string loads = (disk_ / "Loads.LUM").string();
  ASSERT_TRUE(DumpLoadsLum(loads.c_str(), report.c_str()));
  text = readFile(report);
  for (const std::string& want :
       {std::string("12: Offset to Load List: 44 (2c)\r\n"),
        "    Header File (len=26): \\" + kPn + ".LUH\r\n", std::string("    ID (len=08): PME-6000\r\n")})
    EXPECT_NE(std::string::npos, text.find(want)) << want << "\n" << text;

  // A data file changed since: the recomputed load CRC differs.
  writeFile(disk_ / "Charts" / "state.dbf", "changed");
  // The report is still made and the call still succeeds: a CRC that does not match is something
  // to report, not damage. Only the line with equal values is gone.
  ASSERT_TRUE(DumpLuh(luh.c_str(), report.c_str()));
  EXPECT_EQ(std::string::npos, readFile(report).find(full));
}

// Damaged files give no report, whatever field runs past the end.
TEST_F(LoadFiles, DamagedFilesGiveNoReport) {
  ASSERT_EQ(0, Create665LoadFiles(disk_.c_str(), kPn.c_str()));
  typedef bool (*Dump)(const char*, const char*);
  struct Target {
    std::string name;
    Dump dump;
  } targets[] = {{kPn + ".LUH", DumpLuh}, {"Files.LUM", DumpFilesLum}, {"Loads.LUM", DumpLoadsLum}};
  const fs::path report = dir_ / "report.txt";
  const fs::path damaged = dir_ / "damaged";
  for (const Target& t : targets) {
    const std::string good = readFile(disk_ / t.name);
    std::vector<std::pair<std::string, std::string>> cases;
    // The last cut leaves 1555 bytes of a 1558-byte header, ending inside its final CRC. The
    // shorter ones end inside or before the fields that the pointers lead to.
    for (size_t n :
         {size_t(0), size_t(1), size_t(5), size_t(19), size_t(45), good.size() / 2, good.size() - 3})
      cases.push_back({"cut to " + std::to_string(n), good.substr(0, n)});
    for (size_t at : {size_t(8), size_t(12), size_t(16)}) {
      std::string b = good;
      // These are the two high bytes of a big-endian 32-bit pointer, so the offset becomes at
      // least 0xffff0000, far beyond the end of the file.
      b[at] = '\xff';
      b[at + 1] = '\xff';
      cases.push_back({"pointer at " + std::to_string(at), b});
    }
    std::string longName = good;
    longName[18] = '\x7f';  // a part number length past the end (lists; the header's pointer text)
    longName[26] = '\x7f';
    cases.push_back({"long name", longName});
    for (const auto& c : cases) {
      writeFile(damaged, c.second);
      // Without this, a report left by an earlier round would look like one made from the damaged
      // file.
      fs::remove(report);
      EXPECT_FALSE(t.dump(damaged.c_str(), report.c_str())) << t.name << ": " << c.first;
      EXPECT_FALSE(fs::exists(report)) << t.name << ": " << c.first;
    }
    EXPECT_FALSE(t.dump((dir_ / "none").c_str(), report.c_str()));
  }
}

}  // namespace
