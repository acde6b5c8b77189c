/*
 * Tests of cutting a chart database down to chosen coverages. ChartCovTest generates a source
 * database, writes a reduced coverags.dbf into dst and lets the cut derive the other tables, packs
 * and CRC list from it; expected results are worked out from the generator's own lists or from the
 * source tables. ChartsBinTest and NotamsTest run single steps on small handmade tables, where
 * pack order, versions and memo blocks can be stated exactly. Packs are read back with the
 * chartgen parser, so a mistake shared by the writer and reader under test would not hide itself.
 */
#include "ChartCovUtil.h"
#include "ChartFolder.h"
#include "ChartTestBase.h"
#include "DBFFile.h"
#include "RegionFile.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace {

namespace fs = boost::filesystem;
using chartgen::CoverageKey;

std::string CodeOf(uint32_t key) {
  std::string code;
  CodesNKeys::Key2Code(key, code);
  return code;
}
// Cuts are asked for by code while the tables hold numeric keys, so the same CoverageKey values
// are turned into codes here.
const std::string kIfr = CodeOf(CoverageKey(1, 'A', 'B', 1));
const std::string kDiagrams = CodeOf(CoverageKey(2, 'A', 'C', 5));
const std::string kVfr = CodeOf(CoverageKey(3, 'A', 'D', 6));

// Every record of a table as "field=value|..." of the named fields.
std::vector<std::string> Rows(const fs::path& table, const std::vector<std::string>& fields) {
  return TableRows(table, fields);
}

// A set loses order and repeats: comparisons through it show which airports a table has, not how
// many rows.
std::set<std::string> Column(const fs::path& table, const std::string& field) {
  const std::vector<std::string> rows = Rows(table, {field});
  return std::set<std::string>(rows.begin(), rows.end());
}

// Each member as "name/version" with a CRC of its stored bytes, parsed without the code under test.
std::map<std::string, uint32_t> Members(const fs::path& pack) {
  const std::string bytes = chartgen::ReadBytes(pack);
  std::map<std::string, uint32_t> out;
  // The version is part of the key because a pack can hold a current and a new member under one
  // name, and one would overwrite the other.
  for (const chartgen::PackEntry& e : chartgen::ParsePack(bytes))
    out[e.name + "/" + std::to_string(e.version)] = chartgen::Crc32Q(bytes.substr(e.offset, e.stored));
  return out;
}

// The first four bytes are the little-endian CRC of everything from byte 4 on. The size test comes
// first because substr(4) throws on a shorter string.
bool Sealed(const fs::path& pack) {
  const std::string b = chartgen::ReadBytes(pack);
  return b.size() >= 4 && b.substr(0, 4) == chartgen::Le32(chartgen::Crc32Q(b.substr(4)));
}

class ChartCovTest : public ChartTestBase {
 protected:
  // Empties both folders first, so a test may call it again in a loop; files meant to be lying in
  // dst must be written after it.
  void generate(bool upperCase = false) {
    chartgen::DbParams p;
    p.airports = 30;
    p.chartsPerAirport = 3;
    p.memberBytes = 200;
    p.cutTables = true;
    p.upperCaseNames = upperCase;
    fs::remove_all(src());
    fs::remove_all(dst());
    db_ = chartgen::GenerateChartDb(src(), p);
    fs::create_directories(dst());
  }
  fs::path src() const { return dir_ / "src"; }
  fs::path dst() const { return dir_ / "dst"; }
  // Two steps in fixed order: the first writes dst's coverags.dbf, the second takes its airports
  // from there. The source table is looked up through ChartFolder because the generated names may
  // be in upper case.
  int cut(const std::list<std::string>& codes, bool packs = true) {
    ChartCovUtil util(nullptr);
    const int rc =
        util.SubsetCoveragsDBF(ChartFolder::Resolve(src(), "coverags.dbf"), dst() / "coverags.dbf", codes);
    if (rc != 0) return rc;
    return util.CreateSubsetFromCoveragesDBF(src(), dst(), packs, true);
  }
  // Airports of the generated set by their coverages.
  std::set<std::string> airports(bool (*pick)(size_t)) const {
    std::set<std::string> out;
    for (size_t a = 0; a < db_.airports.size(); ++a)
      if (pick(a)) out.insert(db_.airports[a]);
    return out;
  }
  // An unknown identifier gives the size of the list, 30 here, rather than an error.
  size_t indexOf(const std::string& id) const {
    return static_cast<size_t>(std::find(db_.airports.begin(), db_.airports.end(), id) -
                               db_.airports.begin());
  }
  // These repeat the generator's spread of coverages over airport indexes. They overlap: index 9
  // is both Diagram and Vfr (9 % 5 = 4, 9 % 3 = 0), index 0 both Ifr and Vfr.
  static bool Ifr(size_t a) { return a % 5 != 4; }
  static bool Diagram(size_t a) { return a % 5 == 4; }
  static bool Vfr(size_t a) { return a % 3 == 0; }
  chartgen::ChartDb db_;
};

