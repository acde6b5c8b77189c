// Chart lines merge their packs into one set per subscription; the next cycle
// fetches the delta from the set's cycle, and a set that cannot be used goes.
#include "ChartFolder.h"
#include "ChartGen.h"
#include "ChartUtil.h"
#include "DownloadFixture.h"
#include "sbscripsUtil.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The pack's coverage code (that of the generated IFR coverage key) and the service code,
// whose first six characters name that coverage in the set's regions.
const char* const kCode = "001AB00001";
const char* const kServiceCode = "USIFR1-A";
const char* const kCycle1 = "202301.1";
const char* const kCycle2 = "202302.1";

class ChartMerge : public DownloadFixture {
 protected:
  void SetUp() override {
    DownloadFixture::SetUp();
    chartgen::DbParams p;
    p.airports = 16;
    p.memberBytes = 300;
    p.cutTables = true;
    db_ = chartgen::GenerateChartDb(dir_ / "gen", p);
  }

  fs::path update() const { return fs::path(ActiveUserList::instance()->getUpdateDirectory()); }
  fs::path set(const std::string& sn = "SNA1") const { return update() / sn; }

  // The chart line's row for the pack, served by the fake for that version and from-version.
  void serveChart(const std::string& uid, const std::string& version, const fs::path& pack,
                  const std::string& from, Row cols = {}) {
    fake_.serveFile("/DownloadKELService", pack,
                    {{"unique_service_id", uid}, {"version", version}, {"from_version", from}});
    const std::string bytes = readFile(pack);
    cols.emplace("category", "8");
    cols.emplace("serial_number", "SNA1");
    cols.emplace("service_code", kServiceCode);
    cols.emplace("chart_product_code", "IFR");
    cols.emplace("filename", pack.filename().string());
    cols.emplace("file_size", std::to_string(bytes.size()));
    cols.emplace("file_crc", CalcCRC::crcToString(CalcCRC::CalcCRC32(bytes.data(), bytes.size())));
    addService(uid, version, cols);
  }

  // Downloads the line as a user's request does; the state it ends in.
  static int fetch(const boost::shared_ptr<ServiceLine>& l) {
    l->setPause(false);
    EXPECT_TRUE(l->download());
    return l->currentState();
  }
  // The first cycle of the subscription fetched and merged.
  void mergeFirstCycle(const std::string& uid, const fs::path& pack, Row cols = {}) {
    serveChart(uid, kCycle1, pack, kCycle1, cols);
    ASSERT_EQ(3, fetch(line(uid, kCycle1))) << logText();
  }

  // The members of the set's pack as "name/version/size", against the generated state.
  std::multiset<std::string> setCharts(const fs::path& folder) const {
    std::multiset<std::string> got;
    for (const auto& e : chartgen::ParsePack(chartgen::ReadBytes(ChartFolder::Resolve(folder, "charts.bin"))))
      got.insert(e.name + "/" + std::to_string(e.version) + "/" + std::to_string(e.full));
    return got;
  }
  // The live charts of the airports of the IFR coverage: the set holds that coverage
  // alone, and every fifth generated airport has only the diagram coverage.
  static std::multiset<std::string> live(const chartgen::ChartDb& db) {
    std::set<std::string> diagramOnly;
    for (size_t a = 4; a < db.airports.size(); a += 5) diagramOnly.insert(db.airports[a]);
    std::multiset<std::string> want;
    for (const auto& c : db.charts)
      if (c.live && diagramOnly.count(c.airport) == 0)
        want.insert(c.name + "/" + std::to_string(c.version) + "/" + std::to_string(c.fullSize));
    return want;
  }

  // The text the last error event of the line carried.
  std::string errorText(const std::string& uid, const std::string& version) const {
    const std::string needle = "system_evt[" + uid + ":" + version + "] [EV_DOWNLOAD_ERROR] media_id:[";
    const std::string log = logText();
    const size_t at = log.rfind(needle);
    if (at == std::string::npos) return "<none>";
    const size_t open = log.find("err [", at) + 5;
    return log.substr(open, log.find("]\"", open) - open);
  }

  // No unpack folder stays behind.
  bool noUnpackFolders() const {
    for (fs::directory_iterator it(update()), end; it != end; ++it)
      if (it->path().extension() == ".tc") return false;
    return true;
  }

  chartgen::ChartDb db_;
};

}  // namespace

