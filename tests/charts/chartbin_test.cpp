/*
 * Checks the basic operations on a chart pack: reading its header and table, finding and
 * extracting members, copying them into a new pack, sealing and the begin dates. A pack is a
 * 27-byte header, the member data and then the table, whose place and length the header gives.
 * Most tests read packs from string streams, which makes it easy to overwrite single fields and
 * see that damaged ones are refused; sealing and dates work on files. The member set of the
 * fixture is shared, so the expected counts and offsets below depend on its four entries.
 */
#include "ChartBinUtil.h"
#include "ChartTestBase.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <sstream>

namespace {

using chartgen::Member;
typedef ChartBinUtil::SFileTableEntry Entry;

class ChartBinTest : public ChartTestBase {
 protected:
  static Member M(const std::string& name, uint8_t version, const std::string& data, uint8_t flags = 0) {
    Member m;
    m.name = name;
    m.version = version;
    m.data = data;
    m.flags = flags;
    return m;
  }
  // KAAA00 has two versions for the choice by mode, kbbb01 has only version 2 and a lower-case
  // name, and KCCC02 is long enough to differ clearly in stored and full size.
  std::vector<Member> members_ = {
      M("KAAA00.TCL", 0, "current of aaa"), M("KAAA00.TCL", 1, "effective new aaa"),
      M("kbbb01.tcl", 2, "only delete bbb"), M("KCCC02.TCL", 0, std::string(5000, 'c'))};
};

TEST_F(ChartBinTest, ReadsHeaderTableAndFindsVersionsByMode) {
  std::istringstream in(chartgen::PackBytes(members_));
  ChartBinUtil::SPackFileHdr hdr{};
  ChartBinUtil::Table table;
  // The 5 asks for spare room in the table: four entries plus five give the capacity of at least 9
  // checked below.
  ASSERT_TRUE(ChartBinUtil::ReadHeaderAndFileTable(in, 5, hdr, table));
  EXPECT_EQ(4u, hdr.count);
  EXPECT_EQ(4u, table.size());
  EXPECT_GE(table.capacity(), 9u);
  EXPECT_STREQ("2460000", hdr.beginDate);

  struct Case {
    const char* name;
    char mode;
    int version;  // -1: none
  };
  // Modes A and R find version 1 of KAAA00, D and blank version 0. KBBB01 has only version 2,
  // which D finds and the other modes do not. Case is ignored in both directions, and an empty
  // name finds nothing.
  const Case cases[] = {
      {"KAAA00.TCL", 'A', 1}, {"KAAA00.TCL", 'R', 1}, {"KAAA00.TCL", 'D', 0},  {"KAAA00.TCL", ' ', 0},
      {"kaaa00.tcl", ' ', 0}, {"KBBB01.TCL", 'D', 2}, {"KBBB01.TCL", 'A', -1}, {"KBBB01.TCL", ' ', -1},
      {"KZZZ.TCL", ' ', -1},  {"", ' ', -1}};
  for (const Case& c : cases) {
    const Entry* e = ChartBinUtil::GetFileInfo(table, c.name, c.mode);
    if (c.version < 0) {
      EXPECT_EQ(nullptr, e) << c.name << c.mode;
    } else {
      ASSERT_NE(nullptr, e) << c.name << c.mode;
      EXPECT_EQ(c.version, e->version) << c.name << c.mode;
    }
  }

  const Entry* big = ChartBinUtil::GetFileInfo(table, "KCCC02.TCL", ' ');
  ASSERT_NE(nullptr, big);
  std::vector<unsigned char> out(big->fullSize);
  EXPECT_EQ(0, ChartBinUtil::ExtractChart(in, big, out.data(), big->fullSize));
  EXPECT_EQ(std::string(5000, 'c'), std::string(out.begin(), out.end()));
  // The buffer size must equal the size in the entry exactly: 4999 for a member of 5000 bytes is
  // refused, and so is one byte too many for the stored form below.
  EXPECT_EQ(7, ChartBinUtil::ExtractChart(in, big, out.data(), big->fullSize - 1));
  EXPECT_TRUE(logged("error - bad arguments were passed to function."));
  std::vector<unsigned char> stored(big->storedSize);
  EXPECT_EQ(0, ChartBinUtil::LoadCompressedChart(in, big, stored.data(), big->storedSize));
  EXPECT_EQ(7, ChartBinUtil::LoadCompressedChart(in, big, stored.data(), big->storedSize + 1));
}

TEST_F(ChartBinTest, MalformedPacksAreRefusedBeforeAnythingIsAllocated) {
  const std::string good = chartgen::PackBytes(members_);
  // The table is the last part of the pack, so its four entries are counted back from the end.
  const size_t tableAt = good.size() - 4 * chartgen::kEntrySize;
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // Overwrites as many bytes as it is given, so the length of the pack and the place of everything
  // else stay the same.
  auto patch = [&](size_t at, const std::string& b) { return std::string(good).replace(at, b.size(), b); };
  std::string longName = good;
  // The name field is 26 bytes wide. Filling it completely leaves no room for the closing zero, so
  // the name would run on into the offset behind it.
  longName.replace(tableAt, 26, std::string(26, 'N'));
  // A pack of 27 bytes is just a header and is refused. The table at 80 bytes before the end has
  // too little room for four entries, and a count of 0x10000000 must fail on the file size before
  // memory is reserved for it.
  const Case cases[] = {
      {"header only", good.substr(0, 27), "Bad charts.bin file."},
      {"truncated header", good.substr(0, 12), "Bad charts.bin file."},
      {"table past the end", patch(12, chartgen::Le32(static_cast<uint32_t>(good.size() - 80))),
       "error in charts.bin index table read call."},
      {"huge count", patch(8, chartgen::Le32(0x10000000)), "error in charts.bin index table read call."},
      {"table offset past the end", patch(12, chartgen::Le32(0xFFFFFFF0)),
       "error in charts.bin index table read call."},
      {"name without zero", longName, "error - bad entry in charts.bin index table."},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.bytes);
    ChartBinUtil::SPackFileHdr hdr{};
    ChartBinUtil::Table table;
    EXPECT_FALSE(ChartBinUtil::ReadHeaderAndFileTable(in, 0, hdr, table)) << c.what;
    EXPECT_TRUE(logged(c.message)) << c.what;
    // Packs this short give no usable table position. For the others ReadFileTable gets the values
    // from the header directly and must refuse them by itself, on a fresh stream that the first
    // attempt has not moved.
    if (c.bytes.size() <= 27) continue;
    std::istringstream again(c.bytes);
    EXPECT_FALSE(ChartBinUtil::ReadFileTable(again, hdr.tableOffset, hdr.count, table)) << c.what;
  }

