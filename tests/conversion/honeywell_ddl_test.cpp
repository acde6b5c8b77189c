// The delta set of a Honeywell package: ChartsDir.bin and the airport files read back by
// their layout, and which pack members each airport id takes.
#include "HoneywellFiles.h"
#include "HoneywellFixture.h"

#include <boost/filesystem.hpp>

#include <zlib.h>

#include <algorithm>
#include <map>

namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Starts from zlib's initial value 0, so a result can be compared directly with a CRC-32 stored in
// a file. It gives the reference for the second column of the airport records, which differs from
// the Crc32Q sums checked elsewhere.
uint32_t Crc32(const std::string& b) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

// One 49-byte chart record. Here offset and stored locate the member's bytes inside airportFile,
// not inside the pack, and version tells apart members that share a name.
struct ChartRecord {
  std::string name, airportFile;
  uint32_t offset, stored;
  uint8_t version;
};
// The two counts come from the header and the vectors from the records, both in file order, so
// tests can check order as well as content.
struct ChartsDir {
  uint32_t charts = 0, airports = 0;
  std::vector<std::pair<std::string, uint32_t>> airportRecords;
  std::vector<ChartRecord> chartRecords;
};

// Reads a 34-byte header, then 13 bytes per airport, then 49 bytes per chart. The layout checks
// are EXPECTs, so a wrong file is reported but reading goes on with the counts it claims; look at
// the first failure before the later ones.
ChartsDir ReadChartsDir(const fs::path& file) {
  const std::string b = readFile(file);
  ChartsDir d;
  // The sum in the first four bytes covers everything after itself, header included.
  EXPECT_EQ(chartgen::Crc32Q(b.substr(4)), LeU32(b, 0));
  // The explicit length 4 is needed because the literal holds zero bytes; without it the string
  // would end after the first character.
  EXPECT_EQ(std::string("\x22\x00\x00\x01", 4), b.substr(4, 4));
  d.charts = LeU32(b, 8);
  d.airports = LeU32(b, 28);
  // The word at 12 is the position where the chart records begin: with 3 airports 34 + 39 = 73,
  // the same start the second loop uses.
  EXPECT_EQ(34 + 13 * d.airports, LeU32(b, 12));
  // Ties both counts to the file size, with nothing left over: 3 airports and 5 charts need 34 +
  // 39 + 245 = 318 bytes.
  EXPECT_EQ(34u + 13 * d.airports + 49 * d.charts, b.size());
  for (uint32_t i = 0; i < d.airports; ++i) {
    const size_t at = 34 + 13 * i;
    // An airport file name may fill its nine bytes without a terminating zero, and the CRC follows
    // at once, so strnlen stops the read at the field's end.
    d.airportRecords.push_back({std::string(b.c_str() + at, strnlen(b.c_str() + at, 9)), LeU32(b, at + 9)});
  }
  for (uint32_t i = 0; i < d.charts; ++i) {
    const size_t at = 34 + 13 * d.airports + 49 * i;
    // The member name is read up to its zero byte, whereas the airport file name at 40 is limited
    // to nine bytes like the one in the airport record.
    d.chartRecords.push_back({std::string(b.c_str() + at),
                              std::string(b.c_str() + at + 40, strnlen(b.c_str() + at + 40, 9)),
                              LeU32(b, at + 26), LeU32(b, at + 30), static_cast<uint8_t>(b[at + 39])});
  }
  return d;
}

// Runs the loader on the package that the fixture builds. In these tests data() names a file of
// the package and ddlData() its counterpart in the delta set, and many checks compare the two.
class HoneywellDelta : public HoneywellFixture {
 protected:
  fs::path ddlData(const std::string& name) const { return fs::path(ddl()) / "charts_data" / name; }
};