TEST_F(ChartCovTest, IfrAndVfrCutKeepsTheRecordsOfItsAirports) {
  generate();
  ASSERT_EQ(0, cut({kIfr, kVfr}));
  const std::set<std::string> ifr = airports(Ifr), vfr = airports(Vfr);
  EXPECT_EQ(ifr, Column(dst() / "airports.dbf", "F5_6"));
  EXPECT_EQ(ifr, Column(dst() / "charts.dbf", "F5_6"));
  EXPECT_EQ(vfr, Column(dst() / "vfrapts.dbf", "F5_6"));
  EXPECT_EQ(vfr, Column(dst() / "vfrchrts.dbf", "F5_6"));
  // Link rows of the kept airports that have any (every third has none).
  std::set<std::string> linked;
  for (const std::string& id : ifr)
    if (indexOf(id) % 3 != 1) linked.insert(id);
  for (const std::string& id : vfr)
    if (indexOf(id) % 3 != 1) linked.insert(id);
  EXPECT_EQ(linked, Column(dst() / "chrtlink.dbf", "F5_6"));

  // Every airport's links name the first row of its charts and link rows.
  const std::vector<std::string> charts = Rows(dst() / "charts.dbf", {"F5_6"});
  const std::vector<std::string> links = Rows(dst() / "chrtlink.dbf", {"F5_6"});
  // Row numbers count from 1. No match gives an empty string, which is also what CLNK_IDX must
  // read as for an airport without link rows.
  const auto first = [](const std::vector<std::string>& rows, const std::string& id) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i] == id) return std::to_string(i + 1);
    return std::string();
  };
  for (const std::string& row : Rows(dst() / "airports.dbf", {"F5_6", "CHRT_IDX", "CLNK_IDX"})) {
    const std::string id = row.substr(0, 4);
    EXPECT_EQ(id + "|" + first(charts, id) + "|" + first(links, id), row);
  }
  const std::vector<std::string> vfrCharts = Rows(dst() / "vfrchrts.dbf", {"F5_6"});
  for (const std::string& row : Rows(dst() / "vfrapts.dbf", {"F5_6", "CHRT_IDX"}))
    EXPECT_EQ(row.substr(0, 4) + "|" + first(vfrCharts, row.substr(0, 4)), row);

  // NOTAMs of kept airports, found by F5_6 or, without one, by the second id; texts follow.
  std::vector<std::string> wantNotams;
  for (const std::string& row : Rows(src() / "notams.dbf", {"F5_6", "J5_3", "TEXT"})) {
    // Skips the bar and the first letter of J5_3 and puts an A in front: "|KAAB|..." gives "AAAB".
    // This works whether or not F5_6 is filled in.
    const std::string apt = "A" + row.substr(row.find('|') + 2, 3);
    if (ifr.count(apt)) wantNotams.push_back(row);
  }
  ASSERT_FALSE(wantNotams.empty());
  EXPECT_EQ(wantNotams, Rows(dst() / "notams.dbf", {"F5_6", "J5_3", "TEXT"}));
  // Every airport of the VFR coverage is in this cut, so no VFR NOTAM may be lost or moved.
  EXPECT_EQ(Rows(src() / "vfrntms.dbf", {"F5_6", "TEXT"}), Rows(dst() / "vfrntms.dbf", {"F5_6", "TEXT"}));

  // The packs hold exactly the charts of the cut tables, with the source's stored bytes: for
  // an added chart ("A") its effective-new version where it has one.
  const std::map<std::string, uint32_t> srcMembers = Members(src() / "charts.bin");
  std::map<std::string, uint32_t> want;
  for (const chartgen::ChartInfo& c : db_.charts) {
    if (!ifr.count(c.airport)) continue;
    // One version per name is wanted: with both X/0 and X/1 in the source only X/1 is expected,
    // with X/0 alone that one. Comparing CRCs as well as names shows that the stored bytes came
    // over unchanged.
    const bool hasNew = srcMembers.count(c.name + "/1") != 0;
    if (c.version == (hasNew ? 1 : 0))
      want[c.name + "/" + std::to_string(c.version)] =
          srcMembers.at(c.name + "/" + std::to_string(c.version));
  }
  EXPECT_EQ(want, Members(dst() / "charts.bin"));
  EXPECT_TRUE(Sealed(dst() / "charts.bin"));
  EXPECT_EQ(db_.vfrCharts.size(), Members(dst() / "vfrcharts.bin").size());
  EXPECT_TRUE(Sealed(dst() / "vfrcharts.bin"));

  // Supporting files are copied; the CRC list names the new tables.
  EXPECT_EQ(chartgen::ReadBytes(src() / "regions.dat"), chartgen::ReadBytes(dst() / "regions.dat"));
  // Eight hex digits and the terminating zero; %08x keeps leading zeros, so a CRC of 0xabc is
  // looked for as 00000abc.
  char hex[9];
  snprintf(hex, sizeof hex, "%08x", chartgen::Crc32Q(chartgen::ReadBytes(dst() / "charts.dbf")));
  EXPECT_NE(std::string::npos,
            chartgen::ReadBytes(dst() / "crcfiles.txt").find(std::string("charts.dbf,0x") + hex));
}

