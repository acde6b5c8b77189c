/*
 * Tests of choosing coverage by area, from parsing coordinates and testing boxes to cutting a
 * coverage table by box, runway and identifier list. The AreaTest fixture writes a small source
 * folder; its run helper cuts that into dst and reads the new table back as KEY:identifier
 * strings. The estimate test generates a larger database instead and compares the predicted size
 * with a real cut of it. The last test goes the other way, from a coverage to the box round its
 * airports.
 */
#include "ChartCovUtil.h"
#include "ChartTestBase.h"
#include "DBFFile.h"
#include "RegionFile.h"

#include <boost/filesystem/operations.hpp>

#include <cmath>

namespace {

namespace fs = boost::filesystem;
using chartgen::CoverageKey;

TEST(AreaMath, DegreesMinutesSeconds) {
  double v = 0;
  // The digits are degrees, minutes, seconds and two more that are zero here: 47 + 26/60 + 34/3600
  // = 47.44277..., and W turns the sign.
  ASSERT_TRUE(ChartCovUtil::DMS_to_decimal("N47263400", v));
  EXPECT_NEAR(47.44277777777778, v, 1e-12);
  ASSERT_TRUE(ChartCovUtil::DMS_to_decimal("W122184400", v));
  EXPECT_NEAR(-122.31222222222222, v, 1e-12);
  EXPECT_FALSE(ChartCovUtil::DMS_to_decimal("N4726340", v));
  EXPECT_FALSE(ChartCovUtil::DMS_to_decimal("w122184400", v));
  EXPECT_FALSE(ChartCovUtil::DMS_to_decimal("N472634000", v));  // a latitude is 9 characters
}

TEST(AreaMath, BoxesIncludeTheirEdgesAndMayCrossTheDateLine) {
  const struct {
    double n, w, s, e, lat, lon;
    bool in;
  } cases[] = {{50, 170, 40, -170, 45, 175, true}, {50, 170, 40, -170, 45, -175, true},
               {50, 170, 40, -170, 45, 170, true}, {50, 170, 40, -170, 45, -170, true},
               {50, 170, 40, -170, 45, 0, false},  {50, -10, 40, 10, 45, -10, true},
               {50, -10, 40, 10, 45, 0, true},     {50, -10, 40, 10, 50, 10, true},
               {50, -10, 40, 10, 51, 0, false},    {50, 0, 40, 0, 80, 33, true}};
  // A west edge greater than the east one means the box runs over 180 degrees: 170 to -170 takes
  // 175 and -175 but not 0. The last row has west and east both 0 and accepts latitude 80 against
  // edges of 40 and 50, so such a box sets no limit.
  for (const auto& c : cases)
    EXPECT_EQ(c.in, ChartCovUtil::ContainsLatLon(c.n, c.w, c.s, c.e, c.lat, c.lon)) << c.lat << " " << c.lon;
}

class AreaTest : public ChartTestBase {
 protected:
  void SetUp() override {
    ChartTestBase::SetUp();
    fs::create_directories(dir_ / "src");
    put("src/regions.dat", chartgen::RegionsBytes({{std::to_string(ifr_), "USIFR1", "I"}}));
    chartgen::Table cov;
    cov.fields = {{"KEY", 'C', 32}, {"F5_6", 'C', 4}};
    // KSEA starts under key 1 and PANC has no row at all, so finding either under ifr_ later shows
    // that the result is not a plain copy of this table.
    cov.rows = {{"1", "KSEA"}, {std::to_string(ifr_), "KBFI"}};
    put("src/coverags.dbf", chartgen::DbfBytes(cov));
    chartgen::Table apts;
    apts.fields = {{"F5_6", 'C', 4}, {"F5_36", 'C', 9}, {"F5_37", 'C', 10}, {"F5_54", 'C', 5}};
    apts.rows = {{"KSEA", "N47263400", "W122184400", "11900"},
                 {"KBFI", "N47315400", "W122180100", "10000"},
                 {"PANC", "N61104600", "W149595900", "12400"},
                 {"XKSE", "", "", "100"}};
    put("src/airports.dbf", chartgen::DbfBytes(apts));
  }
  // The return code is checked in here, so callers compare rows only. A dst table that cannot be
  // opened gives an empty list and skips the check of selected.
  std::vector<std::string> run(double n, double w, double s, double e, unsigned runway,
                               const std::string& list, int expect) {
    ChartCovUtil util(nullptr);
    int selected = -1, read = -1;
    EXPECT_EQ(expect, util.CreateCoverageAreaCoveragsDBF(n, w, s, e, runway, list, dir_ / "src", dir_ / "dst",
                                                         &selected, &read));
    std::vector<std::string> rows;
    DBFFile t;
    if (t.Open(path("dst/coverags.dbf")) != 1) return rows;
    std::string k, id;
    for (int rc = t.Query(); rc == 1; rc = t.NextRecord()) {
      t.GetFieldValue("KEY", k);
      t.GetFieldValue("F5_6", id);
      rows.push_back(k + ":" + id);
    }
    EXPECT_EQ(static_cast<int>(rows.size()), selected);
    return rows;
  }
  uint32_t ifr_ = CoverageKey(1, 'A', 'B', 1);
};

TEST_F(AreaTest, SelectsByBoxRunwayAndWholeListedIdentifiers) {
  const std::string k = std::to_string(ifr_) + ":";
  EXPECT_EQ((std::vector<std::string>{k + "KSEA", k + "KBFI"}), run(48, -123, 47, -122, 0, "", 0));
  // With zeros for the box the runway alone decides, and the minimum is inclusive: KSEA has
  // exactly 11900 and PANC 12400, while KBFI's 10000 falls short.
  EXPECT_EQ((std::vector<std::string>{k + "KSEA", k + "PANC"}), run(0, 0, 0, 0, 11900, "", 0));
  // Listed airports come in outside the box; "KSE" names no airport, so XKSE stays out.
  EXPECT_EQ((std::vector<std::string>{k + "KSEA", k + "KBFI", k + "PANC"}),
            run(48, -123, 47, -122, 0, "PANC, KSE", 0));
  // No airport lies in this box, hence code 9. The three rows of the previous run, which used the
  // same dst, must not be readable afterwards.
  EXPECT_EQ((std::vector<std::string>{}), run(10, 10, 5, 20, 0, "", 9));
  // A list alone is no selection: with neither box nor runway the call gives 3.
  run(0, 0, 0, 0, 0, "KSEA", 3);
}

TEST_F(AreaTest, EstimatesOfGeneratedDatabase) {
  chartgen::DbParams p;
  p.airports = 30;
  p.memberBytes = 300;
  p.cutTables = true;
  const chartgen::ChartDb db = chartgen::GenerateChartDb(dir_ / "db", p);
  std::string everyAirport;
  for (const std::string& id : db.airports) everyAirport += id + ",";
  ChartCovUtil util(nullptr);
  int selected = 0, all = 0;
  uint64_t subset = 0, full = 0;
  // The generated airports have neither positions nor runways: listed, they are all taken.
  EXPECT_EQ(10, util.EstimateSubsetSize(dir_ / "db", dir_ / "none", 0, 0, 0, 0, 1, everyAirport, &selected,
                                        &all, &subset, &full, false));
  // Taking everything is reported as 10 rather than 0, yet the counts and sizes are still filled
  // in.
  EXPECT_EQ(all, selected);
  EXPECT_EQ(full, subset);
  EXPECT_EQ(ChartCovUtil::GetFileSizeTotal(dir_ / "db", false), full);
  EXPECT_EQ(0, util.EstimateSubsetSize(dir_ / "db", dir_ / "none", 0, 0, 0, 0, 1, "AAAA AAAB", &selected,
                                       &all, &subset, &full, false));
  EXPECT_EQ(3, selected);  // AAAA is in the IFR and the VFR tables
  EXPECT_LT(subset, full / 4);
  // Worked out without writing the packs, the estimate is the size of the real cut.
  int s2 = 0, r2 = 0;
  ASSERT_EQ(0, util.CreateCoverageAreaCoveragsDBF(0, 0, 0, 0, 1, "AAAA AAAB", dir_ / "db", dir_ / "real", &s2,
                                                  &r2));
  // This step reads the coverags.dbf that the call before it left in real, so the two cannot be
  // swapped.
  ASSERT_EQ(0, util.CreateSubsetFromCoveragesDBF(dir_ / "db", dir_ / "real", true, false));
  EXPECT_TRUE(fs::exists(dir_ / "real" / "vfrcharts.bin"));
  EXPECT_EQ(ChartCovUtil::GetFileSizeTotal(dir_ / "real", false), subset);
  fs::remove_all(dir_ / "real");
  // Nothing of the estimate stays in the source folder.
  for (fs::directory_iterator it(dir_ / "db"), end; it != end; ++it)
    EXPECT_FALSE(fs::is_directory(it->path())) << it->path();
  EXPECT_EQ(3, util.EstimateSubsetSize(dir_ / "db", dir_ / "none", 0, 0, 0, 0, 1, "", nullptr, &all, &subset,
                                       &full, false));
}

TEST_F(AreaTest, CoverageBoxes) {
  put("src/regions.dat", chartgen::RegionsBytes({{std::to_string(ifr_), "USIFR1", "I"}}));
  chartgen::Table apts;
  apts.fields = {{"F5_6", 'C', 4}, {"F5_36", 'C', 9}, {"F5_37", 'C', 10}};
  apts.rows = {{"AAAA", "N10000000", "E170000000"},
               {"BBBB", "S10000000", "W170000000"},
               {"CCCC", "N01000000", "E000000000"}};
  put("src/airports.dbf", chartgen::DbfBytes(apts));
  const auto box = [&](const std::vector<std::string>& ids) {
    chartgen::Table cov;
    cov.fields = {{"KEY", 'C', 32}, {"F5_6", 'C', 4}};
    for (const std::string& id : ids) cov.rows.push_back({std::to_string(ifr_), id});
    put("src/coverags.dbf", chartgen::DbfBytes(cov));
    ChartCovUtil util(nullptr);
    double n = 0, w = 0, s = 0, e = 0;
    EXPECT_EQ(0, util.GetGeoBoundsForCoverage(dir_ / "src", "USIFR1xx", &n, &w, &s, &e));
    return std::vector<double>{n, w, s, e};
  };
  // 170 east and 170 west are joined over the date line, 20 degrees wide rather than 340, so west
  // comes out greater than east, the form ContainsLatLon takes for such a box.
  EXPECT_EQ((std::vector<double>{10, 170, -10, -170}), box({"AAAA", "BBBB"}));
  // CCCC at longitude 0 leaves no narrow box, and the answer becomes the whole globe, latitudes
  // included, instead of 10 to -10.
  EXPECT_EQ((std::vector<double>{90, -180, -90, 180}), box({"AAAA", "BBBB", "CCCC"}));
  ChartCovUtil util(nullptr);
  double n = 0, w = 0, s = 0, e = 0;
  EXPECT_EQ(8, util.GetGeoBoundsForCoverage(dir_ / "src", "NOSUCH", &n, &w, &s, &e));
}

}  // namespace
