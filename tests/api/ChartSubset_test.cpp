// The chart subset of a signed-in user's subscription over a generated chart database: lookup,
// values, estimates, the JSON texts, the cut, the store and the upload to the fake maker
// service, and the four commands run as the dispatcher runs them.
#include "../charts/gen/ChartGen.h"
#include "../lineup/DownloadFixture.h"
#include "ChartCovUtil.h"
#include "ChartSubsetRecord.h"
#include "ChartUtil.h"
#include "DBFFile.h"
#include "MergeSetLock.h"
#include "RunCmd.h"
#include "SubsetCmds.h"
#include "strutil.h"

#include <json/json.h>
#include <boost/filesystem.hpp>

#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = boost::filesystem;
using chartSubset::ChartSubset;

// Stored as the sign-in keeps it: already in its sent, percent-encoded form.
const char* const kPassHash = "ab%2Bcd";

// Airport i of the generated set: its identifier.
std::string aid(int i) { return std::string("AAA") + static_cast<char>('A' + i); }

std::vector<std::string> airportsOf(const fs::path& table) {
  std::vector<std::string> ids;
  DBFFile t;
  if (t.Open(table.string()) != 1) return ids;
  std::string id;
  for (int rc = t.Query(); rc == 1; rc = t.NextRecord()) {
    t.GetFieldValue("F5_6", id);
    ids.push_back(id);
  }
  return ids;
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Pilot (customer C1) is the active user with chart subscription C8 (serial SN1, 12 generated
// airports with positions), a chart line without serial number and a navigation line; the
// registry also holds "other" (C2) with chart subscription D8 (serial SN2).
class Subset : public DownloadFixture {
 protected:
  Subset() {
    fake_.acceptSubsetUploads();
    const Row chart = {{"category", "8"}, {"can_subset", "1"}, {"coverage_desc", "Charts"}};
    Row c8 = chart, d8 = chart, e8 = chart;
    c8["serial_number"] = "SN1";
    d8["serial_number"] = "SN2";
    d8["customer_number"] = "C2";
    addService("C8", "2011", c8);
    addService("D8", "2011", d8);
    addService("E8", "2011", e8);
    addService("N1", "2011");
    wispdb().AddLogin("pilot", kPassHash, "sid", "C1", true);
    chartgen::DbParams p;
    p.placed = true;
    p.cutTables = true;
    p.memberBytes = 300;
    db_ = chartgen::GenerateChartDb(merge("SN1"), p);
    cycle_ = ChartUtil().GetChartCycle(merge("SN1"));
  }
  void SetUp() override {
    DownloadFixture::SetUp();
    ActiveUserList::instance()->addUser("C2", "other", "other-hash");
    ActiveUserList::instance()->addUser("C1", "pilot", kPassHash);
  }
  fs::path merge(const std::string& serial) const {
    return fs::path(ActiveUserList::instance()->getUpdateDirectory()) / serial;
  }
  // What the cut of the filter leaves, in bytes, made in a folder of its own; the estimate
  // leaves out the CRC list that the cut rewrites.
  uint64_t cutSize(ChartSubset& s) {
    const fs::path dst = dir_ / ("cut" + std::to_string(++cuts_));
    EXPECT_TRUE(s.makeSubset(merge("SN1"), dst));
    return ChartCovUtil::GetFileSizeTotal(dst, false) - fs::file_size(dst / "crcfiles.txt");
  }
  static std::string storedRow() {
    return wispdb().getValue1<std::string>(
        "select x1 || '|' || y1 || '|' || x2 || '|' || y2 || '|' || rwylen || '|' || enabled || '|' || icao "
        "from subset where serial_number = 'SN1'");
  }
  static ChartSubset box(const std::string& x1, const std::string& y1, const std::string& x2,
                         const std::string& y2, const std::string& rwylen = "0",
                         const std::string& icaos = "") {
    return ChartSubset("C8", "2011", "pilot", x1, y1, x2, y2, rwylen, icaos);
  }

  chartgen::ChartDb db_;
  std::string cycle_;
  int cuts_ = 0;
};

TEST_F(Subset, OnlyAChartSubscriptionOfTheRequestingUserIsFound) {
  const struct {
    const char* uid;
    const char* user;
    const char* error;
  } cases[] = {
      {"N1", "pilot", "Can not subset a non chart service."},
      {"E8", "pilot", "Unable to find serial number for E8 2011"},
      {"X9", "pilot", "Unable to find serial number for X9 2011"},
      // Another signed-in user's subscription, asked for by name and by that user's customer number.
      {"D8", "pilot", "Unable to find serial number for D8 2011"},
      {"C8", "other", "Unable to find serial number for C8 2011"},
      {"C8", "C1", "Unable to find serial number for C8 2011"},
      {"C8", "", "Unable to find serial number for C8 2011"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uid) + " for " + c.user);
    for (int fromTable = 0; fromTable < 2; ++fromTable) {
      try {
        if (fromTable != 0)
          ChartSubset(c.uid, "2011", c.user);
        else
          ChartSubset(c.uid, "2011", c.user, "1", "2", "3", "4", "0", "");
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(c.error, std::string(e.what()));
      }
    }
  }
  EXPECT_EQ("SN1", ChartSubset("C8", "2011", "pilot").serialNumber());
}

TEST_F(Subset, RequestValuesAreKeptAsGivenAndOnlyWarnedAbout) {
  const struct {
    std::vector<std::string> in;  // x1, y1, x2, y2, rwylen, icaos
    std::string stored;
    bool filter;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"", "", "", "", "", ""}, "0|0|0|0|0|0|", false, {}},
      {{"0.0", "0", "0", "0", "0", ""}, "0.0|0|0|0|0|1|", true, {}},
      {{"0", "0", "0", "0", "1200", "KSEA"}, "0|0|0|0|1200|0|KSEA", true, {}},
      {{"-122,5", "47.5", "abc", "46", "12ft", "ksea, KBFI"},
       "-122,5|47.5|abc|46|12ft|1|ksea, KBFI",
       true,
       {"Possible bad x1 -122,5", "Possible bad x2 abc", "Possible bad run way length 12ft",
        "Possible bad icao ksea, KBFI"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    fs::remove(dir_ / "wisp.log");
    ChartSubset s("C8", "2011", "pilot", c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5]);
    EXPECT_EQ(c.filter, s.filterSet());
    ASSERT_TRUE(s.saveSubset());
    EXPECT_EQ(c.stored, storedRow());
    for (const std::string& w : c.warnings) EXPECT_TRUE(logHas(w)) << w;
    if (c.warnings.empty()) {
      EXPECT_FALSE(logHas("Possible bad"));
    }
  }
  EXPECT_EQ(1, wispdb().getValue1<int>("select count(*) from subset"));
}