TEST_F(ChartCovTest, OneKindCutsRemoveTheOtherKindsTables) {
  struct Case {
    std::string code;
    std::vector<const char*> present, absent;
  };
  const Case cases[] = {
      {kIfr,
       {"charts.dbf", "airports.dbf", "notams.dbf", "notams.dbt", "charts.bin", "chrtlink.dbf"},
       {"vfrchrts.dbf", "vfrapts.dbf", "vfrntms.dbf", "vfrntms.dbt"}},
      {kVfr,
       {"vfrchrts.dbf", "vfrapts.dbf", "vfrntms.dbf", "vfrntms.dbt", "vfrcharts.bin", "chrtlink.dbf"},
       {"charts.dbf", "airports.dbf", "notams.dbf", "notams.dbt"}},
  };
  for (const Case& c : cases) {
    // Upper-case source names make the cut find its inputs regardless of case, and the checks
    // below use ChartFolder::Find for the same reason.
    generate(true);
    // Tables of an earlier cut, in the other case, go too.
    for (const char* name : c.absent)
      chartgen::WriteBytes(dst() / chartgen::FileName(db_.params, name), "old");
    ASSERT_EQ(0, cut({c.code})) << c.code;
    fs::path found;
    for (const char* name : c.present)
      EXPECT_TRUE(ChartFolder::Find(dst(), name, found)) << c.code << " " << name;
    for (const char* name : c.absent)
      EXPECT_FALSE(ChartFolder::Find(dst(), name, found)) << c.code << " " << name;
  }
}