TEST_F(HoneywellDelta, EveryAirportGetsItsMembersCopiedAsStored) {
  ASSERT_EQ(0, package());
  std::vector<int> progress;
  // A lambda without captures converts to the plain callback pointer, so the vector has to travel
  // through the context argument. The comma expression stores the percentage and then returns 0.
  ASSERT_NO_THROW(DeltaLoading::dataLoad(
      pkg(), ddl(), [](void* c, int p) { return static_cast<std::vector<int>*>(c)->push_back(p), 0; },
      &progress));
  ASSERT_EQ(12u, progress.size());
  EXPECT_EQ(100, progress.back());
  // The delta set carries the members divided among airport files, not the pack itself.
  EXPECT_FALSE(fs::exists(ddlData("charts.bin")));

  const std::string pack = readFile(data("charts.bin"));
  const std::vector<chartgen::PackEntry> entries = chartgen::ParsePack(pack);
  const ChartsDir d = ReadChartsDir(ddlData("ChartsDir.bin"));
  EXPECT_EQ(db_.airports.size(), d.airports);
  EXPECT_EQ(entries.size(), d.charts);
  EXPECT_EQ(std::string(pack.c_str() + 16), std::string("2460000"));

  std::map<std::string, std::string> stored;  // member name and version -> stored bytes in the pack
  // The version is part of the key because one name may occur in two versions; with the name alone
  // the later entry would overwrite the earlier.
  for (const chartgen::PackEntry& e : entries)
    stored[e.name + "#" + std::to_string(e.version)] = pack.substr(e.offset, e.stored);
  // A file not met before starts at 0 through operator[], so its first member must lie at offset
  // 0. After the loop each value is the sum of that file's member sizes, which the airport check
  // below needs.
  std::map<std::string, uint32_t> nextOffset;
  for (const ChartRecord& r : d.chartRecords) {
    const std::string file = readFile(ddlData(r.airportFile));
    EXPECT_EQ(nextOffset[r.airportFile], r.offset) << r.name;  // members one after another
    // The bytes are compared still compressed, as copied from the pack. EXPECT_TRUE keeps binary
    // data out of the failure text.
    EXPECT_TRUE(stored[r.name + "#" + std::to_string(r.version)] == file.substr(r.offset, r.stored))
        << r.name;
    // This holds only for ids of at least four characters: for X12 it would compare "X12." with
    // "X120".
    EXPECT_EQ(r.airportFile.substr(0, 4), r.name.substr(0, 4));
    nextOffset[r.airportFile] += r.stored;
  }
  for (const auto& a : d.airportRecords) {
    const std::string file = readFile(ddlData(a.first));
    // After the last member come exactly four more bytes, the file's own checksum.
    EXPECT_EQ(nextOffset[a.first] + 4, file.size()) << a.first;
    // Two different sums guard an airport file: its trailer is a Crc32Q over the bytes before it,
    // while the directory holds the zlib CRC-32 of the whole file, trailer included.
    EXPECT_EQ(chartgen::Crc32Q(file.substr(0, file.size() - 4)), LeU32(file, file.size() - 4)) << a.first;
    EXPECT_EQ(Crc32(file), a.second) << a.first;
  }

  const std::string ext = readFile(ddlData("crcfiles_ext.txt")), pkgExt = readFile(data("crcfiles_ext.txt"));
  // Equal line counts, a first line naming ChartsDir.bin and an identical remainder together show
  // that only the first line of the package's list is replaced.
  EXPECT_EQ(std::count(pkgExt.begin(), pkgExt.end(), '\n'), std::count(ext.begin(), ext.end(), '\n'));
  EXPECT_EQ(0u, ext.find("ChartsDir.bin,0x"));
  EXPECT_EQ(pkgExt.substr(pkgExt.find('\n') + 1), ext.substr(ext.find('\n') + 1));
  EXPECT_EQ("chart disk 12-2023 - DDL", honeywell::partNumberHRDR(ddl() + "/charts_ddl._dr").value());
  EXPECT_EQ("KFcharts", honeywell::descriptionHRDR(ddlData("dataagm_ddl_KF._hr").string()).value());
  EXPECT_EQ("charts_ddl", honeywell::partNumberHRDR(ddlData("charts_ddl._hr").string()).value());
}

