// The Honeywell package: its tables, indexes, lists and header files from generated and
// hand-made chart databases, checked against the pack and tables as written.
#include "ChartTestBase.h"
#include "HoneywellFiles.h"
#include "HoneywellFixture.h"
#include "RegionFile.h"

#include <boost/filesystem.hpp>

#include <zlib.h>

#include <algorithm>

namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Eight upper-case digits with leading zeros, the form the number columns of filedata.dbf are
// compared in.
std::string Hex8(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08X", v);
  return b;
}

// The index's record numbers.
std::vector<uint32_t> IndexOf(const std::string& path) {
  // An index is a 32-bit count followed by that many 32-bit record numbers. The size check ties
  // the count to the file's length, while the loop reads whatever whole numbers are there.
  const std::string b = readFile(path);
  std::vector<uint32_t> out;
  EXPECT_EQ(4 + 4 * size_t(LeU32(b, 0)), b.size()) << path;
  for (size_t at = 4; at + 4 <= b.size(); at += 4) out.push_back(LeU32(b, at));
  return out;
}

class HoneywellPackTest : public HoneywellFixture {};

// Builds the set step by step instead of through package(), because it needs its own progress
// callback. Afterwards the files are checked against the pack's bytes and the source tables.
TEST_F(HoneywellPackTest, GeneratedDatabaseIsPackagedWithEveryFileRecorded) {
  std::vector<int> progress;
  db_ = chartgen::GenerateChartDb(dir_ / "db", params());
  chartgen::GenerateHoneywellOem(dir_ / "oem");
  chartgen::StageHoneywellSet(db_, dir_ / "oem", dir_ / "pkg");
  ASSERT_EQ(0, HoneywellPack().PackageCharts(
                   src(), pkg(), "SERIAL-1", codes_, "202312.1", files_,
                   [](void* ctx, int p) { return static_cast<std::vector<int>*>(ctx)->push_back(p), 0; },
                   &progress));
  EXPECT_EQ((std::vector<int>{5, 10, 25, 45, 55, 60, 75, 85, 100}), progress);
  std::vector<std::string> recorded;
  for (const metaData::FileData& f : files_) recorded.push_back(f.fullPath);
  // The order is part of the check: tables come first, then the indexes and the CRC list made from
  // them, then the header files, and last the directory file.
  std::vector<std::string> expected;
  for (const char* n :
       {"sbscrips.dbf", "coverags.dbf", "crcfiles.txt", "charts_ext.dbf", "filedata.dbf", "sbscrips.idx",
        "coverags.idx", "crcfiles_ext.txt", "dataagm._hr", "datacmc._hr", "datadmu._hr"})
    expected.push_back(data(n));
  expected.push_back(pkg() + "/quorall._dr");
  EXPECT_EQ(expected, recorded);

  // filedata.dbf: every current member, its inflated tail from the pack's own bytes.
  const std::string pack = readFile(data("charts.bin"));
  std::vector<chartgen::PackEntry> entries = chartgen::ParsePack(pack);
  std::vector<std::string> want;
  for (const chartgen::PackEntry& e : entries) {
    // Members with a flag set get no record, so they are left out of the expected rows as well.
    if (e.flags != 0) continue;
    std::string full(e.full, '\0');
    uLongf len = e.full;
    // Inflates the member into a buffer of the size its pack entry states; a buffer too small
    // would fail here with Z_BUF_ERROR.
    ASSERT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(&full[0]), &len,
                               reinterpret_cast<const Bytef*>(pack.data() + e.offset), e.stored));
    // The CRC column holds no checksum computed over the member: it is the last four inflated
    // bytes read as a little-endian number.
    want.push_back(e.name + "|" + Hex8(LeU32(full, full.size() - 4)) + "|" + Hex8(e.full) + "|" +
                   Hex8(e.stored));
  }
  EXPECT_EQ(want, TableRows(data("filedata.dbf"), {"FILENAME", "CRC", "SIZE", "COMPSIZE"}));
  DBFFile fd;
  ASSERT_EQ(1, fd.Open(data("filedata.dbf")));
  // The count in the table's header has to agree with the rows actually found by reading.
  EXPECT_EQ(want.size(), fd.GetRecordCount());

  // sbscrips.dbf: one record per code; the serial in every NUM.
  EXPECT_EQ((std::vector<std::string>{"SERIAL-1|001AB00001|012", "SERIAL-1|002AC00005|012",
                                      "SERIAL-1|003AD00006|012"}),
            TableRows(data("sbscrips.dbf"), {"NUM", "CODE", "PROD"}));
  // One index entry for each of the three subscription records.
  EXPECT_EQ(3u, IndexOf(data("sbscrips.idx")).size());
  EXPECT_EQ(TableRows(data("coverags.dbf"), {"KEY"}).size(), IndexOf(data("coverags.idx")).size());

  // crcfiles_ext.txt: the pack's sealed value first, 51 fonts after the four tables.
  const std::string ext = readFile(data("crcfiles_ext.txt"));
  char first[64];
  snprintf(first, sizeof first, "charts.bin,0x%x\r\n", LeU32(pack, 0));
  EXPECT_EQ(0u, ext.find(first));
  // One line for the pack, four for the tables and 51 for the fonts make 56.
  EXPECT_EQ(56, std::count(ext.begin(), ext.end(), '\n'));
  EXPECT_NE(std::string::npos, ext.find("\r\nfont84.jtf,0x"));

  // quorall._dr: the disk's part number from the version.
  EXPECT_EQ("chart disk 12-2023", honeywell::partNumberHRDR(pkg() + "/quorall._dr").value());
  EXPECT_EQ("ps5620-xxxxx", honeywell::partNumberHRDR(data("dataagm_KF._hr")).value());
  EXPECT_EQ("KFcharts", honeywell::descriptionHRDR(data("dataagm_KF._hr")).value());
}