TEST_F(ChartMerge, AFullPackMergesOnceAndTheNextCycleFetchesItsDeltaBySize) {
  const fs::path full = chartgen::WriteFullServicePack(db_, kCode, kCycle1, dir_ / "packs");
  serveChart("CH", kCycle1, full, kCycle1);
  auto l = line("CH", kCycle1);
  l->setPause(false);
  EXPECT_FALSE(l->isDownloaded());
  EXPECT_TRUE(l->download());
  EXPECT_EQ(3, l->currentState()) << logText();
  EXPECT_TRUE(l->isDownloaded());
  EXPECT_EQ(1, events("CH", kCycle1, "EV_DOWNLOAD_COMPLETED"));
  EXPECT_EQ(0, events("CH", kCycle1, "EV_DOWNLOAD_ERROR"));
  EXPECT_EQ(kCycle1, ChartUtil().GetChartCycle(set()));
  EXPECT_EQ(live(db_), setCharts(set()));
  EXPECT_EQ(set().string(), l->getSourcePath().string());
  // The set's subscription table names the subscription's coverage.
  std::vector<sbscripsUtil::COV2> rows;
  ASSERT_TRUE(sbscripsUtil().readSbscrips(set().string(), rows, "SNA1"));
  for (const auto& r : rows) {
    EXPECT_EQ("SNA1", r.NUM);
    EXPECT_EQ(kCode, r.CODE);
  }
  EXPECT_TRUE(noUnpackFolders());

  // Counted as downloaded from the set alone: a fresh line is not fetched again.
  auto again = line("CH", kCycle1);
  EXPECT_TRUE(again->isDownloaded());
  EXPECT_EQ(3, again->currentState());
  EXPECT_EQ("Service is already downloaded.", again->downloadStart());
  EXPECT_EQ(1u, fetches().size());

  // The next cycle offers a delta from the set's cycle; the full pack is never asked for.
  chartgen::UpdateParams u;
  u.replace = 0.1;
  u.remove = 0.05;
  u.add = 0.1;
  const fs::path delta = chartgen::WriteDeltaServicePack(db_, kCode, kCycle1, kCycle2, u, dir_ / "packs");
  exec("DELETE FROM services");
  serveChart("CH", kCycle2, dir_ / "packs" / chartgen::ServicePackName(kCode, kCycle1, kCycle2), kCycle1,
             {{"filename", chartgen::ServicePackName(kCode, kCycle2, kCycle2)},
              {"file_size", "987654321"},
              {"file_crc", "0badf00d"},
              {"delta1_cycle", kCycle1},
              {"delta1_filesize", std::to_string(fs::file_size(delta))}});
  auto next = line("CH", kCycle2);
  ASSERT_EQ(1u, next->coverages().size());
  const auto& c = next->coverages().front();
  EXPECT_EQ(chartgen::ServicePackName(kCode, kCycle1, kCycle2), c.filename);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(delta)), c.file_size);
  EXPECT_EQ("", c.file_crc);
  EXPECT_EQ(kCycle1, c.from_version);
  EXPECT_EQ(2, next->currentState());
  next->setPause(false);
  EXPECT_TRUE(next->download());
  EXPECT_EQ(3, next->currentState()) << logText();
  ASSERT_EQ(2u, fetches().size());
  EXPECT_EQ(kCycle1, fetches()[1].params.at("from_version"));
  EXPECT_EQ(kCycle2, fetches()[1].params.at("version"));
  EXPECT_EQ(kCycle2, ChartUtil().GetChartCycle(set()));
  EXPECT_EQ(live(db_), setCharts(set()));
  EXPECT_EQ(1, events("CH", kCycle2, "EV_DOWNLOAD_COMPLETED"));
  EXPECT_TRUE(line("CH", kCycle2)->isDownloaded());
  EXPECT_TRUE(noUnpackFolders());
}