TEST_F(ChartCovTest, DiagramOnlyAirportsKeepTheirPrimaryDiagrams) {
  generate();
  ASSERT_EQ(0, cut({kDiagrams, kVfr}));
  // Airports in the diagram coverage keep only their "10-9" charts; the VFR ones all theirs.
  std::vector<std::string> want;
  for (const std::string& row : Rows(src() / "charts.dbf", {"F5_6", "INDEX_NO"}))
    if (Diagram(indexOf(row.substr(0, 4))) && row.substr(5) == "10-9") want.push_back(row);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(want, Rows(dst() / "charts.dbf", {"F5_6", "INDEX_NO"}));
  EXPECT_EQ(airports(Vfr), Column(dst() / "vfrchrts.dbf", "F5_6"));
}

TEST_F(ChartCovTest, AirportMapFollowsTheRowOrder) {
  // Diagram-only first then full IFR keeps 5; the other way round stays 1.
  chartgen::WriteBytes(
      dir_ / "regions.dat",
      chartgen::RegionsBytes({{std::to_string(CoverageKey(1, 'A', 'B', 1)), "USIFR1", "I"},
                              {std::to_string(CoverageKey(2, 'A', 'C', 5)), "USDIA7", "D"},
                              {std::to_string(CoverageKey(3, 'A', 'D', 6)), "USVFR6", "V"}}));
  const std::string ifr = std::to_string(CoverageKey(1, 'A', 'B', 1)),
                    diag = std::to_string(CoverageKey(2, 'A', 'C', 5)),
                    vfr = std::to_string(CoverageKey(3, 'A', 'D', 6));
  chartgen::Table cov;
  cov.fields = {{"KEY", 'C', 32}, {"VALUE", 'C', 4}};
  // The expected values combine as bits: 1 for IFR, 2 for VFR, and 4 on top of 1 for diagrams
  // only. CCCC has diagrams and then VFR, 1 + 4 + 2 = 7; DDDD has VFR and then full IFR, 2 + 1 =
  // 3. The lower-case aaaa has to fall into the same entry as AAAA.
  cov.rows = {{diag, "aaaa"}, {ifr, "AAAA"}, {ifr, "BBBB"}, {diag, "BBBB"}, {diag, "CCCC"},
              {vfr, "CCCC"},  {vfr, "DDDD"}, {ifr, "DDDD"}, {vfr, "EEEE"}};
  put("coverags.dbf", chartgen::DbfBytes(cov));
  ChartCovUtil util(nullptr);
  ChartCovUtil::AirportMap map;
  int ifrRows = -1, vfrRows = -1;
  ASSERT_EQ(0, util.AptsFromCoveragsDBF(path("coverags.dbf"), dir_.path(), map, ifrRows, vfrRows));
  EXPECT_EQ((ChartCovUtil::AirportMap{{"AAAA", 5}, {"BBBB", 1}, {"CCCC", 7}, {"DDDD", 3}, {"EEEE", 2}}), map);
  // Diagram rows count as IFR: three of each make 6, and with the 3 VFR rows that is all nine.
  // Rows are counted, not airports.
  EXPECT_EQ(6, ifrRows);
  EXPECT_EQ(3, vfrRows);

  // Case does not matter for "apt", and "0-9" passes as well as "10-9", but a letter after it or
  // the 9 alone does not.
  for (const char* yes : {"apt", "APT", "10-9", "0-9"})
    EXPECT_TRUE(ChartCovUtil::IsPrimaryAirportDiagram(yes));
  for (const char* no : {"0-9A", "9", ""}) EXPECT_FALSE(ChartCovUtil::IsPrimaryAirportDiagram(no));
}

