// Header and directory files of a Honeywell set: written bytes checked against the format,
// walks over intact and damaged files, and the file CRCs against independent computations.
#include "ChartGen.h"
#include "FileHelpers.h"
#include "HoneywellFiles.h"
#include "TempDir.h"
#include "wisplog.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using chartgen::Le32;
using testsupport::readFile;
using testsupport::writeFile;

// Calls zlib directly, so the CRCs written by the honeywell functions are compared with a value
// they had no part in.
uint32_t Crc32(const std::string& b) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

// Owns copies of the strings passed to the callback, so the entries stay valid after the walk has
// ended.
struct Entry {
  std::string container, path;
  int32_t size, value, crc;
};
// Serves both walkHR and walkDR. The context must point to a vector of Entry, because the cast is
// unchecked.
int Collect(const char* container, const char* path, int32_t size, int32_t value, int32_t crc, void* ctx) {
  static_cast<std::vector<Entry>*>(ctx)->push_back({container, path, size, value, crc});
  return 0;
}

// Each test has its own folder with its own log. The log is part of what is tested: the test on
// names leading out of the set reads wisp.log back.
class HoneywellFiles : public ::testing::Test {
 protected:
  void SetUp() override { wisplog::GetInstance()->Init((dir_ / "wisp.log").c_str(), LL_DBG4, 0); }
  std::string folder() const { return dir_.str(); }
  testsupport::TempDir dir_;
};

TEST_F(HoneywellFiles, HeaderFileRecordsEachFileWithSizeValueAndCrc) {
  writeFile(dir_ / "a.dbf", "alpha bytes");
  writeFile(dir_ / "empty.dbf", "");
  const std::string desc80(80, 'D');
  // The names are one string separated by spaces. A missing file is no error: the call still
  // returns 0 and the file gets an entry.
  ASSERT_EQ(
      0, honeywell::createHR(folder(), "x._hr", "a.dbf missing.dbf empty.dbf", desc80, "ps-1", 0xABCD1234));
  const std::string b = readFile(dir_ / "x._hr");
  // A 140-byte header and 44 bytes per entry give 272 bytes, with entries starting at 140, 184 and
  // 228.
  ASSERT_EQ(140u + 44 * 3, b.size());
  EXPECT_EQ(b.size(), chartgen::LeU32(b, 0));
  EXPECT_EQ(1u, chartgen::LeU32(b, 4));
  EXPECT_EQ("HDRF", b.substr(8, 4));
  EXPECT_EQ(desc80, b.substr(12, 80));  // a full field has no terminating zero
  // The part number takes 40 bytes, zeros included, between the description, which ends at 92, and
  // the entry count at 132.
  EXPECT_EQ(std::string("ps-1") + std::string(36, '\0'), b.substr(92, 40));
  EXPECT_EQ(3u, chartgen::LeU32(b, 132));
  EXPECT_EQ(44u, chartgen::LeU32(b, 136));
  // An entry is a 32-byte name followed by size, value and CRC, so the first entry has them at
  // 172, 176 and 180.
  EXPECT_EQ(std::string("a.dbf") + std::string(27, '\0'), b.substr(140, 32));
  EXPECT_EQ(11u, chartgen::LeU32(b, 172));
  EXPECT_EQ(0xABCD1234u, chartgen::LeU32(b, 176));
  EXPECT_EQ(Crc32("alpha bytes"), chartgen::LeU32(b, 180));
  for (size_t at : {184u + 32, 228u + 32}) {  // the missing and the empty file: size 0, CRC 0
    EXPECT_EQ(0u, chartgen::LeU32(b, at));
    EXPECT_EQ(0u, chartgen::LeU32(b, at + 8));
  }
  // The description fills all 80 bytes, so the reader must stop at the field's length; otherwise
  // the part number behind it would be appended.
  EXPECT_EQ(desc80, honeywell::descriptionHRDR((dir_ / "x._hr").string()).value());
  EXPECT_EQ("ps-1", honeywell::partNumberHRDR((dir_ / "x._hr").string()).value());
  EXPECT_FALSE(honeywell::descriptionHRDR((dir_ / "none._hr").string()).has_value());

  std::vector<Entry> seen;
  honeywell::walkHR((dir_ / "x._hr").string(), Collect, &seen);
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("x._hr", seen[0].container);
  // The file stores the bare name; the walk puts the header file's own folder in front of it.
  EXPECT_EQ(folder() + "/a.dbf", seen[0].path);
  EXPECT_EQ(11, seen[0].size);

  // An empty list is valid and leaves the header alone, which the walk accepts without a single
  // callback.
  ASSERT_EQ(0, honeywell::createHR(folder(), "e._hr", "", "d", "p", 1));
  EXPECT_EQ(140u, readFile(dir_ / "e._hr").size());
  seen.clear();
  honeywell::walkHR((dir_ / "e._hr").string(), Collect, &seen);
  EXPECT_TRUE(seen.empty());
}