// Sets that cannot take the next cycle's delta: removed ones get the full pack
// anew; a kept set whose cycle has no delta gets the full pack merged over it.
TEST_F(ChartMerge, ASetThatCannotBeUsedIsRemovedOrGetsTheFullPack) {
  const struct Case {
    const char* name;
    bool dropCycle;   // the set loses the files that give its cycle
    bool unfinished;  // the service was killed while it merged into the set
    bool reset;       // custom process oem_chart_reset
    bool offerDelta;
    bool removed;
    const char* log;
  } cases[] = {
      {"no cycle", true, false, false, true, true, "Removing bad merged set SNA1"},
      {"unfinished merge", false, true, false, true, true, "Removing unfinished merged set SNA1"},
      {"chart reset", false, false, true, true, true, "Chart reset SNA1"},
      {"no delta from the set's cycle", false, false, false, false, false,
       "Unknown delta set 202301.1 for SNA1"},
  };
  chartgen::DbParams p;
  p.airports = 10;
  p.memberBytes = 300;
  p.seed = 5;
  p.cutTables = true;
  p.beginDate = "2460014";
  const chartgen::ChartDb next = chartgen::GenerateChartDb(dir_ / "next", p);
  const fs::path full1 = chartgen::WriteFullServicePack(db_, kCode, kCycle1, dir_ / "packs");
  const fs::path full2 = chartgen::WriteFullServicePack(next, kCode, kCycle2, dir_ / "packs");
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string uid = "R" + std::to_string(++n);
    exec("DELETE FROM services");
    fs::remove_all(set());
    fs::remove(downloads() / full1.filename());
    fs::remove(downloads() / full2.filename());
    mergeFirstCycle(uid, full1);
    if (k.dropCycle) {
      fs::remove(set() / "revision.txt");
      fs::remove(set() / "charts.ini");
    }
    if (k.unfinished) writeFile(update() / ".unfinished-merges" / "SNA1", "");

    exec("DELETE FROM services");
    Row cols = {{"delta1_cycle", k.offerDelta ? kCycle1 : "202252.1"}, {"delta1_filesize", "1234"}};
    serveChart(uid, kCycle2, full2, kCycle2, cols);
    if (k.reset) addProcess(uid, kCycle2, "oem_chart_reset");
    auto l = line(uid, kCycle2);
    EXPECT_TRUE(logHas(k.log));
    EXPECT_EQ(!k.removed, fs::exists(set()));
    ASSERT_EQ(1u, l->coverages().size());
    EXPECT_EQ(full2.filename().string(), l->coverages().front().filename);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(full2)), l->coverages().front().file_size);
    l->setPause(false);
    const size_t before = fetches().size();
    ASSERT_TRUE(l->download());
    EXPECT_EQ(3, l->currentState()) << logText();
    ASSERT_EQ(before + 1, fetches().size());
    EXPECT_EQ(kCycle2, fetches().back().params.at("from_version"));
    EXPECT_EQ(kCycle2, ChartUtil().GetChartCycle(set()));
    if (k.removed) {
      EXPECT_EQ(live(next), setCharts(set()));
    }
    EXPECT_FALSE(fs::exists(update() / ".unfinished-merges" / "SNA1"));
  }
}

// Every merge failure ends the download with an error event that says why; the
// update folder and what else it holds stay.
TEST_F(ChartMerge, FailuresReachTheUserAndNeverTouchTheUpdateFolder) {
  const fs::path full = chartgen::WriteFullServicePack(db_, kCode, kCycle1, dir_ / "packs");
  // The same set without product codes in its subscription table.
  chartgen::ChartDb bare = chartgen::GenerateChartDb(dir_ / "bare", db_.params);
  chartgen::Table empty;
  empty.fields = {{"NUM", 'C', 32}, {"CODE", 'C', 10}, {"PROD", 'C', 3}};
  chartgen::WriteBytes(bare.folder / "sbscrips.dbf", chartgen::DbfBytes(empty));
  const fs::path noProducts = chartgen::WriteFullServicePack(bare, kCode, kCycle1, dir_ / "bare-packs");
  const fs::path notAZip = dir_ / "junk" / full.filename();
  writeFile(notAZip, randomBytes(4000, 3));
  const struct Case {
    const char* serial;
    fs::path pack;
    const char* productCode;
    std::string text;
  } cases[] = {
      {"", full, "IFR", "Chart merge failed: the serial number '' cannot name a merge folder."},
      {"../up", full, "IFR", "Chart merge failed: the serial number '../up' cannot name a merge folder."},
      {"SNB", noProducts, "", "SNB chart merge failed - coverages setup problem."},
      {"SNC", notAZip, "IFR", "Unzip failed"},
  };
  writeFile(update() / "keep.txt", "kept");
  writeFile(update() / "other" / "set.txt", "kept");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string uid = "F" + std::to_string(++n);
    serveChart(uid, kCycle1, c.pack, kCycle1,
               {{"serial_number", c.serial}, {"chart_product_code", c.productCode}});
    auto l = line(uid, kCycle1);
    EXPECT_EQ(2, fetch(l));
    EXPECT_FALSE(l->isDownloaded());
    EXPECT_EQ(1, events(uid, kCycle1, "EV_DOWNLOAD_ERROR"));
    EXPECT_EQ(c.text, errorText(uid, kCycle1));
    // Nor does a refresh count it downloaded from what the merge left.
    EXPECT_FALSE(line(uid, kCycle1)->isDownloaded());
    EXPECT_EQ("kept", readFile(update() / "keep.txt"));
    EXPECT_EQ("kept", readFile(update() / "other" / "set.txt"));
    EXPECT_TRUE(noUnpackFolders());
    exec("DELETE FROM services");
  }
  EXPECT_FALSE(fs::exists(update().parent_path() / "up"));
}

