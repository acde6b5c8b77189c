/*
 * Runs AirportsWithMoreThan200Charts and RemoveAirportsFromCoverages on small tables written to a
 * temporary folder. The first reads charts.dbf and returns a space-separated list of airports; the
 * second takes such a list and rewrites coverags.dbf without them. Charts builds the chart table,
 * and the fixture writes the coverage table and reads it back from its raw bytes, so the result is
 * checked without the code under test.
 */
#include "AirportChartFilter.h"
#include "ChartGen.h"
#include "TempDir.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

// A chart table in the generator's layout, where the fields sit elsewhere than in a VFR set's.
struct Charts {
  chartgen::Table t;
  Charts() {
    t.fields = {{"F5_6", 'C', 4}, {"FILENAM_BA", 'C', 8}, {"ACTION", 'C', 1}, {"DATE_EFF", 'C', 8}};
  }
  Charts& add(const std::string& id, int n, const std::string& action = "A", const std::string& date = "") {
    // One call gives n neighbouring rows of one airport, so the order of calls sets the order of
    // runs in the table.
    for (int i = 0; i < n; ++i) t.rows.push_back({id, "C" + std::to_string(i), action, date});
    return *this;
  }
};

class AirportFilter : public ::testing::Test {
 protected:
  std::string folder() const { return tmp_.path().string(); }
  std::string list(const Charts& c, bool* failed) {
    chartgen::WriteBytes(tmp_.path() / "charts.dbf", chartgen::DbfBytes(c.t));
    return AirportsWithMoreThan200Charts(folder().c_str(), failed);
  }
  void coverages(const std::vector<std::string>& ids) {
    chartgen::Table t;
    t.fields = {{"KEY", 'C', 32}, {"F5_6", 'C', 4}};
    for (const std::string& id : ids) t.rows.push_back({"4711", id});
    chartgen::WriteBytes(tmp_.path() / "coverags.dbf", chartgen::DbfBytes(t));
  }
  std::vector<std::string> coverageIds() {
    const std::string b = chartgen::ReadBytes(tmp_.path() / "coverags.dbf");
    const uint32_t count = uint8_t(b[4]) | uint32_t(uint8_t(b[5])) << 8;
    const size_t header = uint8_t(b[8]) | size_t(uint8_t(b[9])) << 8;
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < count; ++i) {
      // A record is 37 bytes: the deletion flag, 32 bytes of KEY and 4 of F5_6, which thus starts
      // at offset 33.
      std::string id = b.substr(header + i * 37 + 33, 4);
      while (!id.empty() && id.back() == ' ') id.pop_back();
      ids.push_back(id);
    }
    EXPECT_EQ('\x1A', b.back());
    EXPECT_EQ(header + count * 37 + 1, b.size());
    return ids;
  }
  testsupport::TempDir tmp_;
};

TEST_F(AirportFilter, ListsAirportsWeighingMoreThan200) {
  Charts c;
  // An airport is listed above 200, not at it. CCCC has 101 rows with action R and a date, which
  // weigh two each: 202. FFFF's R rows have no date, so they stay at 150. ABC padded with a NUL is
  // the same airport as ABC: 150 + 60 = 210. Rows count per unbroken run, so the late AAAA row
  // isn't added to the first 200. EEEE ends the table and must be judged without a following
  // airport.
  c.add("AAAA", 200)
      .add("BBBB", 201)
      .add("CCCC", 101, "R", "20240101")
      .add("DDDD", 150, "D")
      .add("DDDD", 10)
      .add("FFFF", 150, "R")
      .add("ABC", 150)
      .add(std::string("ABC\0", 4), 60)
      .add("AAAA", 1)
      .add("EEEE", 250);
  // Set to the opposite beforehand, so the call must clear it itself.
  bool failed = true;
  EXPECT_EQ("BBBB CCCC ABC EEEE", list(c, &failed));
  EXPECT_FALSE(failed);

  Charts none;
  none.add("AAAA", 200);
  failed = true;
  EXPECT_EQ("", list(none, &failed));
  EXPECT_FALSE(failed);
}