TEST_F(Subset, EstimatesAsJsonMatchTheCut) {
  // No filter: nothing is estimated.
  EXPECT_EQ("{\"subset_datasize\":\"0.0 MB\",\"subset_airports\":\"0\"}\n", box("0", "0", "", "").jsonSize());

  // Airports 0 to 2 (IFR) and 0 (VFR); runways of 8000 at airports 3, 7, 11 (IFR) and 3 (VFR).
  const struct {
    const char* name;
    ChartSubset subset;
    int airports;
  } cases[] = {
      {"box", box("-82.5", "32.5", "-79.5", "29.5"), 4},
      {"runway", box("0", "0", "0", "0", "7000"), 4},
      {"runway and list", box("0", "0", "0", "0", "7000", "AAAB"), 5},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    const std::string json = c.subset.jsonSize();
    EXPECT_EQ(16u, c.subset.totalAirports());  // 12 IFR and 4 VFR records
    EXPECT_EQ("{\"subset_datasize\":\"" + strutil::bytesToString(cutSize(c.subset)) +
                  "\",\"subset_airports\":\"" + std::to_string(c.airports) + "\"}\n",
              json);
  }

  // A set that doubles on the medium counts its cut twice.
  addProcess("C8", "2011", "oem_honeywell_ddl");
  ActiveUserList::instance()->getUser("pilot")->update();
  ChartSubset doubled = box("-82.5", "32.5", "-79.5", "29.5");
  ChartSubset plain = box("-82.5", "32.5", "-79.5", "29.5");
  doubled.calcSubsetSize();
  EXPECT_EQ(2 * cutSize(plain), doubled.sizeInSubset());

  // Chart data missing: logged, and the sizes stay 0.
  fs::remove_all(merge("SN1"));
  EXPECT_EQ("{\"subset_datasize\":\"0.0 MB\",\"subset_airports\":\"0\"}\n",
            box("1", "1", "1", "1").jsonSize());
  EXPECT_TRUE(logHas("Failed to get subset result size [SN1]"));
}

