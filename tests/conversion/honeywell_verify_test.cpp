// A generated database packaged, turned into a delta set and checked, intact and damaged, on
// the local disk and copied onto a FAT volume.
#include "CalcCRC.h"
#include "HoneywellFixture.h"
#include "Media.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <functional>

namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Counts line feeds, so a last line without its line end is not counted. The CRC lists hold one
// entry per line, which makes this their entry count.
int Lines(const std::string& path) {
  const std::string t = readFile(path);
  return static_cast<int>(std::count(t.begin(), t.end(), '\n'));
}

// Splits the messages at CRLF and sorts them, so that a comparison does not depend on the order in
// which the lists are checked. Each message must end in CRLF, the last one included, because the
// loop steps on from the position of that line end.
std::vector<std::string> MessageLines(const VerifyChartSetInfo& info) {
  std::vector<std::string> out;
  for (size_t start = 0; start < info.messages.size();) {
    const size_t end = info.messages.find("\r\n", start);
    out.push_back(info.messages.substr(start, end - start));
    start = end + 2;
  }
  std::sort(out.begin(), out.end());
  return out;
}

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// In place: a FAT volume through fusefat takes no rewrite of a reopened file.
void FlipByte(const std::string& path, size_t at) {
  // XOR with a non-zero value changes the byte whatever it was, while the file's size stays the
  // same. The seek between the read and the write is required by the stream when it switches
  // direction, and it also goes back over the byte just read. An offset past the end makes the
  // read fail, which the final check reports.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  const char c = static_cast<char>(f.get() ^ 0x5A);
  f.seekp(static_cast<std::streamoff>(at));
  f.put(c);
  ASSERT_TRUE(f.good()) << path;
}

// The count depends on the package on disk: 10 + 57 + 51 + 56 = 174 is fixed and crcfiles.txt adds
// one per line. It can be asked for only after package() has succeeded, and before a test damages
// that list.
class HoneywellVerify : public HoneywellFixture {
 protected:
  // 10 directory entries and the entries of the ten header files (OEM: 2 + 30 + 21 + 3 + 1,
  // charts: 21 + 2 + 19 + 6 + 3), then one per line of both lists.
  int expectedChecked() const { return 10 + 57 + 51 + Lines(data("crcfiles.txt")) + 56; }
};

TEST_F(HoneywellVerify, IntactPackageAndDeltaSetHaveNoFailures) {
  ASSERT_EQ(0, package());
  VerifyChartSetInfo info = HoneywellDDL().VerifyChartSet(pkg());
  EXPECT_EQ(0, info.failures) << info.messages;
  EXPECT_EQ("", info.messages);
  EXPECT_EQ(expectedChecked(), info.filesChecked);

  // The delta set is built from the package just verified, so a failure found in it below comes
  // from the loading step and not from its source.
  ASSERT_NO_THROW(DeltaLoading::dataLoad(pkg(), ddl(), nullptr, nullptr));
  info = HoneywellDDL().VerifyChartSet(ddl());
  EXPECT_EQ(0, info.failures) << info.messages;
  // charts_ddl._hr lists ChartsDir.bin and one file per airport.
  const std::string ddlList = (fs::path(ddl()) / "charts_data" / "crcfiles.txt").string();
  EXPECT_EQ(Lines(data("crcfiles.txt")) - 1, Lines(ddlList));  // without the pack's line
  // The last header term, 3 in the package, becomes 1 + 12 here, while crcfiles.txt is one line
  // shorter. The delta set therefore counts 10 - 1 = 9 entries more than the package.
  EXPECT_EQ(10 + 57 + 21 + 2 + 19 + 6 + 1 + 12 + Lines(ddlList) + 56, info.filesChecked);
}