TEST_F(HoneywellFiles, DirectoryFileCarriesItsChecksAndEachHeaderFile) {
  writeFile(dir_ / "sub" / "f.dat", "data");
  ASSERT_EQ(0, honeywell::createHR((dir_ / "sub").string(), "one._hr", "f.dat", "d", "p", 77));
  // The header files are given relative to the folder and may lie in subfolders. As in createHR,
  // one that does not exist keeps its entry and the call succeeds.
  ASSERT_EQ(0, honeywell::createDR(folder(), "all._dr", "sub/one._hr sub/gone._hr", "desc", "part 9", 0, 1));
  const std::string b = readFile(dir_ / "all._dr");
  // A 144-byte header, 132 bytes per entry and two closing CRCs of four bytes each: 144 + 264 + 8
  // = 416.
  ASSERT_EQ(152u + 132 * 2, b.size());
  // The length word leaves out the final CRC, so it is four less than the file size, unlike in a
  // header file, where both are equal.
  EXPECT_EQ(148u + 132 * 2, chartgen::LeU32(b, 0));
  EXPECT_EQ("DIRF", b.substr(8, 4));
  // The last two arguments of createDR are stored as 16-bit numbers. The casts to uint8_t keep a
  // byte above 0x7F from being sign-extended before the shift.
  EXPECT_EQ(0u, uint8_t(b[132]) | uint8_t(b[133]) << 8);
  EXPECT_EQ(1u, uint8_t(b[134]) | uint8_t(b[135]) << 8);
  EXPECT_EQ(2u, chartgen::LeU32(b, 136));
  EXPECT_EQ(132u, chartgen::LeU32(b, 140));
  const std::string hr = readFile(dir_ / "sub" / "one._hr");
  // The path is split: the folder with its trailing slash fills 88 bytes and the name 32, which
  // puts size, value and CRC at 264, 268 and 272.
  EXPECT_EQ(std::string("sub/") + std::string(84, '\0'), b.substr(144, 88));
  EXPECT_EQ(std::string("one._hr") + std::string(25, '\0'), b.substr(232, 32));
  EXPECT_EQ(hr.size(), chartgen::LeU32(b, 264));
  // The 77 was given to createHR, not to createDR, so it was read out of the header file.
  EXPECT_EQ(77u, chartgen::LeU32(b, 268));
  EXPECT_EQ(Crc32(hr), chartgen::LeU32(b, 272));
  for (size_t at : {264u + 132, 268u + 132, 272u + 132})
    EXPECT_EQ(0u, chartgen::LeU32(b, at));  // the missing one
  // This CRC covers the whole 40-byte part number field with its padding and sits right after the
  // last entry, at 144 + 264 = 408.
  EXPECT_EQ(Crc32(b.substr(92, 40)), chartgen::LeU32(b, 144 + 264));
  // The final CRC also covers the part number's CRC, so a change to that one upsets both checks.
  EXPECT_EQ(Crc32(b.substr(0, b.size() - 4)), chartgen::LeU32(b, b.size() - 4));
  EXPECT_EQ(chartgen::LeU32(b, b.size() - 4), honeywell::FileCRCskipLast4((dir_ / "all._dr").string()));

  std::vector<Entry> seen;
  // An empty text means success. The missing header file is reported like the other, hence two
  // entries.
  EXPECT_EQ("", honeywell::walkDR((dir_ / "all._dr").string(), Collect, &seen));
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(folder() + "/sub/one._hr", seen[0].path);
  EXPECT_EQ("all._dr", seen[0].container);
  EXPECT_EQ(77, seen[0].value);
}

TEST_F(HoneywellFiles, DamagedDirectoryFilesAreNamedAfterTheirCallbacks) {
  writeFile(dir_ / "s" / "f.dat", "data");
  ASSERT_EQ(0, honeywell::createHR((dir_ / "s").string(), "h._hr", "f.dat", "d", "p", 1));
  ASSERT_EQ(0, honeywell::createDR(folder(), "good._dr", "s/h._hr s/h._hr s/h._hr", "desc", "part", 0, 1));
  const std::string good = readFile(dir_ / "good._dr");
  // The callbacks field records how many entries were handed out before the error was returned.
  // Entries arrive before the CRCs are judged, so a caller may rely on them only once walkDR has
  // returned an empty text.
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
    size_t callbacks;
  };
  // Inverts one bit, a change that a CRC-32 is certain to detect.
  auto flip = [&good](size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x20);
    return b;
  };
  // Three entries end at 144 + 396 = 540, where the part number's CRC begins. Damage to the part
  // number or to this CRC breaks the file's CRC too, and the expected text shows that the part
  // number error is the one reported.
  const size_t pnCheck = 144 + 132 * 3;
  // The cut files show where reading stops: 326 bytes hold one full entry, which ends at 276, two
  // bytes short of the end still leaves three, and 100 bytes do not even complete the header.
  const std::vector<Case> cases = {
      {"description byte", flip(20), " CRC error on file.", 3},
      {"entry byte", flip(150), " CRC error on file.", 3},
      {"file check byte", flip(good.size() - 1), " CRC error on file.", 3},
      {"part number byte", flip(93), " CRC error on part number.", 3},
      {"part number check byte", flip(pnCheck), " CRC error on part number.", 3},
      {"ends inside the second entry", good.substr(0, 144 + 132 + 50), " Read file error.", 1},
      {"ends before the file check", good.substr(0, good.size() - 2), " Read file error.", 3},
      {"header only in part", good.substr(0, 100), " Read file error.", 0},
  };
  for (const Case& c : cases) {
    writeFile(dir_ / "bad._dr", c.bytes);
    std::vector<Entry> seen;
    EXPECT_EQ(c.message, honeywell::walkDR((dir_ / "bad._dr").string(), Collect, &seen)) << c.what;
    EXPECT_EQ(c.callbacks, seen.size()) << c.what;
  }
  EXPECT_EQ(" Open file error.", honeywell::walkDR((dir_ / "none._dr").string(), nullptr, nullptr));
}