TEST_F(Subset, SubsetJsonWithTotalsAndTheCoveragesOfTheLocalCycle) {
  std::vector<chartSubset::Coverage> rows = {
      {"SN1", "USIFR1AB", cycle_, "", "IFR \"US\"", "", "", "", ""},
      {"SN1", "USVFR6AD", cycle_, "", "Stored bounds", "1", "2", "3", "4"},
      {"SN1", "USIFR1AB", "201001.1", "", "Old cycle", "", "", "", ""},
      {"SN1", "NOSUCH", cycle_, "", "Unknown code", "", "", "", ""},
      {"SN2", "USIFR1AB", cycle_, "", "Other subscription", "", "", "", ""},
  };
  chartSubset::updateCoverageInfo(rows);
  const std::string total = strutil::bytesToString(ChartCovUtil::GetFileSizeTotal(merge("SN1"), false));
  // The IFR airports (all but 4 and 9) span N30 to N41 and W80 to W91.
  const std::string coverages =
      "\"Coverages\":[{\"description\":\"IFR \\\"US\\\"\",\"x1\":\"-91.000000\",\"y1\":\"41.000000\","
      "\"x2\":\"-80.000000\",\"y2\":\"30.000000\"},"
      "{\"description\":\"Stored bounds\",\"x1\":\"1\",\"y1\":\"2\",\"x2\":\"3\",\"y2\":\"4\"}]";
  const std::string bare =
      "{\"subscription_datasize\":\"" + total + "\",\"subscription_airports\":\"12\"," + coverages + "}\n";
  EXPECT_EQ(bare, ChartSubset("C8", "2011", "pilot").toJson());
  // The worked-out bounds were stored; a second call finds them.
  EXPECT_EQ("-91.000000|41.000000|-80.000000|30.000000",
            wispdb().getValue1<std::string>(
                "select x1 || '|' || y1 || '|' || x2 || '|' || y2 from coverage "
                "where serial_number = 'SN1' and version = ? and description like 'IFR%'",
                cycle_));
  EXPECT_EQ(bare, ChartSubset("C8", "2011", "pilot").toJson());

  ChartSubset stored = box("-82.5", "32.5", "-79.5", "29.5", "0", "AAAD");
  ASSERT_TRUE(stored.saveSubset());
  ChartSubset cut = box("-82.5", "32.5", "-79.5", "29.5", "0", "AAAD");
  const std::string subsetSize = strutil::bytesToString(cutSize(cut));
  EXPECT_EQ(
      "{\"subset_datasize\":\"" + subsetSize +
          "\",\"subset_airports\":\"6\",\"subset_rwylen\":\"0\",\"subset_x1\":\"-82.5\",\"subset_y1\":\"32."
          "5\","
          "\"subset_x2\":\"-79.5\",\"subset_y2\":\"29.5\",\"icaos\":\"AAAD\",\"subscription_datasize\":\"" +
          total + "\",\"subscription_airports\":\"16\"," + coverages + "}\n",
      ChartSubset("C8", "2011", "pilot").toJson());
}

TEST_F(Subset, ASerialNumberThatIsNoPlainFolderNameHasNoChartData) {
  // It would name SN1's folder from inside the update folder.
  addService("P8", "2011", {{"category", "8"}, {"serial_number", "../update/SN1"}});
  ActiveUserList::instance()->getUser("pilot")->update();
  ChartSubset s("P8", "2011", "pilot");
  EXPECT_FALSE(s.calcSubsetSize());
  EXPECT_EQ(0u, s.totalAirports());
  EXPECT_TRUE(logHas("Failed to get chart subscription totals [../update/SN1]"));
  ChartSubset boxed("P8", "2011", "pilot", "-82.5", "32.5", "-79.5", "29.5", "0", "");
  EXPECT_FALSE(boxed.calcSubsetSize());
  EXPECT_EQ(0u, boxed.totalAirports());
}