TEST_F(HoneywellVerify, EachDamageGivesItsLinesAndCounts) {
  ASSERT_EQ(0, package());
  const std::string clean = (dir_ / "clean").string();
  fs::create_directories(clean);
  // Every case starts from a fresh copy of the intact package.
  auto copyTree = [](const fs::path& from, const fs::path& to) {
    // The iterator gives a folder before its contents, so each subfolder exists in the target by
    // the time its files are copied.
    for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
      const fs::path target = to / fs::relative(it->path(), from);
      if (fs::is_directory(it->path()))
        fs::create_directories(target);
      else
        fs::copy_file(it->path(), target, fs::copy_option::overwrite_if_exists);
    }
  };
  copyTree(pkg(), clean);
  // Taken while the package is still intact, since the count is read from its crcfiles.txt.
  const int all = expectedChecked();
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::vector<std::string> lines;
    int checked;
  };
  // A file gives one failure for each list that names it, so one damaged table gives three lines.
  // The header files also hold sizes: a flipped byte keeps the size and shows as a CRC mismatch
  // there, an appended byte shows as a wrong size, and crcfiles.txt reports a CRC mismatch both
  // times. A missing file still counts as checked. Only a deleted header file lowers the count,
  // because its own 3 entries can no longer be read.
  const std::vector<Case> cases = {
      {"a changed byte of airports.dbf",
       [&] { FlipByte(data("airports.dbf"), 40); },
       {"CRC mismatch for airports.dbf (crcfiles.txt)", "CRC mismatch for airports.dbf (dataagm._hr)",
        "CRC mismatch for airports.dbf (dataagm_CF._hr)"},
       all},
      {"a byte appended to airports.dbf",
       [&] { Append(data("airports.dbf"), "x"); },
       {"CRC mismatch for airports.dbf (crcfiles.txt)", "Unexpected file size for airports.dbf (dataagm._hr)",
        "Unexpected file size for airports.dbf (dataagm_CF._hr)"},
       all},
      {"a changed byte inside the pack",
       [&] { FlipByte(data("charts.bin"), 100); },
       {"CRC mismatch for charts.bin (crcfiles.txt)", "CRC mismatch for charts.bin (crcfiles_ext.txt)",
        "CRC mismatch for charts.bin (datadmu._hr)"},
       all},
      {"a deleted header file",
       [&] { fs::remove(data("datadmu._hr")); },
       {"Missing file datadmu._hr (quorall._dr)"},
       all - 3},
      {"a deleted font file",
       [&] { fs::remove(dir_ / "pkg" / "charts_fonts" / "font84.jtf"); },
       {"Missing file font84.jtf (crcfiles_ext.txt)", "Missing file font84.jtf (fontcmc._hr)"},
       all},
      {"a changed part number",
       [&] { FlipByte((dir_ / "pkg" / "quorall._dr").string(), 95); },
       {"Consistency problem found within quorall._dr CRC error on part number."},
       all},
      {"a changed description",
       [&] { FlipByte((dir_ / "pkg" / "quorall._dr").string(), 14); },
       {"Consistency problem found within quorall._dr CRC error on file."},
       all},
  };
  for (const Case& c : cases) {
    // Removing the whole folder first undoes the previous case, so the damages do not add up.
    fs::remove_all(pkg());
    copyTree(clean, pkg());
    c.damage();
    const VerifyChartSetInfo info = HoneywellDDL().VerifyChartSet(pkg());
    std::vector<std::string> expected = c.lines;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, MessageLines(info)) << c.what;
    EXPECT_EQ(static_cast<int>(c.lines.size()), info.failures) << c.what;
    EXPECT_EQ(c.checked, info.filesChecked) << c.what;
  }
}

// With no header files in the set, the counts can be worked out by hand. A well-formed line counts
// as checked even when its file is missing or differs, while a malformed line is a failure that is
// not counted and ends the list.
TEST_F(HoneywellVerify, CrcListLinesAreCheckedToTheListsEnd) {
  // A set of two CRC lists only: every count comes from their lines.
  const fs::path root = dir_ / "set", list = root / "charts_data" / "crcfiles.txt";
  writeFile(root / "charts_data" / "a.dbf", "table a");
  writeFile(root / "charts_fonts" / "font11.cdl", "font");
  // The prefix "a.dbf,0x" is 8 characters long, so a.substr(8) in the cases below leaves the bare
  // hex digits and the line end.
  const std::string a = "a.dbf,0x" + CalcCRC::crcToString(chartgen::Crc32Q("table a")) + "\r\n";
  const std::string font = "font11.cdl,0x" + CalcCRC::crcToString(chartgen::Crc32Q("font")) + "\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
    int checked;
  };
  // The expected lines must stand in sorted order, as they are compared with the sorted messages
  // without being sorted themselves. In the case without a comma, the first line counts and the
  // font after the garbage is never reached, which gives 1. The name outside the set comes first,
  // so nothing is counted.
  const std::vector<Case> cases = {
      {"intact", a + font, {}, 2},
      {"empty lines are passed over", "\r\n" + a + "\n\r\n" + font + "\r\n", {}, 2},
      {"a last line without its line end", a + "a.dbf,0x1", {"CRC mismatch for a.dbf (crcfiles.txt)"}, 2},
      {"hex without 0x", "a.dbf," + a.substr(8), {}, 1},
      {"no comma ends the list",
       a + "garbage\r\n" + font,
       {"Unexpected CRC line format in file crcfiles.txt"},
       1},
      {"a name outside the set",
       "../../etc/passwd,0x1\r\n" + a,
       {"Unexpected CRC line format in file crcfiles.txt"},
       0},
      {"a missing file", a + "b.dbf,0x5\r\n", {"Missing file b.dbf (crcfiles.txt)"}, 2},
      {"a font is looked up among the fonts only",
       "font11.cdl,0x0\r\na.dbf,0x0\r\n",
       {"CRC mismatch for a.dbf (crcfiles.txt)", "CRC mismatch for font11.cdl (crcfiles.txt)"},
       2},
  };
  for (const Case& c : cases) {
    writeFile(list, c.text);
    const VerifyChartSetInfo info = HoneywellDDL().VerifyChartSet(root.string());
    EXPECT_EQ(c.lines, MessageLines(info)) << c.what;
    EXPECT_EQ(static_cast<int>(c.lines.size()), info.failures) << c.what;
    EXPECT_EQ(c.checked, info.filesChecked) << c.what;
  }
  // The same font with the right CRC now lies among the tables only. The list is valid again, so
  // the one failure can come only from the place where the file is looked up.
  fs::remove(root / "charts_fonts" / "font11.cdl");
  writeFile(root / "charts_data" / "font11.cdl", "font");
  writeFile(list, font);
  EXPECT_EQ(1, HoneywellDDL().VerifyChartSet(root.string()).failures);
}