TEST_F(HoneywellFiles, NamesLeadingOutOfTheSetAreNotWalked) {
  // A header file as a damaged medium might hold it: names that climb out or are absolute.
  std::string hr = Le32(140 + 44 * 4) + Le32(1) + "HDRF" + std::string(120, '\0') + Le32(4) + Le32(44);
  // Each name is padded with zeros and cut to 32 bytes. The last one looks harmless at its start
  // but climbs two levels after entering one, so testing only the beginning of a name would miss
  // it.
  for (const char* name : {"../../etc/passwd", "/etc/passwd", "ok.dat", "a/../../x"})
    hr += (std::string(name) + std::string(32, '\0')).substr(0, 32) + Le32(1) + Le32(0) + Le32(0);
  writeFile(dir_ / "set" / "h._hr", hr);
  std::vector<Entry> seen;
  honeywell::walkHR((dir_ / "set" / "h._hr").string(), Collect, &seen);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ((dir_ / "set" / "ok.dat").string(), seen[0].path);
  EXPECT_NE(std::string::npos, readFile(dir_ / "wisp.log").find("Entry outside the set skipped"));

  // A name filling its whole field is read to the field's end, not beyond.
  std::string wide = Le32(184) + Le32(1) + "HDRF" + std::string(120, '\0') + Le32(1) + Le32(44) +
                     std::string(32, 'N') + Le32(5) + Le32(0) + Le32(0);
  // The size 5 follows the 32 letters directly, so a read without a limit would add its first byte
  // to the name.
  writeFile(dir_ / "set" / "w._hr", wide);
  seen.clear();
  honeywell::walkHR((dir_ / "set" / "w._hr").string(), Collect, &seen);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ((dir_ / "set" / std::string(32, 'N')).string(), seen[0].path);
}

TEST_F(HoneywellFiles, FileCrcsAgreeWithTheirDefinitions) {
  const std::string bytes = testsupport::randomBytes(10000, 3);
  writeFile(dir_ / "f", bytes);
  const std::string f = (dir_ / "f").string(), none = (dir_ / "none").string();
  EXPECT_EQ(Crc32(bytes), honeywell::FileCRC(f));
  EXPECT_EQ(chartgen::Crc32Q(bytes), honeywell::FileCRCQuor(f));
  // The second argument is the number of leading bytes to leave out, as needed for files that keep
  // their sum in front.
  EXPECT_EQ(chartgen::Crc32Q(bytes.substr(4)), honeywell::FileCRCQuorStartingAt(f, 4));
  EXPECT_EQ(Crc32(bytes.substr(0, bytes.size() - 4)), honeywell::FileCRCskipLast4(f));
  EXPECT_EQ(0u, honeywell::FileCRC(none));
  EXPECT_EQ(0u, honeywell::FileCRCQuor(none));
  // For a missing file this function returns all ones where the two above return 0, while a file
  // shorter than four bytes gives 0 here.
  EXPECT_EQ(0xFFFFFFFFu, honeywell::FileCRCskipLast4(none));
  writeFile(dir_ / "short", "abc");
  EXPECT_EQ(0u, honeywell::FileCRCskipLast4((dir_ / "short").string()));
  // The register step alone: callers invert on entry and exit.
  EXPECT_EQ(Crc32(bytes), ~honeywell::CalcCRC32(bytes.data(), static_cast<int>(bytes.size()), 0xFFFFFFFFu));
  // With length 0 the register comes back unchanged, so a long buffer can be fed in pieces.
  EXPECT_EQ(0x1234u, honeywell::CalcCRC32(bytes.data(), 0, 0x1234u));
  // A sealed pack keeps this value in its first four bytes.
  chartgen::Member m;
  m.name = "A.TCL";
  m.data = "chart";
  const std::string pack = chartgen::PackBytes({m});
  writeFile(dir_ / "charts.bin", pack);
  EXPECT_EQ(chartgen::LeU32(pack, 0), honeywell::FileCRCQuorStartingAt((dir_ / "charts.bin").string(), 4));
}

}  // namespace
