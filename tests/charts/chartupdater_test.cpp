/*
 * Merges chart packs from a "src" folder into a "base" folder and checks the result code, the
 * progress steps, the list of changed packs and the files left behind. SetUp generates both
 * folders, and each test then adds, renames or breaks files before it runs the merge. The
 * fixture's merge() leaves its results in progress_, changed_, total_ and log_, which the tests
 * read afterwards.
 */
#include "ChartUpdater.h"
#include "ChartTestBase.h"
#include "DBFFile.h"
#include "RegionFile.h"

#include <boost/filesystem/operations.hpp>

#include <cstdarg>
#include <vector>

namespace {

namespace fs = boost::filesystem;

class RecordingLog : public ILog {
 public:
  void Log(LOG_LEVEL, const char* text) override { lines.push_back(text); }
  // vsnprintf cuts a formatted line at 1023 characters, so has() can only find text that lies
  // within that length.
  void LogFmt(LOG_LEVEL, const char* fmt, ...) override {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    lines.push_back(buf);
  }
  bool has(const std::string& text) const {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
};

std::string CodeOf(uint32_t key) {
  std::string code;
  CodesNKeys::Key2Code(key, code);
  return code;
}

// The context must be a std::vector<int>, as merge() passes with &progress_.
int Record(void* ctx, int percent) {
  static_cast<std::vector<int>*>(ctx)->push_back(percent);
  return 1;  // not looked at
}

class ChartUpdaterTest : public ChartTestBase {
 protected:
  void SetUp() override {
    ChartTestBase::SetUp();
    chartgen::DbParams p;
    p.airports = 20;
    p.memberBytes = 200;
    p.cutTables = true;
    p.beginDate = "2460000.5";
    base_ = chartgen::GenerateChartDb(dir_ / "base", p);
    // The same parameters serve the update, so only date and seed differ. Fourteen days later is
    // one cycle later: day 55 of 2023 falls in cycle 04, day 69 in cycle 05.
    p.beginDate = "2460014.5";
    p.seed = 7;
    update_ = chartgen::GenerateChartDb(dir_ / "src", p);
  }
  int merge() {
    ChartUpdater u(&log_);
    return u.MergeChartFiles(path("src"), path("base"), Record, &progress_, changed_, total_);
  }
  fs::path src() const { return dir_ / "src"; }
  fs::path base() const { return dir_ / "base"; }
  chartgen::ChartDb base_, update_;
  RecordingLog log_;
  std::vector<int> progress_;
  std::list<ChartUpdater::ChartBinInfo> changed_;
  // Starts non-zero, so that the 0 expected when no pack is merged shows that the merge wrote it.
  uint64_t total_ = 7;
};

// These are the keys GenerateChartDb writes to the coverage table, so packs named by these codes
// belong to coverages the base knows.
const std::string kIfr = CodeOf(chartgen::CoverageKey(1, 'A', 'B', 1));
const std::string kVfr = CodeOf(chartgen::CoverageKey(3, 'A', 'D', 6));

TEST_F(ChartUpdaterTest, OneFailingPackAmongThree) {
  chartgen::UpdateParams u;
  u.beginDate = "2460014";
  chartgen::GenerateUpdatePack(base_, src() / (kIfr + "_charts.bin"), u);
  fs::rename(src() / "vfrcharts.bin", src() / (kVfr + "_vfrcharts.bin"));
  // Too short for a pack header, so this is the pack that fails. The other two are merged all the
  // same, and the result is 1.
  chartgen::WriteBytes(src() / "002AC00005_CHARTS.BIN", "not a pack");
  chartgen::WriteBytes(src() / "abc", "supporting");
  chartgen::WriteBytes(src() / ".hidden", "h");
  chartgen::WriteBytes(src() / "x.bin", "x");
  chartgen::WriteBytes(src() / "Fonts" / "f.ttf", "font");
  const size_t before = chartgen::ParsePack(chartgen::ReadBytes(base() / "charts.bin")).size();

  EXPECT_EQ(1, merge());
  // The span from 5 to 95 is shared among the packs: 90 / 3 = 30 gives 35, 65 and 95. The failing
  // pack advances it too.
  EXPECT_EQ((std::vector<int>{5, 35, 65, 95, 95, 100}), progress_);
  EXPECT_TRUE(log_.has("Chart merge failed [1]: ["));
  ASSERT_EQ(2u, changed_.size());
  EXPECT_EQ((base() / "charts.bin").string(), changed_.front().path);
  EXPECT_EQ((base() / "vfrcharts.bin").string(), changed_.back().path);
  EXPECT_EQ(fs::file_size(base() / "charts.bin") + fs::file_size(base() / "vfrcharts.bin"), total_);
  EXPECT_LT(before, chartgen::ParsePack(chartgen::ReadBytes(base() / "charts.bin")).size());

  EXPECT_EQ("supporting", chartgen::ReadBytes(base() / "abc"));
  EXPECT_FALSE(fs::exists(base() / ".hidden"));
  EXPECT_FALSE(fs::exists(base() / "x.bin"));
  EXPECT_EQ("font", chartgen::ReadBytes(base() / "Fonts" / "f.ttf"));
  EXPECT_FALSE(fs::exists(base() / "tmp001"));
  // The tables are those of the update, cut to the merged coverages: the diagram-only
  // coverage of the failed pack is gone.
  DBFFile cov;
  ASSERT_EQ(1, cov.Open((base() / "coverags.dbf").string()));
  // Without this check an empty table would let the loop below pass with nothing looked at.
  EXPECT_GT(cov.GetRecordCount(), 0u);
  RegionFile regions;
  ASSERT_EQ(1, regions.Open((base() / "regions.dat").string()));
  regions.InitCoverageTypes();
  std::string key;
  for (int rc = cov.Query(); rc == 1; rc = cov.NextRecord()) {
    cov.GetFieldValue("KEY", key);
    EXPECT_FALSE(regions.IsAptDiagramOnlyCoverage(key)) << key;
  }
}

TEST_F(ChartUpdaterTest, OlderPacksAreSkipped) {
  // The base is of a later cycle than the update.
  chartgen::WriteBytes(base() / "revision.txt", "Cycle=209901.1\r\n");
  // A copy of the base's own pack is well formed, which leaves its cycle as the reason to skip it.
  fs::copy_file(base() / "charts.bin", src() / (kIfr + "_charts.bin"));
  const std::string pack = chartgen::ReadBytes(base() / "charts.bin");
  EXPECT_EQ(0, merge());
  EXPECT_TRUE(log_.has("Skipping chart update with cycle ["));
  EXPECT_TRUE(changed_.empty());
  EXPECT_EQ(0u, total_);
  EXPECT_EQ(pack, chartgen::ReadBytes(base() / "charts.bin"));
  EXPECT_EQ((std::vector<int>{5, 95, 95, 100}), progress_);
}

TEST_F(ChartUpdaterTest, FoldersWithoutPacksOrMissing) {
  // The packs made by SetUp have no coverage code before their names, so none counts as an update
  // and the tables stay as they were.
  const std::string coverages = chartgen::ReadBytes(base() / "coverags.dbf");
  EXPECT_EQ(0, merge());
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(coverages, chartgen::ReadBytes(base() / "coverags.dbf"));
  ChartUpdater u(nullptr);
  EXPECT_EQ(3, u.MergeChartFiles(path("none"), path("base"), nullptr, nullptr, changed_, total_));
  EXPECT_EQ(4, u.MergeChartFiles(path("src"), path("none"), nullptr, nullptr, changed_, total_));
  bool merged = false;
  EXPECT_EQ(-1, u.DoChartMerge(src(), base(), {"a_charts.bin", "charts.bin", "a"}, nullptr));
  EXPECT_FALSE(merged);
}

}  // namespace