TEST_F(Subset, StoredTextThatIsNotUtf8IsReadAsWindows1252) {
  // What the maker's list or an old request left: Windows-1252 bytes, not UTF-8.
  insert("coverage", {{"serial_number", "SN1"},
                      {"service_code", "USIFR1AB"},
                      {"version", cycle_},
                      {"description", "Caf\xE9 \x80"},
                      {"x1", "1"},
                      {"y1", "2"},
                      {"x2", "3"},
                      {"y2", "\xC3\xA9"}});
  ASSERT_TRUE(box("0", "0", "0", "0", "100", "K\xE9").saveSubset());
  const std::string json = ChartSubset("C8", "2011", "pilot").toJson();
  EXPECT_NE(std::string::npos, json.find("\"icaos\":\"K\xC3\xA9\"")) << json;
  // UTF-8 already stays as it is.
  EXPECT_NE(std::string::npos,
            json.find("{\"description\":\"Caf\xC3\xA9 \xE2\x82\xAC\",\"x1\":\"1\",\"y1\":\"2\",\"x2\":\"3\","
                      "\"y2\":\"\xC3\xA9\"}"))
      << json;
}

TEST_F(Subset, MakeSubsetKeepsAllNoneOrSomeAirports) {
  std::string every;
  for (const std::string& id : db_.airports) every += id + " ";
  const fs::path dst = dir_ / "dst";

  // Every airport kept: the full set goes on.
  EXPECT_FALSE(box("0", "0", "0", "0", "1", every).makeSubset(merge("SN1"), dst));
  EXPECT_TRUE(logHas("Subset includes all airports SN1."));
  EXPECT_FALSE(fs::exists(dst / "charts.bin"));

  const struct {
    const char* name;
    ChartSubset subset;
    fs::path src;
    const char* error;
    const char* log;
  } failures[] = {
      {"none", box("10", "10", "20", "5"), merge("SN1"), "No airports in subset. Re-subset and try again.",
       "Subset includes no airports SN1."},
      {"no chart data", box("10", "10", "20", "5"), dir_ / "nothing",
       "Unable to subset charts. Re-subset and try again.",
       "Unable to subset coverage [err:1] [0 / 0]: [0] [10.0000 10.0000 5.0000 20.0000]"},
  };
  for (auto f : failures) {
    SCOPED_TRACE(f.name);
    try {
      f.subset.makeSubset(f.src, dir_ / "failed");
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(f.error, std::string(e.what()));
    }
    EXPECT_TRUE(logHas(f.log));
  }

  // Some: airports 0 to 2 by the box and 5 by the list, with their charts only.
  ASSERT_TRUE(box("-82.5", "32.5", "-79.5", "29.5", "0", "AAAF").makeSubset(merge("SN1"), dst));
  const std::set<std::string> kept = {aid(0), aid(1), aid(2), aid(5)};
  std::set<std::string> charted;
  for (const std::string& id : airportsOf(dst / "charts.dbf")) charted.insert(id);
  EXPECT_EQ(kept, charted);
  std::set<std::string> packed, wanted;
  for (const chartgen::PackEntry& e : chartgen::ParsePack(chartgen::ReadBytes(dst / "charts.bin")))
    packed.insert(e.name);
  for (const chartgen::ChartInfo& c : db_.charts) {
    if (kept.count(c.airport) != 0) wanted.insert(c.name);
  }
  EXPECT_EQ(wanted, packed);
  EXPECT_NE(chartgen::ReadBytes(merge("SN1") / "crcfiles.txt"), chartgen::ReadBytes(dst / "crcfiles.txt"));
}