TEST_F(ChartCovTest, FailuresStopTheCut) {
  generate();
  ChartCovUtil util(nullptr);
  // A code that yields no coverage has to fail before any output is created.
  EXPECT_EQ(-1, util.SubsetCoveragsDBF(src() / "coverags.dbf", dst() / "coverags.dbf",
                                       std::list<std::string>{"X"}));
  EXPECT_FALSE(fs::exists(dst() / "coverags.dbf"));
  EXPECT_TRUE(logged("No coverage codes found"));

  // A damaged chart table ends the cut at its step.
  chartgen::WriteBytes(src() / "charts.dbf", "broken");
  EXPECT_EQ(1, cut({kIfr}));
  EXPECT_TRUE(logged("Failed to subset [charts.dbf]:[1]"));
  // The charts step comes before the airports step, and the CRC list is written after both, so
  // neither file may exist once the first has failed.
  EXPECT_FALSE(fs::exists(dst() / "airports.dbf"));
  EXPECT_FALSE(fs::exists(dst() / "crcfiles.txt"));
}

TEST_F(ChartCovTest, UnreadablePackTableFailsTheCut) {
  // Formerly an empty pack was written and the cut reported success.
  generate();
  std::string pack = chartgen::ReadBytes(src() / "charts.bin");
  // The member table lies behind the data, so losing the last 20 bytes damages the table while the
  // start of the file stays intact.
  pack.resize(pack.size() - 20);
  chartgen::WriteBytes(src() / "charts.bin", pack);
  EXPECT_EQ(1, cut({kIfr}));
  EXPECT_TRUE(logged("Failed to subset [charts.bin]:[1]"));
  EXPECT_FALSE(fs::exists(dst() / "crcfiles.txt"));
}

class ChartsBinTest : public ChartTestBase {
 protected:
  // Written to dst, not src: the pack step takes its chart names from the table already cut.
  void table(const std::vector<std::vector<std::string>>& rows) {
    chartgen::Table t;
    t.fields = {{"F5_6", 'C', 4}, {"FILENAM_BA", 'C', 12}, {"ACTION", 'C', 1}, {"DATE_EFF", 'C', 8}};
    t.rows = rows;
    put("dst/charts.dbf", chartgen::DbfBytes(t));
  }
  // The source pack goes to src; dst must exist too, as the new pack is written there.
  void pack(std::vector<chartgen::Member> members) {
    fs::create_directories(dir_ / "dst");
    put("src/charts.bin", chartgen::PackBytes(std::move(members)));
  }
  static chartgen::Member M(const std::string& name, uint8_t version = 0) {
    chartgen::Member m;
    m.name = name;
    m.version = version;
    // Name and version are both in the data, so two versions of one chart differ in content.
    m.data = "data of " + name + std::to_string(version);
    return m;
  }
  int run(bool seal = true) {
    ChartCovUtil util(nullptr);
    return util.CreateCoverageAreaChartsBin(dir_ / "src", dir_ / "dst", "charts.dbf", "charts.bin", seal);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const chartgen::PackEntry& e : chartgen::ParsePack(chartgen::ReadBytes(dir_ / "dst/charts.bin")))
      out.push_back(e.name + "/" + std::to_string(e.version));
    return out;
  }
};