// In 202312.1 the dot follows six digits, so 2023 and 12 change places. In 2023121. it comes one
// place later and in 20231201 it is absent, so both are kept as they are, although they are just
// as long.
TEST_F(HoneywellPackTest, DiskPartNumberTakesMonthAndYearOnlyFromItsOwnForm) {
  const struct {
    const char* version;
    const char* part;
  } cases[] = {{"202312.1", "chart disk 12-2023"},
               {"2312", "chart disk 2312"},
               {"2023121.", "chart disk 2023121."},
               {"20231201", "chart disk 20231201"},
               {"", "chart disk "}};
  for (const auto& c : cases) EXPECT_EQ(c.part, HoneywellPack::DiskPartNumber(c.version)) << c.version;
}

// A charts_data folder made by hand, for the table work alone.
class HoneywellPackTables : public ChartTestBase {
 protected:
  void pack(const std::vector<chartgen::Member>& members) { put("charts.bin", chartgen::PackBytes(members)); }
  // Flags and version default to 0, an ordinary current member; the tests set them only where a
  // record must be dropped or its version byte kept.
  static chartgen::Member member(const std::string& name, const std::string& data, uint8_t flags = 0,
                                 uint8_t version = 0) {
    chartgen::Member m;
    m.name = name;
    m.data = data;
    m.flags = flags;
    m.version = version;
    return m;
  }
  // Each row gets the same F5_6, so only FILENAM_BA decides which members a chart finds. An empty
  // deleted list marks no row as deleted.
  void charts(const std::vector<std::string>& bases, const std::vector<bool>& deleted = {}) {
    chartgen::Table t;
    t.fields = {{"F5_6", 'C', 4}, {"FILENAM_BA", 'C', 8}};
    for (const std::string& b : bases) t.rows.push_back({"ABC", b});
    t.deleted = deleted;
    put("charts.dbf", chartgen::DbfBytes(t));
  }
};