TEST_F(Subset, UploadSendsTheStoredRowWithEveryValueEncoded) {
  const std::string list = "KSEA, K&B%41+#";
  ChartSubset saved = box("-82.5", "32.5", "-79.5", "29.5", "8000", list);
  ASSERT_TRUE(saved.saveSubset());
  // Request values that were not saved are not what is sent.
  ASSERT_TRUE(box("1", "1", "1", "1", "5", "ZZZZ").uploadSubset());
  ASSERT_TRUE(saved.uploadSubset());
  wispdb().execute("delete from subset");
  // Without a row the values read as "0"; the white list stays the object's.
  ASSERT_TRUE(box("1", "2", "3", "4", "5", "ZZZZ").uploadSubset());

  const auto uploads = fake_.subsetUploads();
  ASSERT_EQ(3u, uploads.size());
  wispconfig cfg;
  std::map<std::string, std::string> want = {{"username", "pilot"},
                                             {"pwhash", "ab+cd"},
                                             {"qs_serial_number", "SN1"},
                                             {"x1", "-82.5"},
                                             {"y1", "32.5"},
                                             {"x2", "-79.5"},
                                             {"y2", "29.5"},
                                             {"runway", "8000"},
                                             {"on", "1"},
                                             {"white_list", list},
                                             {"tova_version", cfg.GetAppVersion()},
                                             {"client_type", cfg.GetClientType()}};
  for (size_t i = 0; i < 2; ++i) {
    std::map<std::string, std::string> got = uploads[i].params;
    EXPECT_EQ(1u, got.erase("cov_check"));
    EXPECT_EQ(want, got) << uploads[i].query;
    EXPECT_EQ(13, uploads[i].queryKeyCount);
    EXPECT_NE(std::string::npos, uploads[i].query.find("&pwhash=ab%2Bcd&")) << uploads[i].query;
    EXPECT_NE(std::string::npos, uploads[i].query.find("&white_list=KSEA%2C%20K%26B%2541%2B%23&"))
        << uploads[i].query;
  }
  for (const auto& k : {"x1", "y1", "x2", "y2", "runway", "on"}) want[k] = "0";
  want["white_list"] = "ZZZZ";
  std::map<std::string, std::string> got = uploads[2].params;
  got.erase("cov_check");
  EXPECT_EQ(want, got);
  // The URL carries the pass hash; the log shows it masked.
  EXPECT_FALSE(logHas("ab%2Bcd")) << logText();
}

TEST_F(Subset, AFailedUploadKeepsTheStoredRow) {
  ChartSubset s = box("-82.5", "32.5", "-79.5", "29.5");
  ASSERT_TRUE(s.saveSubset());
  testsupport::FakeFailure refuse;
  refuse.status = 500;
  fake_.addFailure("/setsubsetregion.php", refuse);
  EXPECT_FALSE(s.uploadSubset());
  EXPECT_TRUE(logHas("Unable to save subset to server SN1"));
  EXPECT_EQ("-82.5|32.5|-79.5|29.5|0|1|", storedRow());

  wispdb().execute("delete from logins");
  EXPECT_FALSE(s.uploadSubset());
  EXPECT_TRUE(logHas("Unable to get pilot data from database"));
  EXPECT_EQ(1u, fake_.subsetUploads().size());
}

TEST_F(Subset, SavingReloadsTheLinesSubsetValues) {
  const auto line = ActiveUserList::instance()->getService("pilot", "C8", "2011");
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->subsetEnabled());
  ASSERT_TRUE(box("0", "0", "0", "0", "4000", "AAAB").saveSubset());
  EXPECT_TRUE(line->subsetEnabled());
  EXPECT_EQ(4000u, line->subsetRunwayLength());
  EXPECT_EQ("AAAB", line->subsetIcao());
  ASSERT_TRUE(box("0", "0", "0", "0", "0", "").saveSubset());
  EXPECT_FALSE(line->subsetEnabled());
}