// Packages normally, then swaps the pack and the airport table before loading, so the loader meets
// ids and members that the generated database does not offer.
TEST_F(HoneywellDelta, MembersBelongToTheLongestIdAndOnlyFileNameIdsAreUsed) {
  ASSERT_EQ(0, package(params(), "DDL-7"));
  // Replace the package's pack and airport table with ids that share prefixes, stand out of
  // order, repeat, or cannot name a file.
  std::vector<chartgen::Member> members;
  // X12A01 begins with both X12 and X12A and must go to the longer id, while X12B01 has only X12
  // to go to. ZZZ01 and Q1 match no id in the table and must not appear in the directory.
  for (const char* n :
       {"X1201.TCL", "X12A01.TCL", "X12A02.TCL", "X12B01.TCL", "AB01.TCL", "ZZZ01.TCL", "Q1.TCL"}) {
    chartgen::Member m;
    m.name = n;
    m.data = std::string("chart ") + n;
    members.push_back(m);
  }
  writeFile(data("charts.bin"), chartgen::PackBytes(members));
  chartgen::Table apts;
  // Twelve characters leave room for the eleven of TOOLONGID10, so the loader sees the id uncut
  // and has to reject it itself.
  apts.fields = {{"F5_6", 'C', 12}};
  // The order matters: "ab" comes before "AB", and ids are matched without regard to case, so the
  // first spelling names the file and the second counts as a repeat.
  for (const char* id : {"X12A", "X12", "ab", "AB", "A.B", "", "TOOLONGID10", "QQ", "..", "Z/Z"})
    apts.rows.push_back({id});
  writeFile(data("airports.dbf"), chartgen::DbfBytes(apts));
  // QQ is a usable id without members, so no new file replaces this one; the loader has to remove
  // it, or the set would keep an airport file that its directory does not list.
  writeFile(ddlData("QQ.bin"), "left from an earlier build");

  ASSERT_NO_THROW(DeltaLoading::dataLoad(pkg(), ddl(), nullptr, nullptr));
  const ChartsDir d = ReadChartsDir(ddlData("ChartsDir.bin"));
  std::vector<std::string> got;
  for (const ChartRecord& r : d.chartRecords) got.push_back(r.airportFile + ":" + r.name);
  // Records follow the airport table, not the alphabet: X12A stands before X12 there, so its
  // members come first although X1201 sorts before X12A01.
  EXPECT_EQ((std::vector<std::string>{"X12A.bin:X12A01.TCL", "X12A.bin:X12A02.TCL", "X12.bin:X1201.TCL",
                                      "X12.bin:X12B01.TCL", "ab.bin:AB01.TCL"}),
            got);
  // X12A, X12 and ab are counted; QQ is left out because it received no member.
  EXPECT_EQ(3u, d.airports);
  EXPECT_FALSE(fs::exists(ddlData("QQ.bin")));
  EXPECT_FALSE(fs::exists(ddlData("AB.bin")));
  EXPECT_FALSE(fs::exists(ddlData(".bin")));
  for (const char* id : {"A.B", "TOOLONGID10", "..", "Z/Z"})
    EXPECT_TRUE(logged(std::string("Airport id not usable as a file name, skipped: [") + id + "]")) << id;
  EXPECT_TRUE(logged("Airport id repeated, skipped: [AB]"));
  // A part number that names DDL already is kept.
  EXPECT_EQ("chart disk DDL-7", honeywell::partNumberHRDR(ddl() + "/charts_ddl._dr").value());
}