  // One byte beyond the header is enough for a pack to be accepted, and a count of zero then gives
  // an empty table without an error.
  std::string empty = chartgen::PackBytes({});
  empty += '\0';  // 28 bytes, count 0
  std::istringstream in(empty);
  ChartBinUtil::SPackFileHdr hdr{};
  ChartBinUtil::Table table;
  EXPECT_TRUE(ChartBinUtil::ReadHeaderAndFileTable(in, 0, hdr, table));
  EXPECT_TRUE(table.empty());
}

TEST_F(ChartBinTest, MembersOutsideThePackAreNeverRead) {
  const std::string good = chartgen::PackBytes(members_);
  const size_t tableAt = good.size() - 4 * chartgen::kEntrySize;
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  // In the last case 0xFFFFFFF0 plus a stored size of 0x20 is 0x10 in 32 bits, which would look
  // like a place inside the pack. The end of a member therefore has to be worked out in wider
  // numbers.
  const Case cases[] = {{"offset past the end", 26, 0xFFFFFF00u},
                        {"stored size past the end", 30, 0x7FFFFFFFu},
                        {"offset plus size wraps 32 bits", 26, 0xFFFFFFF0u}};
  for (const Case& c : cases) {
    std::string bytes = good;
    bytes.replace(tableAt + c.at, 4, chartgen::Le32(c.value));
    if (c.at == 26) bytes.replace(tableAt + 30, 4, chartgen::Le32(0x20));
    std::istringstream in(bytes);
    ChartBinUtil::SPackFileHdr hdr{};
    ChartBinUtil::Table table;
    // The table itself still reads well, because member positions are checked only when a member
    // is used.
    ASSERT_TRUE(ChartBinUtil::ReadHeaderAndFileTable(in, 0, hdr, table)) << c.what;
    const Entry& e = table[0];
    std::vector<unsigned char> out(e.fullSize);
    EXPECT_EQ(-1, ChartBinUtil::ExtractChart(in, &e, out.data(), e.fullSize)) << c.what;
    std::ostringstream data, tab;
    ChartBinUtil::SPackFileHdr building{};
    // 27 is the size of the header, the place where the data of a new pack begins.
    building.tableOffset = 27;
    EXPECT_EQ(1, ChartBinUtil::CopyFileInfo(in, data, tab, building, e)) << c.what;
  }
}