TEST_F(Subset, CommandsWorkOnTheSessionUsersSubscription) {
  GetSubsetCmd get;
  ApplySubsetCmd apply;
  SaveSubsetCmd save;
  GetAirportsCmd airports;
  for (HttpCmd* c : std::vector<HttpCmd*>{&get, &apply, &save, &airports}) EXPECT_TRUE(c->needsAuth);
  const QueryParams boxed = {{"uid", "C8"},   {"version", "2011"}, {"x1", "-82.5"}, {"y1", "32.5"},
                             {"x2", "-79.5"}, {"y2", "29.5"},      {"rwylen", ""},  {"icaos", "AAAF"}};

  Reply r = run(apply, "pilot", boxed);
  EXPECT_EQ(0, r.code);
  EXPECT_EQ("", r.header);
  EXPECT_EQ(box("-82.5", "32.5", "-79.5", "29.5", "0", "AAAF").jsonSize(), r.body);
  EXPECT_EQ(0, wispdb().getValue1<int>("select count(*) from subset"));

  const size_t refreshes = count(logText(), "system_evt[:] [EV_REFRESH_NEEDED]");
  r = run(save, "pilot", boxed);
  EXPECT_EQ(200, r.code);
  EXPECT_EQ("", r.body);
  EXPECT_EQ("-82.5|32.5|-79.5|29.5|0|1|AAAF", storedRow());
  EXPECT_EQ(1u, fake_.subsetUploads().size());
  EXPECT_EQ(refreshes + 1, count(logText(), "system_evt[:] [EV_REFRESH_NEEDED]"));

  r = run(get, "pilot", {{"uid", "C8"}, {"version", "2011"}});
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(ChartSubset("C8", "2011", "pilot").toJson(), r.body);
  EXPECT_EQ(0u, r.body.find("{\"subset_datasize\":")) << r.body;

  // The maker's service unreachable: stored all the same, 204.
  testsupport::FakeFailure refuse;
  refuse.status = 500;
  fake_.addFailure("/setsubsetregion.php", refuse);
  QueryParams changed = boxed;
  changed["rwylen"] = "3000";
  r = run(save, "pilot", changed);
  EXPECT_EQ(204, r.code);
  EXPECT_EQ("", r.body);
  EXPECT_EQ("-82.5|32.5|-79.5|29.5|3000|1|AAAF", storedRow());
  EXPECT_EQ(refreshes + 1, count(logText(), "system_evt[:] [EV_REFRESH_NEEDED]"));

  // Another user's subscription is not found.
  EXPECT_THROW(run(save, "pilot", {{"uid", "D8"}, {"version", "2011"}}), std::invalid_argument);
  EXPECT_THROW(run(get, "other", {{"uid", "C8"}, {"version", "2011"}}), std::invalid_argument);
}

TEST_F(Subset, AirportListOfTheSessionUsersChartService) {
  GetAirportsCmd airports;
  const std::string none = "{\"Airports\": []}";
  // The generated set has no state and country tables yet.
  EXPECT_EQ(none, run(airports, "pilot", {{"uid", "C8"}, {"version", "2011"}}).body);
  EXPECT_TRUE(logHas("Chart data not fond at "));
  chartgen::Table states;
  states.fields = {{"ST_PR", 'C', 2}, {"ST_PR_NAME", 'C', 20}};
  chartgen::WriteBytes(merge("SN1") / "state.dbf", chartgen::DbfBytes(states));
  chartgen::Table countries;
  countries.fields = {{"J5_3", 'C', 4}, {"CNTRY_NAME", 'C', 20}};
  countries.rows = {{"KAAA", "Country \x80"}};
  chartgen::WriteBytes(merge("SN1") / "country.dbf", chartgen::DbfBytes(countries));

  const Reply r = run(airports, "pilot", {{"uid", "C8"}, {"version", "2011"}});
  EXPECT_EQ(0, r.code);
  Json::Value v;
  std::istringstream in(r.body);
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) << errors << r.body;
  // The VFR airports are all in the IFR table.
  ASSERT_EQ(12u, v["Airports"].size());
  EXPECT_EQ("AAAA", v["Airports"][0]["icao"].asString());
  EXPECT_EQ("KAAA", v["Airports"][0]["country"].asString());
  EXPECT_EQ("Country \u20ac", v["Airports"][0]["country_code"].asString());
  EXPECT_EQ("", v["Airports"][1]["country_code"].asString());

  const struct {
    const char* user;
    QueryParams params;
    const char* log;
  } refused[] = {
      {"pilot", {{"uid", "D8"}, {"version", "2011"}}, "Airport list unable to find service D8 2011"},
      {"other", {{"uid", "C8"}, {"version", "2011"}}, "Airport list unable to find service C8 2011"},
      {"pilot", {{"uid", "N1"}, {"version", "2011"}}, "Not a chart service "},
      {"pilot", {{"version", "2011"}}, "Missing airport data;   2011"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.log);
    const Reply no = run(airports, c.user, c.params);
    EXPECT_EQ(0, no.code);
    EXPECT_EQ(none, no.body);
    EXPECT_TRUE(logHas(c.log));
  }
}

}  // namespace