TEST_F(ChartsBinTest, TakesTheNamedChartsOnceInTableOrder) {
  pack({M("A.TCL"), M("B.MPB"), M("C.ras"), M("D.TCL"), M("E.TCL", 1), M("E.TCL")});
  // FILENAM_BA holds names without extension, so C has to find C.ras and B B.MPB. D is named twice
  // but stored once, Q has no member and is passed over without an error, and A.TCL is left out
  // because no row names it. Action A takes E's version 1, the later plain row version 0.
  table({{"X", "D", "", ""},
         {"X", "C", "", ""},
         {"X", "D", "", ""},
         {"X", "Q", "", ""},
         {"X", "B", "", ""},
         {"X", "E", "A", ""},
         {"X", "E", "", ""}});
  ASSERT_EQ(0, run());
  // The pack's member table is sorted by name and then version, whatever order the chart table
  // had.
  EXPECT_EQ((std::vector<std::string>{"B.MPB/0", "C.ras/0", "D.TCL/0", "E.TCL/0", "E.TCL/1"}), names());
  // Data follows the table's first mentions: D, C, B, E new, E current.
  const std::string bytes = chartgen::ReadBytes(dir_ / "dst/charts.bin");
  std::map<std::string, uint32_t> at;
  for (const chartgen::PackEntry& e : chartgen::ParsePack(bytes))
    at[e.name + std::to_string(e.version)] = e.offset;
  // Data starts right after the 27-byte header. A missing member would read as offset 0 from the
  // map and break the rising chain that follows.
  EXPECT_EQ(27u, at["D.TCL0"]);
  EXPECT_LT(at["D.TCL0"], at["C.ras0"]);
  EXPECT_LT(at["C.ras0"], at["B.MPB0"]);
  EXPECT_LT(at["B.MPB0"], at["E.TCL1"]);
  EXPECT_LT(at["E.TCL1"], at["E.TCL0"]);
  EXPECT_TRUE(Sealed(dir_ / "dst/charts.bin"));
}

TEST_F(ChartsBinTest, PendingReplacementsBringTheCurrentVersion) {
  struct Case {
    const char* what;
    std::vector<chartgen::Member> members;
    int rc;
    std::vector<std::string> names;
  };
  // An R row needs the pending version 1 and the current version 0 together. The second case shows
  // that a pending TCL does not accept an MPB as its current version and fails with 5, while the
  // third shows that a pending MPB does accept a ras.
  const Case cases[] = {
      {"both TCL", {M("A.TCL", 1), M("A.TCL")}, 0, {"A.TCL/0", "A.TCL/1"}},
      {"pending TCL, current MPB", {M("A.TCL", 1), M("A.MPB")}, 5, {}},
      {"pending MPB, current ras", {M("A.MPB", 1), M("A.ras")}, 0, {"A.MPB/1", "A.ras/0"}},
  };
  for (const Case& c : cases) {
    pack(c.members);
    table({{"X", "A", "R", "20240101"}});
    EXPECT_EQ(c.rc, run()) << c.what;
    // After a failure the pack's content is left unchecked; only the code matters.
    if (c.rc == 0) {
      EXPECT_EQ(c.names, names()) << c.what;
    }
  }
}

TEST_F(ChartsBinTest, EmptyTableGivesAnEmptyPackWithTheSourceCrc) {
  pack({M("A.TCL")});
  table({});
  // Without sealing no new CRC is computed, which is why the first bytes can be compared with the
  // source's.
  ASSERT_EQ(0, run(false));
  const std::string bytes = chartgen::ReadBytes(dir_ / "dst/charts.bin");
  ASSERT_EQ(27u, bytes.size());
  EXPECT_EQ(chartgen::ReadBytes(dir_ / "src/charts.bin").substr(0, 8), bytes.substr(0, 8));
  // No members, and the table offset is 27, the end of the header and so of the file.
  EXPECT_EQ(chartgen::Le32(0) + chartgen::Le32(27), bytes.substr(8, 8));
}

class NotamsTest : public ChartTestBase {};