// Every file the package and the delta set write is bounded before they run, from the same
// inputs, and by little more than it takes: a CRC list whose lines grow when the known tables'
// CRCs are rewritten, a cut to fewer coverages, upper-case names in the database.
TEST_F(HoneywellDelta, EveryFileWrittenIsBoundedBeforehand) {
  // The second case stresses the estimate: rewriting "0x1" with a full CRC can lengthen that line
  // by seven digits, one code instead of three shrinks the coverages, and the database's file
  // names are in upper case.
  const struct {
    const char* name;
    std::list<std::string> codes;
    bool upperCase;
    // Appended to the database's CRC list.
    const char* crcLines;
  } cases[] = {
      {"all coverages", {"001AB00001", "002AC00005", "003AD00006"}, false, ""},
      {"one coverage, short CRC lines",
       {"002AC00005"},
       true,
       "AIRPORTS.DBF,0x1\r\nnotams.dbt,0x2\r\nreadme.txt\r\nsomething else,0x123456789abcdef\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "db");
    fs::remove_all(pkg());
    fs::remove_all(ddl());
    // The fixture's record list outlives a round, as do the three folders, so each is emptied
    // before the next case.
    files_.clear();
    chartgen::DbParams p = params();
    p.upperCaseNames = c.upperCase;
    db_ = chartgen::GenerateChartDb(dir_ / "db", p);
    const fs::path crcList = dir_ / "db" / chartgen::FileName(p, "crcfiles.txt");
    // The extra lines must be in place before the set is staged and the bounds are computed, since
    // both start from the database.
    writeFile(crcList, readFile(crcList) + c.crcLines);
    chartgen::GenerateHoneywellOem(dir_ / "oem");
    chartgen::StageHoneywellSet(db_, dir_ / "oem", dir_ / "pkg");

    // The package's copies as the loader makes them, then what the packager adds.
    HoneywellFileBounds package;
    // Taken now, the sizes are those of the staged files alone; after PackageCharts the walk would
    // also find the files whose bounds are being tested.
    for (fs::recursive_directory_iterator it(pkg()), end; it != end; ++it)
      if (fs::is_regular_file(*it))
        package.emplace_back(fs::relative(it->path(), pkg()).string(), fs::file_size(*it));
    const HoneywellFileBounds packaged = HoneywellPack::PackageBounds(src(), c.codes);
    package.insert(package.end(), packaged.begin(), packaged.end());
    // The delta's bounds build on the package's bounds, not on a finished package, which does not
    // exist yet.
    const HoneywellFileBounds delta =
        HoneywellDDL().DeltaBounds(package, data("charts.bin"), data("airports.dbf"), 0);
    ASSERT_EQ(0, HoneywellPack().PackageCharts(src(), pkg(), "SERIAL-1", c.codes, "202312.1", files_, nullptr,
                                               nullptr));
    ASSERT_NO_THROW(DeltaLoading::dataLoad(pkg(), ddl(), nullptr, nullptr));

    for (const auto& set :
         {std::make_pair(fs::path(pkg()), package), std::make_pair(fs::path(ddl()), delta)}) {
      SCOPED_TRACE(set.first.string());
      std::map<std::string, uint64_t> bound;
      // The two sums catch the opposite mistake to the check per file: bounds that are far too
      // generous, or given for files that are never written, push the first sum more than 1024
      // bytes above the second.
      uint64_t bounds = 0, taken = 0;
      for (const auto& f : set.second) {
        // emplace refuses a name already present, so a file listed by both the staged and the
        // packaged part is reported here.
        EXPECT_TRUE(bound.emplace(f.first, f.second).second) << "bounded twice: " << f.first;
        bounds += f.second;
      }
      for (fs::recursive_directory_iterator it(set.first), end; it != end; ++it) {
        if (!fs::is_regular_file(*it)) continue;
        const std::string name = fs::relative(it->path(), set.first).string();
        const uint64_t size = fs::file_size(*it);
        taken += size;
        // Must stop before bound[name] is used, because operator[] would insert a bound of 0 for
        // an unknown name.
        ASSERT_EQ(1u, bound.count(name)) << "written without a bound: " << name;
        EXPECT_LE(size, bound[name]) << name;
      }
      // The CRC lists' hexadecimal digits are bounded at eight a line.
      EXPECT_LE(bounds, taken + 1024);
    }
  }
}

TEST_F(HoneywellDelta, FailuresAreThrownWithTheirTexts) {
  try {
    // With no package folder at all, the airport table is the file whose absence is reported.
    DeltaLoading::dataLoad((dir_ / "none").string(), ddl(), nullptr, nullptr);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Error opening airports file.", e.what());
  }
  ASSERT_EQ(0, package());
  // The airport table stays readable, so the load gets past the first error and fails with the
  // general text, which ends in the target folder.
  fs::remove(dir_ / "pkg" / "quorall._dr");
  try {
    DeltaLoading::dataLoad(pkg(), ddl(), nullptr, nullptr);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ("Error writing delta data to " + ddl(), e.what());
  }
}

}  // namespace