// The dialog's reads of the set used to run while a merge rewrote it or a
// transfer read it, and showed an empty or mixed result. They take the set's
// turn only when it is free at once, and answer as without chart data
// otherwise, so a request is not held for a whole merge or transfer; a set
// that a merge left half done is no chart data either.
TEST_F(Subset, TheDialogsReadsAnswerWithoutChartDataWhileTheSetIsBusyOrHalfMerged) {
  // The tables the airport list also needs.
  chartgen::Table states;
  states.fields = {{"ST_PR", 'C', 2}, {"ST_PR_NAME", 'C', 20}};
  chartgen::WriteBytes(merge("SN1") / "state.dbf", chartgen::DbfBytes(states));
  chartgen::Table countries;
  countries.fields = {{"J5_3", 'C', 4}, {"CNTRY_NAME", 'C', 20}};
  chartgen::WriteBytes(merge("SN1") / "country.dbf", chartgen::DbfBytes(countries));
  std::vector<chartSubset::Coverage> rows = {{"SN1", "USIFR1AB", cycle_, "", "IFR", "", "", "", ""}};
  chartSubset::updateCoverageInfo(rows);
  const auto bounds = [&] {
    return wispdb().getValue1<std::string>(
        "select x1 || '|' || y1 || '|' || x2 || '|' || y2 from coverage where serial_number = 'SN1'");
  };
  const struct Case {
    const char* name;
    bool busy;
  } cases[] = {{"held by a merge or a transfer", true}, {"left half merged", false}};
  struct Answers {
    std::string airports, json, bounds;
    bool totalsSized = true, boxedSized = true;
    size_t totalAirports = 1;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::promise<void> held, done;
    std::thread holder;
    if (k.busy) {
      holder = std::thread([&] {
        const MergeSetLock turn(merge("SN1"));
        held.set_value();
        done.get_future().wait();
      });
      ASSERT_EQ(std::future_status::ready, held.get_future().wait_for(std::chrono::seconds(60)));
    } else {
      testsupport::writeFile(merge("SN1").parent_path() / ".unfinished-merges" / "SN1", "");
    }
    // Read aside: a read that waits for the busy set fails the case here, and
    // ends once the holder lets the set go.
    auto reading = std::async(std::launch::async, [&] {
      Answers a;
      a.airports = chartSubset::getAirportList("pilot", "C8", "2011");
      ChartSubset totals("C8", "2011", "pilot");
      a.totalsSized = totals.calcSubsetSize();
      a.totalAirports = totals.totalAirports();
      ChartSubset boxed = box("-82.5", "32.5", "-79.5", "29.5");
      a.boxedSized = boxed.calcSubsetSize();
      a.json = ChartSubset("C8", "2011", "pilot").toJson();
      a.bounds = bounds();
      return a;
    });
    const bool answered = reading.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "a read waits for the set";
    if (k.busy) {
      done.set_value();
      holder.join();
    } else {
      fs::remove(merge("SN1").parent_path() / ".unfinished-merges" / "SN1");
    }
    if (!answered) continue;
    const Answers a = reading.get();
    EXPECT_EQ("", a.airports);
    EXPECT_FALSE(a.totalsSized);
    EXPECT_EQ(0u, a.totalAirports);
    EXPECT_FALSE(a.boxedSized);
    EXPECT_NE(std::string::npos, a.json.find("\"subscription_airports\":\"0\",\"Coverages\":[]")) << a.json;
    EXPECT_EQ("|||", a.bounds);
  }
  // Free and whole, the same reads answer from the set.
  EXPECT_NE("", chartSubset::getAirportList("pilot", "C8", "2011"));
  ChartSubset totals("C8", "2011", "pilot");
  EXPECT_TRUE(totals.calcSubsetSize());
  EXPECT_EQ(12u, totals.totalAirports());
  EXPECT_NE(std::string::npos, ChartSubset("C8", "2011", "pilot").toJson().find("\"description\":\"IFR\""));
  EXPECT_EQ("-91.000000|41.000000|-80.000000|30.000000", bounds());
}