TEST_F(NotamsTest, KeptNotamsGetFreshMemoBlocks) {
  chartgen::Table apts;
  apts.fields = {{"F5_6", 'C', 4}, {"J5_3", 'C', 4}};
  apts.rows = {{"AAAA", "KAAA"}, {"BBBB", "KBBB"}};
  put("airports.dbf", chartgen::DbfBytes(apts));
  std::vector<uint32_t> blocks;
  const std::vector<std::string> texts = {std::string(600, 'a'), "dropped", "by second id", "last"};
  put("src.dbt", chartgen::DbtBytes(texts, blocks));
  chartgen::Table notams;
  notams.fields = {{"F5_6", 'C', 4}, {"J5_3", 'C', 4}, {"TEXT", 'M', 10}};
  // The ZZZZ row carries KBBB, the second id of a kept airport, and must still go: J5_3 counts
  // only where F5_6 is empty, as in the row after it.
  notams.rows = {{"AAAA", "", std::to_string(blocks[0])},
                 {"ZZZZ", "KBBB", std::to_string(blocks[1])},
                 {"", "KBBB", std::to_string(blocks[2])},
                 {"BBBB", "", std::to_string(blocks[3])}};
  put("src.dbf", chartgen::DbfBytes(notams));
  ChartCovUtil util(nullptr);
  ASSERT_EQ(0, util.CreateCoverageAreaNotamsDBF(path("airports.dbf"), path("src.dbf"), path("out.dbf"),
                                                path("out.dbt")));
  EXPECT_EQ((std::vector<std::string>{"AAAA|" + texts[0], "|" + texts[2], "BBBB|" + texts[3]}),
            Rows(dir_ / "out.dbf", {"F5_6", "TEXT"}));
  // The 600-byte text takes two blocks.
  DBFFile out;
  ASSERT_EQ(1, out.Open(path("out.dbf")));
  std::vector<std::string> blocksGot;
  std::string v;
  for (int rc = out.Query(); rc == 1; rc = out.NextRecord()) {
    // The raw value of a memo field is its block number, whereas Rows above returned the text
    // behind it.
    out.GetFieldValueRaw("TEXT", v);
    blocksGot.push_back(v);
  }
  // The long text fills blocks 1 and 2, so the next starts at 3. The dropped NOTAM leaves no gap:
  // numbers are given out anew rather than taken from the source.
  EXPECT_EQ((std::vector<std::string>{"1", "3", "4"}), blocksGot);
}

// The kept NOTAMs' memo texts reach the new memo file byte for byte, their block headers
// with their whole lengths.
TEST_F(NotamsTest, MemoTextsAreCopiedAsTheyAre) {
  chartgen::Table apts;
  apts.fields = {{"F5_6", 'C', 4}, {"J5_3", 'C', 4}};
  apts.rows = {{"AAAA", "KAAA"}};
  put("airports.dbf", chartgen::DbfBytes(apts));
  // Blanks, line ends, tabs and zero bytes are the places where trimming or C string handling
  // would shorten a text. The length 14 includes the literal's own terminator, so that text also
  // ends in a zero byte. The 503 letters and a blank make 504 bytes, which with an 8-byte block
  // header fill 512 exactly.
  const std::vector<std::string> texts = {"ends in a blank ",
                                          "ends in a line feed\r\n",
                                          "tab\t",
                                          std::string("a zero\0inside", 14),
                                          std::string(503, 'b') + " ",
                                          "plain"};
  std::vector<uint32_t> blocks;
  put("src.dbt", chartgen::DbtBytes(texts, blocks));
  chartgen::Table notams;
  notams.fields = {{"F5_6", 'C', 4}, {"J5_3", 'C', 4}, {"TEXT", 'M', 10}};
  for (uint32_t block : blocks) notams.rows.push_back({"AAAA", "", std::to_string(block)});
  put("src.dbf", chartgen::DbfBytes(notams));
  ChartCovUtil util(nullptr);
  ASSERT_EQ(0, util.CreateCoverageAreaNotamsDBF(path("airports.dbf"), path("src.dbf"), path("out.dbf"),
                                                path("out.dbt")));
  std::vector<uint32_t> unused;
  // Every NOTAM is kept and in order, so packing the same texts afresh must give the same layout.
  // The sizes are asserted first because substr would throw on a file shorter than 512 bytes.
  const std::string want = chartgen::DbtBytes(texts, unused);
  const std::string got = chartgen::ReadBytes(dir_ / "out.dbt");
  ASSERT_EQ(want.size(), got.size());
  EXPECT_EQ(want.substr(512), got.substr(512)) << "block 0 is the source's own";
}

}  // namespace