// The preparation alone: which coverages get a delta, and a numeric serial
// number that never consults the subscription table.
TEST_F(ChartMerge, CoveragesArePreparedForDeltasFromTheSetsCycle) {
  const fs::path full = chartgen::WriteFullServicePack(db_, kCode, kCycle1, dir_ / "packs");
  mergeFirstCycle("P0", full, {{"serial_number", "123456789012"}});
  exec("DELETE FROM services");

  const std::string name2 = chartgen::ServicePackName(kCode, kCycle2, kCycle2);
  const struct Case {
    const char* uid;
    const char* serviceCode;
    std::string filename;
    const char* deltaCycle;
    std::string wantName;  // after the preparation
    bool delta;
    const char* log;
  } cases[] = {
      {"P1", kServiceCode, name2, kCycle1, chartgen::ServicePackName(kCode, kCycle1, kCycle2), true, ""},
      {"P2", "USVFR9-A", name2, kCycle1, name2, false, "New coverage USVFR9 added to 123456789012."},
      {"P3", kServiceCode, "plain.zip", kCycle1, "plain.zip", false,
       "Unexpected file name plain.zip for 123456789012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    addService(c.uid, kCycle2,
               {{"category", "8"},
                {"serial_number", "123456789012"},
                {"service_code", c.serviceCode},
                {"filename", c.filename},
                {"file_size", "5000"},
                {"file_crc", "1234abcd"},
                {"delta1_cycle", c.deltaCycle},
                {"delta1_filesize", "777"}});
    auto l = line(c.uid, kCycle2);
    ASSERT_EQ(1u, l->coverages().size());
    const auto& cov = l->coverages().front();
    EXPECT_EQ(c.wantName, cov.filename);
    EXPECT_EQ(c.delta ? 777 : 5000, cov.file_size);
    EXPECT_EQ(c.delta ? "" : "1234abcd", cov.file_crc);
    // A coverage that keeps its full pack asks for it from the line's version.
    EXPECT_EQ(c.delta ? kCycle1 : "", cov.from_version);
    if (*c.log) {
      EXPECT_TRUE(logHas(c.log)) << c.log;
    }
    EXPECT_TRUE(fs::exists(set("123456789012")));
    exec("DELETE FROM services");
  }
}

// A refresh marks the line 0 while it reloads; that is not an expired line: a
// subscription that gained a coverage keeps its set, and its old coverage the delta.
TEST_F(ChartMerge, ARefreshKeepsTheSetOfASubscriptionThatGainedACoverage) {
  const fs::path full = chartgen::WriteFullServicePack(db_, kCode, kCycle1, dir_ / "packs");
  mergeFirstCycle("G1", full);
  exec("DELETE FROM services");

  addService("G1", kCycle2,
             {{"category", "8"},
              {"serial_number", "SNA1"},
              {"service_code", kServiceCode},
              {"filename", chartgen::ServicePackName(kCode, kCycle2, kCycle2)},
              {"file_size", "5000"},
              {"delta1_cycle", kCycle1},
              {"delta1_filesize", "777"}});
  addService("G2", kCycle2,
             {{"category", "8"},
              {"serial_number", "SNA1"},
              {"service_code", "USVFR6-A"},
              {"filename", chartgen::ServicePackName("003AD00006", kCycle2, kCycle2)},
              {"file_size", "6000"}});
  auto l = line("G1", kCycle2);
  EXPECT_TRUE(logHas("Subscription update is now needed for serial number: 'SNA1'"));
  EXPECT_FALSE(logHas("Removing downloaded data associated with serial number: SNA1"));
  EXPECT_TRUE(fs::exists(set() / "charts.bin"));
  ASSERT_EQ(2u, l->coverages().size());
  for (const auto& c : l->coverages()) {
    const bool old = c.unique_service_id == "G1";
    SCOPED_TRACE(c.unique_service_id);
    EXPECT_EQ(old ? chartgen::ServicePackName(kCode, kCycle1, kCycle2)
                  : chartgen::ServicePackName("003AD00006", kCycle2, kCycle2),
              c.filename);
    EXPECT_EQ(old ? 777 : 6000, c.file_size);
  }
  l->update();
  EXPECT_TRUE(fs::exists(set() / "charts.bin"));
}