TEST_F(HoneywellPackTables, ChartsFindTheGroupOfTheirMembers) {
  // Gives the stored bytes directly and claims 50 inflated bytes, so the entry looks normal until
  // it is inflated.
  chartgen::Member corrupt = member("BAD.TCL", "");
  corrupt.stored = "not a zlib stream";
  corrupt.fullSize = 50;
  pack({member("ABC.dat", "dat-bytes"), member("ABC.tcl", "tcl-bytes-1234"), member("ABC.xyz", "xyz"),
        member("ABD.tcl", "x", 0x01), member("ABC.zzz", "far"), member("ONE.TCL", "only-member"),
        member("TWO.TCL", "ab"), member("NEW.TCL", "effective", 0, 0x01), corrupt});
  // ABC has several members, NONE has none and yields blank fields, and DEL is marked deleted and
  // yields no record, so six rows become five.
  charts({"ABC", "ONE", "NONE", "NEW", "TWO", "DEL"}, {false, false, false, false, false, true});
  ASSERT_EQ(0, HoneywellPack().CreateFileData(dir_.str()));
  // Sorted table: ABC.dat ABC.tcl ABC.xyz ABC.zzz ABD.tcl BAD.TCL NEW.TCL ONE.TCL TWO.TCL.
  EXPECT_EQ((std::vector<std::string>{"00000001|3", "00000008|1", "|", "00000007|1", "00000009|1"}),
            TableRows(dir_ / "charts_ext.dbf", {"FILEDATAIDX", "FILEDATACNT"}));
  DBFFile ext;
  ASSERT_EQ(1, ext.Open(path("charts_ext.dbf")));
  EXPECT_EQ(5u, ext.GetRecordCount());  // the records written, not the deleted one of charts.dbf

  // The dropped ABD.tcl has no record; a member of under 4 bytes or one that does not inflate
  // gets zeros; the effective-new version byte is kept.
  auto tail = [](const std::string& s) { return Hex8(LeU32(s, s.size() - 4)); };
  EXPECT_EQ((std::vector<std::string>{"ABC.dat|" + tail("dat-bytes"), "ABC.tcl|" + tail("tcl-bytes-1234"),
                                      "ABC.xyz|00000000", "ABC.zzz|00000000", "BAD.TCL|00000000",
                                      "NEW.TCL|" + tail("effective"), "ONE.TCL|" + tail("only-member"),
                                      "TWO.TCL|00000000"}),
            TableRows(dir_ / "filedata.dbf", {"FILENAME", "CRC"}));
  std::vector<std::string> flags;
  DBFFile fd;
  ASSERT_EQ(1, fd.Open(path("filedata.dbf")));
  EXPECT_EQ(8u, fd.GetRecordCount());
  std::string raw;
  // Query stands on the first record and NextRecord moves on; any result other than 1 ends the
  // loop. The raw value is needed because the flag is a control byte, not text.
  for (int rc = fd.Query(); rc == 1; rc = fd.NextRecord()) {
    fd.GetFieldValueRaw("UCFLAGS2", raw);
    flags.push_back(raw);
  }
  // NEW.TCL is the sixth record once ABD.tcl is dropped, hence position 5.
  EXPECT_EQ(std::string(1, '\x01'), flags[5]);
  EXPECT_EQ(std::string(1, '\0'), flags[0]);

  // Five bytes cannot hold a pack's header, and the failure is reported as 1 instead of as an
  // empty table.
  put("charts.bin", "short");
  EXPECT_EQ(1, HoneywellPack().CreateFileData(dir_.str()));
}