TEST_F(HoneywellVerify, DamagedAirportFileOfTheDeltaSetIsFound) {
  ASSERT_EQ(0, package());
  ASSERT_NO_THROW(DeltaLoading::dataLoad(pkg(), ddl(), nullptr, nullptr));
  // The airport files are listed in charts_ddl._hr and not in crcfiles.txt, so this damage gives a
  // single failure, unlike that of a table.
  FlipByte((fs::path(ddl()) / "charts_data" / (db_.airports[3] + ".bin")).string(), 10);
  const VerifyChartSetInfo info = HoneywellDDL().VerifyChartSet(ddl());
  EXPECT_EQ(1, info.failures);
  EXPECT_EQ("CRC mismatch for " + db_.airports[3] + ".bin (charts_ddl._hr)\r\n", info.messages);
}

// A missing folder throws, but an empty one passes with nothing checked. Zero failures alone do
// not prove that a set was there, which is why the other tests also look at filesChecked.
TEST_F(HoneywellVerify, AFolderThatCannotBeListedIsAnError) {
  EXPECT_ANY_THROW(HoneywellDDL().VerifyChartSet((dir_ / "none").string()));
  fs::create_directories(dir_ / "empty");
  const VerifyChartSetInfo info = HoneywellDDL().VerifyChartSet((dir_ / "empty").string());
  EXPECT_EQ(0, info.filesChecked);
  EXPECT_EQ(0, info.failures);
}

TEST_F(HoneywellVerify, SetsCopiedOntoAFatVolumeVerify) {
  PLUGINTEST_REQUIRE_FUSE();
  ASSERT_EQ(0, package());
  ASSERT_NO_THROW(DeltaLoading::dataLoad(pkg(), ddl(), nullptr, nullptr));
  plugintest::makeVolumeImage(dir_ / "fat.img", "fat32", 0x12345678, 40);
  plugintest::LoopDevice loop(dir_ / "fat.img");
  const fs::path mnt = dir_ / "mnt";
  fs::create_directories(mnt);
  // Locals are destroyed in reverse order, so the mount goes before the loop device it was given.
  plugintest::FuseMount mount(loop.device(), mnt, false);
  // fusefat cannot append to a reopened file: the sets are built locally and copied whole.
  for (const auto& set :
       {std::make_pair(fs::path(pkg()), mnt / "pkg"), std::make_pair(fs::path(ddl()), mnt / "DDL")})
    for (fs::recursive_directory_iterator it(set.first), end; it != end; ++it) {
      // The iterator does not yield the set's own root folder, so a file lying directly in it
      // relies on its parent being created below.
      const fs::path target = set.second / fs::relative(it->path(), set.first);
      if (fs::is_directory(it->path())) {
        fs::create_directories(target);
      } else {
        // Written through a stream: the FUSE volume takes no copy_file_range or sendfile.
        fs::create_directories(target.parent_path());
        writeFile(target, readFile(it->path()));
      }
    }
  for (const fs::path& root : {mnt / "pkg", mnt / "DDL"}) {
    const VerifyChartSetInfo info = HoneywellDDL().VerifyChartSet(root.string());
    EXPECT_EQ(0, info.failures) << root << ": " << info.messages;
    // A lower bound is enough to show that the copied lists were really read: the fixed part of
    // the package's count alone is 174.
    EXPECT_GT(info.filesChecked, 100) << root;
  }
  // Damage made through the mounted volume must be found there too, here as three failures for one
  // changed byte.
  FlipByte((mnt / "pkg" / "charts_data" / "charts.dbf").string(), 60);
  const VerifyChartSetInfo info = HoneywellDDL().VerifyChartSet((mnt / "pkg").string());
  EXPECT_EQ(3, info.failures) << info.messages;
}

}  // namespace