// The maker's packs come from a platform whose names ignore case: whatever case the
// packs of two cycles use, the set keeps one file per name and the delta lands in it.
TEST_F(ChartMerge, PacksFindTheirFilesWhateverTheCaseOfTheirNames) {
  const struct Case {
    const char* name;
    bool firstUpper, nextUpper;
  } cases[] = {{"upper, then upper", true, true},
               {"lower, then upper", false, true},
               {"upper, then lower", true, false}};
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string uid = "U" + std::to_string(++n);
    exec("DELETE FROM services");
    fs::remove_all(set());
    chartgen::DbParams p = db_.params;
    p.upperCaseNames = k.firstUpper;
    chartgen::ChartDb db = chartgen::GenerateChartDb(dir_ / ("gen" + uid), p);
    const fs::path full = chartgen::WriteFullServicePack(db, kCode, kCycle1, dir_ / ("packs" + uid));
    mergeFirstCycle(uid, full);

    if (k.nextUpper != k.firstUpper) {
      // The same set, its files renamed to the other case.
      const fs::path other = dir_ / ("gen" + uid + "-other");
      fs::create_directories(other);
      for (fs::directory_iterator it(db.folder), end; it != end; ++it) {
        std::string name = it->path().filename().string();
        for (char& ch : name) ch = static_cast<char>(k.nextUpper ? toupper(ch) : tolower(ch));
        if (fs::is_regular_file(it->status())) fs::copy_file(it->path(), other / name);
      }
      db.folder = other;
      db.params.upperCaseNames = k.nextUpper;
    }
    chartgen::UpdateParams u;
    u.replace = 0.1;
    u.add = 0.1;
    const fs::path delta =
        chartgen::WriteDeltaServicePack(db, kCode, kCycle1, kCycle2, u, dir_ / ("packs" + uid));
    exec("DELETE FROM services");
    serveChart(uid, kCycle2, delta, kCycle1,
               {{"filename", chartgen::ServicePackName(kCode, kCycle2, kCycle2)},
                {"delta1_cycle", kCycle1},
                {"delta1_filesize", std::to_string(fs::file_size(delta))}});
    EXPECT_EQ(3, fetch(line(uid, kCycle2))) << logText();
    EXPECT_EQ(kCycle2, ChartUtil().GetChartCycle(set()));
    EXPECT_EQ(live(db), setCharts(set()));
    std::set<std::string> names;
    for (fs::directory_iterator it(set()), end; it != end; ++it) {
      std::string name = it->path().filename().string();
      for (char& ch : name) ch = static_cast<char>(tolower(ch));
      EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
    }
  }
}