TEST_F(HoneywellPackTables, IndexesSortAsTextAndCountWhatWasRead) {
  chartgen::Table cov;
  cov.fields = {{"KEY", 'C', 32}, {"F5_6", 'C', 4}};
  // As text, "10" comes before "100" and both before "9". The two rows with "9" are ordered by
  // F5_6, so record 3 with AAAA precedes record 1 with BBBB, which gives 2, 4, 3, 1.
  cov.rows = {{"9", "BBBB"}, {"10", "CCCC"}, {"9", "AAAA"}, {"100", "AAAA"}};
  put("coverags.dbf", chartgen::DbfBytes(cov));
  ASSERT_EQ(0, HoneywellPack().CreateCoveragsIdx(dir_.str()));
  EXPECT_EQ((std::vector<uint32_t>{2, 4, 3, 1}), IndexOf(path("coverags.idx")));

  // A header that counts fewer records than the table holds sizes nothing.
  std::string low = chartgen::DbfBytes(cov);
  // Byte 4 is the low byte of a dBASE header's record count, so the table now claims one record
  // while still holding four.
  low[4] = 1;
  put("coverags.dbf", low);
  ASSERT_EQ(0, HoneywellPack().CreateCoveragsIdx(dir_.str()));
  EXPECT_EQ(TableRows(dir_ / "coverags.dbf", {"KEY"}).size(), IndexOf(path("coverags.idx")).size());

  // The middle code cannot be turned into a key, yet it still gets a record and an index entry.
  const std::list<std::string> codes = {"001AB00001", "x", "001AB00100"};
  ASSERT_EQ(0, HoneywellPack().CreateSbscripsDBF(path("sbscrips.dbf"), "S1", codes, "012"));
  ASSERT_EQ(0, HoneywellPack().CreateSbscripsIdx(dir_.str()));
  // Keys as signed decimal text: "0" (no key) first, then by text.
  std::vector<std::string> keys;
  for (const std::string& c : codes) {
    uint32_t k = 0;
    if (CodesNKeys::Code2Key(c, k) != 1) k = 0;
    // The cast to a signed number changes the text and so the order: a key of 0xFFFFFFFF becomes
    // "-1" and sorts before any digit.
    keys.push_back(std::to_string(static_cast<int32_t>(k)));
  }
  std::vector<uint32_t> order = {1, 2, 3};
  // Record numbers start at 1 and the keys at 0, hence the subtraction.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a - 1] < keys[b - 1]; });
  EXPECT_EQ(order, IndexOf(path("sbscrips.idx")));

  // Without codes the table is still written, and its index is nothing but the count 0 in four
  // bytes.
  ASSERT_EQ(0, HoneywellPack().CreateSbscripsDBF(path("sbscrips.dbf"), "S1", {}, "012"));
  ASSERT_EQ(0, HoneywellPack().CreateSbscripsIdx(dir_.str()));
  EXPECT_EQ(std::string(4, '\0'), readFile(dir_ / "sbscrips.idx"));
  EXPECT_EQ(1, HoneywellPack().CreateCoveragsIdx((dir_ / "none").string()));
}

TEST_F(HoneywellPackTest, FailingStepsEndThePackageWithTheirRecordsSoFar) {
  // The table step accepts an empty code list, but the package as a whole does not: it ends after
  // recording sbscrips.dbf and before its index is made.
  codes_.clear();
  EXPECT_EQ(-1, package());
  ASSERT_EQ(1u, files_.size());
  EXPECT_EQ(data("sbscrips.dbf"), files_[0].fullPath);
  EXPECT_FALSE(fs::exists(data("sbscrips.idx")));

  // A header file that cannot be written: eight records, no directory file.
  fs::remove_all(dir_ / "pkg");
  // PackageCharts appends to the list, so the record of the first run has to go before the eight
  // are counted.
  files_.clear();
  codes_ = {"001AB00001"};
  db_ = chartgen::GenerateChartDb(dir_ / "db", params());
  chartgen::GenerateHoneywellOem(dir_ / "oem");
  chartgen::StageHoneywellSet(db_, dir_ / "oem", dir_ / "pkg");
  // A folder in the place of the header file makes opening it for writing fail whatever rights the
  // test runs with.
  fs::create_directories(data("datacmc._hr"));
  EXPECT_EQ(-1, HoneywellPack().PackageCharts(src(), pkg(), "S", codes_, "1", files_, nullptr, nullptr));
  // The eight are the tables, indexes and CRC lists. dataagm._hr is not among them although it
  // comes before datacmc._hr, so header files are recorded only after the whole step has
  // succeeded.
  EXPECT_EQ(8u, files_.size());
  EXPECT_FALSE(fs::exists(pkg() + "/quorall._dr"));
}

}  // namespace