TEST_F(AirportFilter, UnreadableTablesAreFailuresNotEmptyLists) {
  bool failed = false;
  EXPECT_EQ("", AirportsWithMoreThan200Charts(folder().c_str(), &failed));
  EXPECT_TRUE(failed);

  Charts c;
  c.add("BBBB", 250);
  std::string bytes = chartgen::DbfBytes(c.t, false);
  // Three bytes fewer cut into the last record. The 250 rows would be over the limit, yet no
  // partial list comes back.
  chartgen::WriteBytes(tmp_.path() / "charts.dbf", bytes.substr(0, bytes.size() - 3));
  failed = false;
  EXPECT_EQ("", AirportsWithMoreThan200Charts((folder() + "/").c_str(), &failed));
  EXPECT_TRUE(failed);

  // Without the fields it weighs by, a table is not guessed at.
  chartgen::Table other;
  other.fields = {{"F5_6", 'C', 4}, {"NAME", 'C', 200}};
  for (int i = 0; i < 300; ++i) other.rows.push_back({"BBBB", "R"});
  chartgen::WriteBytes(tmp_.path() / "charts.dbf", chartgen::DbfBytes(other));
  failed = false;
  EXPECT_EQ("", AirportsWithMoreThan200Charts(folder().c_str(), &failed));
  EXPECT_TRUE(failed);
}

TEST_F(AirportFilter, RemovesWholeIdentifiersOnly) {
  // Spaces, commas and tabs separate the identifiers. Removing KABC leaves ABC and XABC, since a
  // whole identifier must match; an empty list removes nothing.
  const struct {
    const char* list;
    std::vector<std::string> kept;
  } cases[] = {{"KABC KDEF", {"ABC", "KXYZ", "XABC"}},
               {" KABC,KDEF ,\tABC", {"KXYZ", "XABC"}},
               {"", {"KABC", "KDEF", "ABC", "KXYZ", "XABC"}}};
  for (const auto& c : cases) {
    coverages({"KABC", "KDEF", "ABC", "KXYZ", "XABC"});
    ASSERT_EQ(0, RemoveAirportsFromCoverages(folder().c_str(), c.list)) << c.list;
    EXPECT_EQ(c.kept, coverageIds()) << c.list;
    EXPECT_FALSE(fs::exists(tmp_.path() / "coveragsNEW.dbf"));
  }
  coverages({});
  ASSERT_EQ(0, RemoveAirportsFromCoverages(folder().c_str(), "KABC"));
  EXPECT_TRUE(coverageIds().empty());
}

TEST_F(AirportFilter, FailuresLeaveTheCoverageTableAsItWas) {
  EXPECT_EQ(-1, RemoveAirportsFromCoverages(folder().c_str(), "KABC"));
  chartgen::Table t;
  t.fields = {{"KEY", 'C', 32}, {"VALUE", 'C', 4}};
  t.rows = {{"1", "KABC"}};
  const std::string noId = chartgen::DbfBytes(t);
  chartgen::WriteBytes(tmp_.path() / "coverags.dbf", noId);
  EXPECT_EQ(-10, RemoveAirportsFromCoverages(folder().c_str(), "KABC"));
  EXPECT_EQ(noId, chartgen::ReadBytes(tmp_.path() / "coverags.dbf"));

  coverages({"KABC", "KDEF"});
  std::string shortTable = chartgen::ReadBytes(tmp_.path() / "coverags.dbf");
  // The cut reaches into KDEF's record alone; KABC's record is whole, but must not be removed on
  // its own.
  shortTable.resize(shortTable.size() - 10);
  chartgen::WriteBytes(tmp_.path() / "coverags.dbf", shortTable);
  EXPECT_EQ(-14, RemoveAirportsFromCoverages(folder().c_str(), "KABC"));
  EXPECT_EQ(shortTable, chartgen::ReadBytes(tmp_.path() / "coverags.dbf"));
}

}  // namespace

namespace {

// Tables arrive as CHARTS.DBF as well as charts.dbf; both are found, and the filtered
// coverage table keeps the name it had.
TEST_F(AirportFilter, TablesAreFoundWhateverTheCaseOfTheirNames) {
  Charts c;
  c.add("BBBB", 201).add("AAAA", 3);
  chartgen::WriteBytes(tmp_.path() / "CHARTS.DBF", chartgen::DbfBytes(c.t));
  bool failed = true;
  EXPECT_EQ("BBBB", AirportsWithMoreThan200Charts(folder().c_str(), &failed));
  EXPECT_FALSE(failed);

  coverages({"AAAA", "BBBB"});
  fs::rename(tmp_.path() / "coverags.dbf", tmp_.path() / "COVERAGS.DBF");
  ASSERT_EQ(0, RemoveAirportsFromCoverages(folder().c_str(), "BBBB"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "coverags.dbf"));
  // coverageIds() opens the lower-case name, so the table gets it back for reading.
  fs::rename(tmp_.path() / "COVERAGS.DBF", tmp_.path() / "coverags.dbf");
  EXPECT_EQ(std::vector<std::string>{"AAAA"}, coverageIds());
}

}  // namespace