// A merge of the next cycle's delta fails part way, and the set goes: the line
// used to keep naming the delta, so asked again without a refresh it merged the
// delta alone into an empty folder and counted that downloaded. Each failure
// point is followed by a retry on the same line, which fetches the full pack
// and ends with the cycle's full set, byte for byte.
TEST_F(ChartMerge, ARetryAfterAFailedDeltaMergeFetchesTheFullPack) {
  setenv("KEL_TEST_MERGE_HOLD_DIR", (dir_ / "hold").c_str(), 1);
  fs::create_directories(dir_ / "hold");
  const auto release = [&] {
    for (const char* p : {"Unpacking", "Merging", "Finalizing"}) writeFile(dir_ / "hold" / p, "");
  };
  const auto holdFinalizing = [&] { fs::remove(dir_ / "hold" / "Finalizing"); };
  release();
  struct Packs {
    fs::path full1, delta, full2;
  };
  const auto packs = [&](chartgen::ChartDb& db, const fs::path& folder) {
    Packs p;
    p.full1 = chartgen::WriteFullServicePack(db, kCode, kCycle1, folder);
    chartgen::UpdateParams u;
    u.replace = 0.1;
    u.remove = 0.05;
    u.add = 0.1;
    p.delta = chartgen::WriteDeltaServicePack(db, kCode, kCycle1, kCycle2, u, folder);
    p.full2 = chartgen::WriteFullServicePack(db, kCode, kCycle2, folder);
    return p;
  };
  const Packs named = packs(db_, dir_ / "packs");
  // The same subscription whose packs name no product: the first cycle's row
  // gives one, the next cycle's none, so its subscription table cannot be written.
  chartgen::ChartDb bare = chartgen::GenerateChartDb(dir_ / "bare", db_.params);
  chartgen::Table noRows;
  noRows.fields = {{"NUM", 'C', 32}, {"CODE", 'C', 10}, {"PROD", 'C', 3}};
  chartgen::WriteBytes(bare.folder / "sbscrips.dbf", chartgen::DbfBytes(noRows));
  const Packs unnamed = packs(bare, dir_ / "bare-packs");
  const fs::path& full2 = named.full2;
  // The cycle's full set: its full pack merged into no set.
  serveChart("REF", kCycle2, full2, kCycle2, {{"serial_number", "SNREF"}});
  ASSERT_EQ(3, fetch(line("REF", kCycle2))) << logText();
  const auto tree = [](const fs::path& root) {
    std::map<std::string, std::string> files;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
      // The subscription table names the serial number.
      if (fs::is_regular_file(it->status()) && it->path().filename() != "sbscrips.dbf") {
        std::string bytes = readFile(it->path());
        // So does the CRC list, in the table's line.
        if (it->path().filename() == "crcfiles.txt") {
          const size_t at = bytes.find("sbscrips.dbf,");
          if (at != std::string::npos) bytes.erase(at, bytes.find('\n', at) + 1 - at);
        }
        files[fs::relative(it->path(), root).string()] = bytes;
      }
    return files;
  };
  const auto reference = tree(set("SNREF"));
  ASSERT_FALSE(reference.empty());

  using Line = boost::shared_ptr<ServiceLine>;
  const struct Case {
    const char* name;
    std::function<void(const fs::path& set)> before;  // after the preparation
    bool holdFinalizing;
    std::function<void(const Line&, const fs::path& set)> whileFinalizing;
    std::string text;  // the error the download ends with, after the serial number or a pack's path
    bool noProduct = false;
  } cases[] = {
      {"the chart tools' merge",
       [](const fs::path& s) { writeFile(ChartFolder::Resolve(s, "charts.bin"), "damaged"); }, false, nullptr,
       " chart merge failed."},
      {"the subscription table", nullptr, false, nullptr, " chart merge failed - coverages setup problem.",
       true},
      {"finalize", nullptr, true,
       [](const Line&, const fs::path& s) {
         writeFile(ChartFolder::Resolve(s, "charts.bin"), "damaged after the merge");
       },
       " chart finalize failed."},
      {"a pause in Finalizing", nullptr, true, [](const Line& l, const fs::path&) { l->downloadPause(); },
       " chart finalize failed."},
      {"the set gone before the merge", [](const fs::path& s) { fs::remove_all(s); }, false, nullptr,
       " chart merge failed."},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string sn = "SNM" + std::to_string(++n);
    const std::string uid = "M" + std::to_string(n);
    const Packs& p = k.noProduct ? unnamed : named;
    exec("DELETE FROM services");
    for (const fs::path& f : {p.full1, p.delta, p.full2}) fs::remove(downloads() / f.filename());
    release();
    mergeFirstCycle(uid, p.full1, {{"serial_number", sn}});
    exec("DELETE FROM services");
    serveChart(uid, kCycle2, p.full2, kCycle2,
               {{"serial_number", sn},
                {"chart_product_code", k.noProduct ? "" : "IFR"},
                {"delta1_cycle", kCycle1},
                {"delta1_filesize", std::to_string(fs::file_size(p.delta))}});
    fake_.serveFile("/DownloadKELService", p.delta,
                    {{"unique_service_id", uid}, {"version", kCycle2}, {"from_version", kCycle1}});
    auto l = line(uid, kCycle2);
    ASSERT_EQ(p.delta.filename().string(), l->coverages().front().filename);
    if (k.before) k.before(set(sn));
    const size_t before = fetches().size();
    if (k.holdFinalizing) holdFinalizing();
    l->setPause(false);
    std::thread download([&] { l->download(); });
    if (k.holdFinalizing) {
      // The second merge of the subscription: the first cycle's was the first.
      const std::string reached = sn + " chart merge complete. Finalized now.";
      ASSERT_TRUE(await([&] {
        const std::string log = logText();
        const size_t first = log.find(reached);
        return first != std::string::npos && log.find(reached, first + 1) != std::string::npos;
      }));
      // The set is changing: marked as unfinished, whatever ends the merge.
      EXPECT_TRUE(fs::exists(update() / ".unfinished-merges" / sn));
      k.whileFinalizing(l, set(sn));
      release();
    }
    download.join();
    EXPECT_EQ(2, l->currentState());
    EXPECT_FALSE(l->isDownloaded());
    // A finalize failure names the pack's path.
    const std::string error = errorText(uid, kCycle2);
    if (k.text == " chart finalize failed.")
      EXPECT_TRUE(boost::algorithm::ends_with(error, k.text)) << error;
    else
      EXPECT_EQ(sn + k.text, error);
    EXPECT_FALSE(fs::exists(set(sn)));
    EXPECT_FALSE(fs::exists(update() / ".unfinished-merges" / sn));
    ASSERT_EQ(before + 1, fetches().size());
    // The line names the full pack again, and so does a fresh one.
    for (const Line& seen : {l, line(uid, kCycle2)}) {
      const auto& c = seen->coverages().front();
      EXPECT_EQ(p.full2.filename().string(), c.filename);
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(p.full2)), c.file_size);
      EXPECT_EQ(CalcCRC::crcToString(CalcCRC::CalcCRC32(readFile(p.full2).data(), fs::file_size(p.full2))),
                c.file_crc);
    }
    if (k.noProduct) {
      // Nothing names a product still: the full pack fails the same way, and leaves no set.
      EXPECT_EQ(2, fetch(l));
      ASSERT_EQ(before + 2, fetches().size());
      EXPECT_EQ(kCycle2, fetches().back().params.at("from_version"));
      EXPECT_FALSE(fs::exists(set(sn)));
      EXPECT_FALSE(l->isDownloaded());
      continue;
    }

    EXPECT_EQ(3, fetch(l)) << logText();
    ASSERT_EQ(before + 2, fetches().size());
    EXPECT_EQ(kCycle2, fetches().back().params.at("from_version"));
    EXPECT_EQ(kCycle2, ChartUtil().GetChartCycle(set(sn)));
    const auto got = tree(set(sn));
    EXPECT_EQ(reference.size(), got.size());
    for (const auto& f : reference) {
      const auto it = got.find(f.first);
      EXPECT_TRUE(it != got.end() && it->second == f.second) << f.first;
    }
    EXPECT_TRUE(l->isDownloaded());
  }
  unsetenv("KEL_TEST_MERGE_HOLD_DIR");
}