TEST_F(ChartBinTest, CopyFileInfoBuildsAPackMemberByMember) {
  std::istringstream in(chartgen::PackBytes(members_));
  ChartBinUtil::SPackFileHdr src{};
  ChartBinUtil::Table table;
  ASSERT_TRUE(ChartBinUtil::ReadHeaderAndFileTable(in, 0, src, table));
  // Each copy raises the count and moves the table offset past the data written so far, so both
  // start as for an empty pack. The begin date is taken over from the source.
  ChartBinUtil::SPackFileHdr hdr = src;
  hdr.count = 0;
  hdr.tableOffset = 27;
  std::ostringstream data, tab;
  // Leaves out the first entry, so the copied members move forward and need new offsets;
  // extracting them from the new pack shows that these are right.
  for (size_t i = 1; i < table.size(); ++i)
    ASSERT_EQ(0, ChartBinUtil::CopyFileInfo(in, data, tab, hdr, table[i]));
  // The header is added last, since its count and table offset are final only after all the
  // copies.
  std::string pack(reinterpret_cast<const char*>(&hdr), sizeof hdr);
  pack += data.str() + tab.str();
  const std::vector<chartgen::PackEntry> entries = chartgen::ParsePack(pack);
  ASSERT_EQ(3u, entries.size());
  std::istringstream built(pack);
  ChartBinUtil::SPackFileHdr h{};
  ChartBinUtil::Table t;
  ASSERT_TRUE(ChartBinUtil::ReadHeaderAndFileTable(built, 0, h, t));
  for (const Entry& e : t) {
    std::vector<unsigned char> out(e.fullSize);
    EXPECT_EQ(0, ChartBinUtil::ExtractChart(built, &e, out.data(), e.fullSize)) << e.name;
  }
}

TEST_F(ChartBinTest, SealStoresTheCrcOfEverythingAfterItsField) {
  chartgen::PackOptions o;
  // Starts without a checksum, so that the seal found afterwards must come from the call below.
  // That call names the file in upper case and has to find it all the same.
  o.seal = false;
  const std::string pack = put("charts.bin", chartgen::PackBytes(members_, o));
  EXPECT_EQ(0, ChartBinUtil::UpdateChartsBinCRC(path("CHARTS.BIN"), nullptr, nullptr, nullptr));
  const std::string sealed = testsupport::readFile(pack);
  EXPECT_EQ(chartgen::Le32(chartgen::Crc32Q(sealed.substr(4))), sealed.substr(0, 4));
  o.seal = true;
  // Sealing changes nothing but the checksum field: the file equals the one the generator would
  // have sealed.
  EXPECT_EQ(chartgen::PackBytes(members_, o), sealed);

  // A missing file gives code 4, the same as a cancelled run, and is not created by the attempt.
  EXPECT_EQ(4, ChartBinUtil::UpdateChartsBinCRC(path("none.bin"), nullptr, nullptr, nullptr));
  EXPECT_FALSE(boost::filesystem::exists(path("none.bin")));
  auto cancel = +[](void*, uint64_t, uint64_t) { return 1; };
  EXPECT_EQ(4, ChartBinUtil::UpdateChartsBinCRC(pack, cancel, nullptr, nullptr));
}

TEST_F(ChartBinTest, BeginDatesFromChartsIniAndPack) {
  struct Case {
    const char* ini;
    const char* want;
  };
  // Blanks and further equal signs before the value are skipped, while blanks after it stay, so
  // "==  77  " gives "77  ". The key matches in either case, and a missing key or value gives an
  // empty string.
  const Case cases[] = {{"[x]\r\nDatabase_Begin_Date = 2460123.5\r\nNext=1\r\n", "2460123.5"},
                        {"database_begin_date==  77  \nx", "77  "},
                        {"Database_Begin_Date =  ", ""},
                        {"nothing here", ""}};
  for (const Case& c : cases) {
    put("CHARTS.INI", c.ini);
    EXPECT_EQ(c.want, ChartBinUtil::GetChartsIniBeginDate(dir_.str())) << c.ini;
  }
  boost::filesystem::remove(path("CHARTS.INI"));
  EXPECT_EQ("", ChartBinUtil::GetChartsIniBeginDate(dir_.str()));

  const std::string pack = put("charts.bin", chartgen::PackBytes(members_));
  EXPECT_EQ("2460000", ChartBinUtil::GetChartsBinBeginDate(pack));
  // The date field holds ten characters and a closing zero, so the twelve given are cut to
  // "1234567890". Byte 26, the last of the header, has to stay zero.
  EXPECT_TRUE(ChartBinUtil::SetChartsBinBeginDate(pack, "123456789012"));
  EXPECT_EQ("1234567890", ChartBinUtil::GetChartsBinBeginDate(pack));
  EXPECT_EQ('\0', testsupport::readFile(pack)[26]);
  EXPECT_FALSE(ChartBinUtil::SetChartsBinBeginDate(path("none.bin"), "1"));
  EXPECT_EQ("", ChartBinUtil::GetChartsBinBeginDate(path("none.bin")));
}

}  // namespace
