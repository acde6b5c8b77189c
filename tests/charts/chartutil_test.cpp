/*
 * Checks ChartUtil's reading of cycles, coverages and services. Cycles come from Julian dates,
 * from settings files and from a folder holding both; coverages come from a coverage table matched
 * against regions.dat; services come from rows of a database. Each test writes its own small
 * inputs into the temporary folder, and the service tests add a database that is opened in SetUp
 * and closed again in TearDown.
 */
#include "ChartUtil.h"
#include "ChartTestBase.h"
#include "RegionFile.h"
#include "wispdb.h"

namespace {

using chartgen::CoverageKey;
using chartgen::Region;

class ChartUtilTest : public ChartTestBase {
 protected:
  ChartUtil util;
};

// Julian days begin at noon, so midnight falls on a half.
const double kJan1st2022 = 2459580.5;

TEST_F(ChartUtilTest, CyclesOfDates) {
  // The cycle number is the day of the year, counted from 0, divided by 14, plus 1. Day 13 is
  // still cycle 01 and day 14 starts 02; day 364 gives 364 / 14 + 1 = 27. The count restarts each
  // year: 424 is day 59 of 2023, hence 05, and 790 is day 60 of 2024, also 05.
  const struct {
    double days;
    const char* cycle;
    const char* dashed;
  } cases[] = {{0, "202201.1", "01-2022"},   {13, "202201.1", "01-2022"},  {14, "202202.1", "02-2022"},
               {364, "202227.1", "27-2022"}, {424, "202305.1", "05-2023"}, {790, "202405.1", "05-2024"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.cycle, util.CycleFromJulian(kJan1st2022 + c.days, false)) << c.days;
    EXPECT_EQ(c.dashed, util.CycleFromJulian(kJan1st2022 + c.days, true)) << c.days;
  }
  EXPECT_EQ("", util.CycleFromJulian(0.0, false));
  int y = 0, m = 0, d = 0;
  // January and February 2022 have 31 + 28 = 59 days, so this is 1 March.
  ChartUtil::DateFromJulian(kJan1st2022 + 59, &y, &m, &d);
  EXPECT_EQ(2022, y);
  EXPECT_EQ(3, m);
  EXPECT_EQ(1, d);
}

TEST_F(ChartUtilTest, SettingsFilesAreSearchedIgnoringCase) {
  // Blanks around the equals sign are dropped and the value ends at the line end, without the
  // carriage return.
  put("a.ini", "[x]\r\ndatabase_begin_date  = 2459580.5\r\nnext=1\r\n");
  EXPECT_EQ("2459580.5", util.GetChartsIniBeginDate(path("a.ini").c_str()));
  // The key is the last thing in the file, with no equals sign and no value after it, which reads
  // as empty.
  put("b.ini", "Database_Begin_Date");
  EXPECT_EQ("", util.GetChartsIniBeginDate(path("b.ini").c_str()));
  EXPECT_EQ("", util.GetChartsIniBeginDate(path("missing.ini").c_str()));
  put("r.txt", "x\ncycle=202201.1\r\n");
  EXPECT_EQ("202201.1", util.GetCycle(path("r.txt").c_str()));
  put("e.txt", "CYCLE=");
  EXPECT_EQ("", util.GetCycle(path("e.txt").c_str()));
}

TEST_F(ChartUtilTest, ChartCycleOfAFolder) {
  const struct {
    const char* revision;  // null: no revision.txt
    const char* cycle;
    // The folder's charts.ini stands for 202201.1 throughout. A revision of 20221.1 is widened to
    // 202201.1 before the two are compared, a missing one falls back to charts.ini, and one that
    // differs wins with a warning.
    bool warns;
  } cases[] = {{"cycle=202201.1", "202201.1", false},
               {"Cycle=20221.1", "202201.1", false},
               {nullptr, "202201.1", false},
               {"Cycle=202203.1", "202203.1", true}};
  for (const auto& c : cases) {
    testsupport::TempDir folder;
    chartgen::WriteBytes(folder.path() / "charts.ini", "Database_Begin_Date=2459580.5\r\n");
    // The upper-case name also checks that the file is found whatever its case.
    if (c.revision != nullptr) chartgen::WriteBytes(folder.path() / "REVISION.TXT", c.revision);
    EXPECT_EQ(c.cycle, util.GetChartCycle(folder.path())) << c.cycle;
    // The log is the test's, so the warning case comes last.
    EXPECT_EQ(c.warns, logged("cycles differ: charts.ini[202201.1] rev[202203.1]")) << c.cycle;
  }
  testsupport::TempDir bare;
  chartgen::WriteBytes(bare.path() / "charts.ini", "[Database]\r\n");
  EXPECT_EQ("", util.GetChartCycle(bare.path()));
}

// Four records for three keys: the VFR key is listed under two service codes, so a lookup has to
// collect several matches for one key.
struct Regions {
  uint32_t ifr = CoverageKey(1, 'A', 'B', 1), diag = CoverageKey(2, 'A', 'C', 5),
           vfr = CoverageKey(3, 'A', 'D', 6);
  std::string bytes() const {
    return chartgen::RegionsBytes({{std::to_string(ifr), "USIFR1", "IFR"},
                                   {std::to_string(diag), "USDIA7", "Diagrams"},
                                   {std::to_string(vfr), "USVFR6", "VFR"},
                                   {std::to_string(vfr), "CAVFR6", "VFR north"}});
  }
};

TEST_F(ChartUtilTest, LocalCoveragesSkipOnlyConsecutiveRepeats) {
  const Regions r;
  put("regions.dat", r.bytes());
  chartgen::Table cov;
  cov.fields = {{"KEY", 'C', 32}, {"F5_6", 'C', 4}};
  cov.rows = {{std::to_string(r.ifr), "AAAA"},
              {std::to_string(r.ifr), "AAAB"},
              {std::to_string(r.vfr), "AAAC"},
              {"999", "AAAD"},
              {std::to_string(r.ifr), "AAAE"}};
  put("coverags.dbf", chartgen::DbfBytes(cov));
  // The unknown key 999 contributes the empty code, and the VFR key contributes both of its codes.
  EXPECT_EQ((std::set<std::string>{"", "CAVFR6", "USIFR1", "USVFR6"}), util.getLocalCoverages(dir_.path()));

  RegionFile regions;
  ASSERT_EQ(1, regions.Open(path("regions.dat")));
  // Codes come in the order of the records in regions.dat, joined by a blank.
  EXPECT_EQ("USVFR6 CAVFR6", util.GetServiceCodesForKey(std::to_string(r.vfr), regions));
  EXPECT_EQ("USIFR1", util.GetServiceCodesForKey(std::to_string(r.ifr), regions));
  EXPECT_EQ("", util.GetServiceCodesForKey("1", regions));

  testsupport::TempDir empty;
  EXPECT_TRUE(util.getLocalCoverages(empty.path()).empty());
  EXPECT_TRUE(logged("Error reading coverages file [0]"));
}

TEST_F(ChartUtilTest, CoverageTypesCountIfrVfrAndDiagramOnly) {
  const Regions r;
  put("regions.dat", r.bytes());
  std::string ifr, diag, vfr;
  CodesNKeys::Key2Code(r.ifr, ifr);
  CodesNKeys::Key2Code(r.diag, diag);
  CodesNKeys::Key2Code(r.vfr, vfr);
  ChartSvcData data;
  for (const std::string& code : {ifr, diag, vfr, std::string(), std::string("XY")}) {
    ChartCovInfo c;
    c.coverage_code = code;
    // Only the code that cannot be converted starts as VFR, so the last check can tell an
    // untouched flag from one that was set to false.
    c.is_vfr = code == "XY";
    data.coverages.push_back(c);
  }
  // Counts are added to what the structure already holds: from 1, two counted coverages make 3.
  data.ifr_count = 1;
  EXPECT_EQ(0, util.GetCoverageTypes(dir_.path(), &data));
  EXPECT_EQ(3u, data.ifr_count);
  EXPECT_EQ(1u, data.vfr_count);
  EXPECT_EQ(1u, data.apt_diagram_only_count);
  EXPECT_FALSE(data.coverages[0].is_vfr);
  EXPECT_TRUE(data.coverages[2].is_vfr);
  EXPECT_TRUE(data.coverages[4].is_vfr);  // not convertible: untouched

  EXPECT_EQ(-1, util.GetCoverageTypes("/nonexistent", nullptr));
  testsupport::TempDir empty;
  EXPECT_EQ(1, util.GetCoverageTypes(empty.path(), &data));
  EXPECT_TRUE(logged("Failed to open file: ["));
}

// SetUp names the database file once. The wispdb objects made later without a path must reach that
// same database, so one left open earlier is closed first.
class ChartServicesTest : public ChartUtilTest {
 protected:
  void SetUp() override {
    ChartUtilTest::SetUp();
    wispdb::close_wispdb();
    wispdb db(path("wisp.dat"));
    db.InitTables();
  }
  void TearDown() override { wispdb::close_wispdb(); }
  // Inserts one service whose four deltas cover the cases: two sizes for cycle 202201, a size of 0
  // and a size without a cycle.
  void row(const std::string& file, const std::string& crc, const std::string& serial = "SN1") {
    wispdb db;
    ASSERT_EQ(
        0,
        db.execute(
            "insert into services (unique_service_id, customer_number, category, order_code, service_code, "
            "product_item, version, "
            "filename, file_size, file_crc, serial_number, delta1_filesize, delta1_cycle, "
            "delta2_filesize, delta2_cycle, delta3_filesize, delta3_cycle, delta4_filesize, "
            "delta4_cycle) values ('U1', 'C1', 8, 'O1', 'USIFR1xx', 'P', '2401', ?, 77, ?, ?, 10, '202201', "
            "20, '202201', 0, '202202', 30, '')",
            file, crc, serial));
  }
};

TEST_F(ChartServicesTest, RowsBecomeCoverages) {
  row("ABC123_x.zip", "1A2b3C4d");
  row("DEF456_y.zip", "12G4");
  row("nounderscore.zip", "1");
  row("", "");
  row("OTHER1_z.zip", "1", "SN2");
  ChartSvcData data;
  data.ifr_count = 4;
  ASSERT_TRUE(util.GetChartServices("SN1", "2401", data));
  // Five rows leave three: the one without a file name and the one with another serial number drop
  // out.
  ASSERT_EQ(3u, data.coverages.size());
  const ChartCovInfo& c = data.coverages[0];
  EXPECT_EQ("ABC123", c.coverage_code);
  EXPECT_EQ("U1", c.unique_service_id);
  EXPECT_EQ("USIFR1xx", c.service_code);
  EXPECT_EQ(77, c.file_size);
  EXPECT_EQ(0x1A2B3C4Du, c.file_crc);
  // The later size for 202201 replaces 10 by 20. The delta of size 0 and the one without a cycle
  // are left out.
  EXPECT_EQ((std::map<std::string, uint64_t>{{"202201", 20}}), c.delta_sizes);
  // The G in 12G4 is no hex digit, so the whole value counts as 0.
  EXPECT_EQ(0u, data.coverages[1].file_crc);
  EXPECT_EQ("", data.coverages[2].coverage_code);
  EXPECT_EQ(4u, data.ifr_count);
  EXPECT_TRUE(logged("filename missing coverage code [nounderscore.zip]"));
  EXPECT_FALSE(util.GetChartServices("SN1", "9999", data));
  // A query without matches also empties the coverages of the call before it.
  EXPECT_TRUE(data.coverages.empty());
}

}  // namespace