// The newer version's merge fails and its set goes: the older version of the
// subscription used to count downloaded until the next refresh, so its
// transfer failed on the missing set and a download was refused.
TEST_F(ChartMerge, WhenTheSetGoesEveryLineOfTheSubscriptionShowsIt) {
  const fs::path full1 = chartgen::WriteFullServicePack(db_, kCode, kCycle1, dir_ / "packs");
  chartgen::UpdateParams u;
  u.replace = 0.1;
  const fs::path delta = chartgen::WriteDeltaServicePack(db_, kCode, kCycle1, kCycle2, u, dir_ / "packs");
  const fs::path full2 = chartgen::WriteFullServicePack(db_, kCode, kCycle2, dir_ / "packs");
  serveChart("CH", kCycle1, full1, kCycle1);
  owner_->update();
  const auto older = owner_->getService("CH", kCycle1);
  ASSERT_TRUE(older);
  ASSERT_EQ(3, fetch(older)) << logText();
  serveChart("CH", kCycle2, full2, kCycle2,
             {{"delta1_cycle", kCycle1}, {"delta1_filesize", std::to_string(fs::file_size(delta))}});
  fake_.serveFile("/DownloadKELService", delta,
                  {{"unique_service_id", "CH"}, {"version", kCycle2}, {"from_version", kCycle1}});
  owner_->update();
  const auto newer = owner_->getService("CH", kCycle2);
  ASSERT_TRUE(newer);
  ASSERT_EQ(3, older->currentState());
  EXPECT_EQ("Service is already downloaded.", older->downloadStart());

  writeFile(ChartFolder::Resolve(set(), "charts.bin"), "damaged");
  EXPECT_EQ(2, fetch(newer));
  EXPECT_EQ("SNA1 chart merge failed.", errorText("CH", kCycle2));
  ASSERT_FALSE(fs::exists(set()));
  EXPECT_FALSE(older->isDownloaded());
  EXPECT_EQ(2, older->currentState());
  EXPECT_EQ("", older->downloadStart());
  ServiceLine::m_processQueue.removeService(older);
}

// A lookup of the user holds the line-up while it waits for each line's lock.
// A line whose set goes must not ask for the line-up while it holds its own
// lock, or the lookup and the line wait for each other for ever. The older
// line is held here, as its own refresh would hold it, so that the lookup
// stays inside the line-up; the line whose set goes comes before it.
TEST_F(ChartMerge, ALineWhoseSetGoesLetsGoOfItBeforeItAsksTheLineUp) {
  const fs::path full1 = chartgen::WriteFullServicePack(db_, kCode, kCycle1, dir_ / "packs");
  chartgen::UpdateParams u;
  u.replace = 0.1;
  const fs::path delta = chartgen::WriteDeltaServicePack(db_, kCode, kCycle1, kCycle2, u, dir_ / "packs");
  const fs::path full2 = chartgen::WriteFullServicePack(db_, kCode, kCycle2, dir_ / "packs");
  using Line = boost::shared_ptr<ServiceLine>;
  const struct Case {
    const char* name;
    std::function<void(const fs::path& set)> spoil;  // what makes the set go
    std::function<void(const Line&)> run;            // what removes it
  } cases[] = {
      {"a refresh finds a merge that ended half way",
       [this](const fs::path& s) { writeFile(update() / ".unfinished-merges" / s.filename(), ""); },
       [](const Line& l) { l->update(); }},
      {"a merge fails",
       [](const fs::path& s) { writeFile(ChartFolder::Resolve(s, "charts.bin"), "damaged"); },
       [](const Line& l) {
         l->setPause(false);
         l->download();
       }},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string uid = "LO" + std::to_string(++n), sn = "SNLO" + std::to_string(n);
    for (const fs::path& f : {full1, delta, full2}) fs::remove(downloads() / f.filename());
    // Sorted by tail number: the newer version comes first.
    mergeFirstCycle(uid, full1, {{"serial_number", sn}, {"oracle_aircraft_tail_number", "N" + sn + "2"}});
    serveChart(uid, kCycle2, full2, kCycle2,
               {{"serial_number", sn},
                {"oracle_aircraft_tail_number", "N" + sn + "1"},
                {"delta1_cycle", kCycle1},
                {"delta1_filesize", std::to_string(fs::file_size(delta))}});
    fake_.serveFile("/DownloadKELService", delta,
                    {{"unique_service_id", uid}, {"version", kCycle2}, {"from_version", kCycle1}});
    owner_->update();
    const Line older = owner_->getService(uid, kCycle1), newer = owner_->getService(uid, kCycle2);
    ASSERT_TRUE(older && newer);
    ASSERT_EQ(3, older->currentState()) << logText();
    k.spoil(set(sn));

    std::unique_lock<std::shared_mutex> held(older->lineLock());
    older->refreshHoldForTest().arm();
    auto lookup = std::async(std::launch::async, [&] { return owner_->toTailJson("", "", "", ""); });
    // The lookup has passed the newer line and come for the older one's lock.
    auto arrived = std::async(std::launch::async, [&] { older->refreshHoldForTest().hold(); });
    const bool inLineUp = arrived.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    older->refreshHoldForTest().release();
    EXPECT_TRUE(inLineUp);
    auto work = std::async(std::launch::async, [&] { k.run(newer); });
    const bool gone = await([&] { return !fs::exists(set(sn)); });
    EXPECT_TRUE(gone);
    // Free at once when the order is kept; never, while the lookup waits, when not.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gone && newer->isWorking() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(newer->isWorking()) << "the line waits for the line-up while it holds its own lock";
    held.unlock();
    ASSERT_EQ(std::future_status::ready, lookup.wait_for(std::chrono::seconds(60)));
    ASSERT_EQ(std::future_status::ready, work.wait_for(std::chrono::seconds(60)));
    EXPECT_NE(std::string::npos, lookup.get().find("\"total_services\":\"" + std::to_string(2 * n) + "\""));
    // The older version no longer counts downloaded either.
    EXPECT_FALSE(older->isDownloaded());
    EXPECT_EQ(2, older->currentState());
  }
}
