// Chart services through a running kel against the fake maker service: the
// packs are merged into the subscription's set with three progress phases on
// /listen, the next cycle comes as a delta, an unusable set is fetched anew, a
// merge that failed never reaches a medium and a line without a serial number
// fails with a text.
#include "../charts/gen/ChartGen.h"
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "../sync/ServicesXml.h"
#include "CalcCRC.h"
#include "ChartUtil.h"
#include "FakeMaker.h"
#include "JsonParse.h"
#include "Media.h"

#include <json/json.h>
#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Each test writes a chart pack, has the fake maker list and serve it through serveLine, starts
// kel on a temporary home folder and drives it over HTTP as a signed-in browser would.
// listenToTheEnd follows a download through /listen, and files in hold_ decide when a merge may
// leave each phase. The results are read from the status rows, the fake's recorded fetches, the
// merged set on disk and the log. The order matters: serveLine comes before start or a forced
// refresh, and signIn comes before other requests.
const char* const kPassword = "00112233445566778899aabbccddeeff";
const char* const kCode = "001AB00001";  // the generated IFR coverage
// A line's id in requests and listings is its unique_service_id, an underscore and the version, so
// this cycle of the chart line is CH_202301.1.
const char* const kCycle1 = "202301.1";
const char* const kCycle2 = "202302.1";

// The fixture runs one kel process per test. Its helpers return plain values and leave most of the
// checking to the test; an ASSERT inside start or signIn ends only that helper, and the test body
// goes on.
class KelCharts : public ::testing::Test {
 protected:
  // A status of 0 means that no complete HTTP header came back, so a comparison with an expected
  // code fails without an exception.
  struct Reply {
    int status = 0;
    std::string body;
    std::string cookie;  // the session cookie it set
  };

  void SetUp() override {
    fs::create_directories(home_);
    {
      // The object's scope ends before start() launches kel on the same home folder, so the
      // settings are written by then.
      ConfigDb db(home_);
      ConfigDb::set("internet.ServerOverride", fake_.baseUrl());
      ConfigDb::set("platform.MountRoots", (dir_ / "media").string());
    }
    // Set before start() because kel takes its environment when it is launched. The variables
    // belong to the whole test process, so each SetUp overwrites them with its own folders.
    setenv("KEL_TEST_CA_FILE", fake_.caFile().c_str(), 1);
    setenv("KEL_TEST_MERGE_HOLD_DIR", hold_.c_str(), 1);
    fs::create_directories(hold_);
    writeFile(dir_ / "verify.xml",
              "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid>"
              "<customer_number>1001</customer_number></verify_login>");
    fake_.serveFile("/verifylogin.php", dir_ / "verify.xml");
    fake_.serveBody("/SetKELStats", "");
    chartgen::DbParams p;
    p.airports = 40;
    p.memberBytes = 400;
    p.cutTables = true;
    db_ = chartgen::GenerateChartDb(dir_ / "gen", p);
  }

  // The services list of one chart line of the version, whose pack the fake serves
  // for that from-version; `extra` adds or replaces fields.
  void serveLine(const std::string& version, const std::string& serial, const fs::path& pack,
                 const std::string& from, const servicesxml::Fields& extra = {}) {
    // Routes of an earlier cycle go first. A test that also serves a delta must therefore add that
    // route after this call, or it is dropped here.
    fake_.clearRoutes("/DownloadKELService");
    fake_.serveFile("/DownloadKELService", pack, {{"version", version}, {"from_version", from}});
    const std::string bytes = readFile(pack);
    servicesxml::Fields f = {
        {"customer_number", "1001"},
        {"category", "8"},
        {"service_code", "USIFR1-A"},
        {"order_code", "OC"},
        {"unique_service_id", "CH"},
        {"product_item", "PI-CH"},
        {"serial_number", serial},
        {"filename", pack.filename().string()},
        {"version", version},
        {"display_version", version},
        {"file_size", std::to_string(bytes.size())},
        {"file_crc", CalcCRC::crcToString(CalcCRC::CalcCRC32(bytes.data(), bytes.size()))},
        {"chart_product_code", "IFR"},
        {"avionics", "G1000"},
        {"service_type", "Charts"},
        {"coverage_desc", "United States IFR"},
        {"avionics_system", "1000"}};
    // A name already present gets the new value in place, and a new name is appended:
    // chart_product_code with an empty text replaces IFR, while delta1_cycle becomes an additional
    // field.
    for (const auto& e : extra) {
      bool replaced = false;
      for (auto& x : f)
        if (x.first == e.first) {
          x.second = e.second;
          replaced = true;
        }
      if (!replaced) f.push_back(e);
    }
    std::vector<std::string> services = {servicesxml::serviceElement(f)};
    // Each further line is a copy of the chart line with its own id, category and file name. The
    // version stays, so NV beside cycle 202301.1 is listed as NV_202301.1.
    for (const std::string& uid : alsoListed_) {
      servicesxml::Fields other = f;
      for (auto& x : other) {
        if (x.first == "unique_service_id") x.second = uid;
        if (x.first == "category") x.second = "10";
        if (x.first == "filename") x.second = uid + ".bin";
      }
      services.push_back(servicesxml::serviceElement(other));
    }
    fake_.clearRoutes("/getserviceslist.php");
    fake_.serveBody("/getserviceslist.php", servicesxml::reply("1001", services));
  }

  void start() {
    // A fresh port for each start keeps the process clear of others on the machine; get() asks
    // kel_ for it.
    kel_ = std::make_unique<kelproc::Kel>(home_, kelproc::freePort());
    ASSERT_TRUE(kel_->waitReady()) << kel_->output();
  }
  // Returns the exit status after waiting up to 60 seconds, so the tests' expected 0 also proves
  // an orderly end on SIGTERM. kel_ is empty afterwards, and get() must not be called until the
  // next start().
  int stop() {
    kel_->signal(SIGTERM);
    const int status = kel_->waitExit(60);
    kel_.reset();
    return status;
  }

  Reply get(const std::string& target) {
    const std::string raw =
        kelproc::get(kel_->port(), target, cookies_.empty() ? "" : "Cookie: " + cookies_ + "\r\n");
    Reply r;
    const size_t end = raw.find("\r\n\r\n");
    // The status code is read at offset 9 with length 3, after the nine characters of "HTTP/1.1 ",
    // so at least 12 characters are needed.
    if (end == std::string::npos || raw.size() < 12) return r;
    r.status = std::stoi(raw.substr(9, 3));
    r.body = raw.substr(end + 4);
    const size_t at = raw.find("Set-Cookie: session=");
    // The 12 characters of "Set-Cookie: " are skipped and the text ends before the semicolon:
    // "Set-Cookie: session=ab; Path=/" gives "session=ab", ready to be sent back. A match behind
    // the header's end is body text and is ignored.
    if (at != std::string::npos && at < end) r.cookie = raw.substr(at + 12, raw.find(';', at) - at - 12);
    return r;
  }

  void signIn(const std::string& id) {
    const Reply r = get(std::string("/authorize?user=pilot&password=") + kPassword);
    ASSERT_EQ(200, r.status);
    // Later requests carry both the session and the user name. The line-up is asked for only after
    // this, as get() sends what cookies_ holds at the time.
    cookies_ = r.cookie + "; kelxuser=pilot";
    ASSERT_TRUE(listed(id)) << get("/getServicesList").body;
  }
  // Waits until the line-up lists the line.
  bool listed(const std::string& id) {
    // The quotes are part of the search, so an id that is merely the beginning of a longer one
    // does not count.
    return kelproc::waitFor(
        [&] { return get("/getServicesList").body.find("\"" + id + "\"") != std::string::npos; }, 60);
  }
  // The text is empty unless exactly one row comes back, so a line that is missing or listed twice
  // fails the caller's comparison.
  std::string status(const std::string& version) {
    const Json::Value one = testsupport::parseJson(get("/getServicesList?uid=CH&version=" + version).body);
    return one["All"].isArray() && one["All"].size() == 1 ? one["All"][0]["status"].asString() : "";
  }

  // Long polls /listen until the line's download ends; the merge phases it showed, in
  // order (each let go once seen), and the last end event's item.
  struct Heard {
    std::vector<std::string> phases;
    Json::Value end;
  };
  // If no end event arrives within 90 seconds, end stays null and its event reads as an empty
  // text, so the caller's check fails instead of the test hanging.
  Heard listenToTheEnd(const std::string& version) {
    Heard h;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (h.end.isNull() && std::chrono::steady_clock::now() < deadline) {
      const Json::Value reply = testsupport::parseJson(get("/listen").body);
      for (const Json::Value& u : reply["updates"]) {
        if (u["unique_service_id"].asString() != "CH" || u["version"].asString() != version) continue;
        const std::string event = u["event"].asString();
        const std::string st = u["status"].asString();
        // Progress events repeat within a phase, so only a change is recorded: Unpacking,
        // Unpacking, Merging gives two entries. A phase that came back later would be recorded
        // again and break the expected order.
        if (event == "EV_PROGBAR" && (st == "Unpacking" || st == "Merging" || st == "Finalizing") &&
            (h.phases.empty() || h.phases.back() != st)) {
          h.phases.push_back(st);
          // The file named after the phase is what lets the merge go on, so it is written only
          // once the phase has been recorded. Without the hold a short merge could run through a
          // phase between two polls.
          writeFile(hold_ / st, "");
        }
        if (event == "EV_DOWNLOAD_COMPLETED" || event == "EV_DOWNLOAD_ERROR") h.end = u;
      }
    }
    return h;
  }
  // Holds each phase of the next merge until it was seen.
  void holdPhases() {
    // Removing a file that is not there is no error, so this works before the first merge as well.
    // A merge started after this stands still until listenToTheEnd runs.
    for (const char* p : {"Unpacking", "Merging", "Finalizing"}) fs::remove(hold_ / p);
  }
  // Lets every phase go at once.
  void releasePhases() {
    for (const char* p : {"Unpacking", "Merging", "Finalizing"}) writeFile(hold_ / p, "");
  }

  // The record covers the whole test, over all cycles served, so the expected counts add up: 1
  // after the first download, 2 after the next.
  std::vector<testsupport::RecordedRequest> fetches() const { return fake_.requests("/DownloadKELService"); }
  fs::path set() const { return home_ / "update" / "SNA1"; }
  bool noUnpackFolders() const {
    // The update folder must exist, or the iterator throws; call this only once something has been
    // put there.
    for (fs::directory_iterator it(home_ / "update"), end; it != end; ++it)
      if (it->path().extension() == ".tc") return false;
    return true;
  }

  // Members are destroyed in reverse order, so the declaration order matters: kel_ ends before the
  // fake it talks to, and dir_, which holds everybody's files, goes last.
  testsupport::TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path hold_ = dir_ / "hold";
  testsupport::FakeMaker fake_{dir_ / "fake"};
  std::unique_ptr<kelproc::Kel> kel_;
  std::string cookies_;
  chartgen::ChartDb db_;
  // Navigation lines listed beside the chart line: one that appears shows that
  // a refresh has reached the lines already there.
  std::vector<std::string> alsoListed_;
};

}  // namespace

TEST_F(KelCharts, AFullPackIsMergedInThreePhasesAndTheNextCycleComesAsADelta) {
  const fs::path full = chartgen::WriteFullServicePack(db_, kCode, kCycle1, dir_ / "packs");
  serveLine(kCycle1, "SNA1", full, kCycle1);
  start();
  signIn(std::string("CH_") + kCycle1);
  EXPECT_EQ("Available for update", status(kCycle1));

  holdPhases();
  EXPECT_EQ(200, get(std::string("/download?id=CH_") + kCycle1 + "&action=download").status);
  const Heard first = listenToTheEnd(kCycle1);
  EXPECT_EQ((std::vector<std::string>{"Unpacking", "Merging", "Finalizing"}), first.phases);
  EXPECT_EQ("EV_DOWNLOAD_COMPLETED", first.end["event"].asString());
  EXPECT_EQ("Downloaded. Ready to transfer", status(kCycle1));
  EXPECT_EQ(kCycle1, ChartUtil().GetChartCycle(set()));
  EXPECT_TRUE(noUnpackFolders());
  // Downloaded once: asked again, nothing is fetched.
  const Reply again = get(std::string("/download?id=CH_") + kCycle1 + "&action=download");
  EXPECT_EQ(202, again.status);
  EXPECT_EQ("Service is already downloaded.", again.body);
  EXPECT_EQ(1u, fetches().size());

  // The next cycle offers a delta from the set's cycle; the row's CRC is that of the
  // full pack, which a delta is not checked against.
  chartgen::UpdateParams u;
  u.replace = 0.1;
  u.add = 0.1;
  // The delta is built against db_, the same data as the full pack merged above, so it fits the
  // set now on disk.
  const fs::path delta = chartgen::WriteDeltaServicePack(db_, kCode, kCycle1, kCycle2, u, dir_ / "packs");
  const fs::path full2 = dir_ / "packs" / chartgen::ServicePackName(kCode, kCycle2, kCycle2);
  // The row's size and CRC are taken from this text, and it is no pack, so fetching it in place of
  // the delta could not end in a completed merge.
  writeFile(full2, "the full pack of the next cycle, never fetched");
  serveLine(kCycle2, "SNA1", full2, kCycle2,
            {{"delta1_cycle", kCycle1}, {"delta1_filesize", std::to_string(fs::file_size(delta))}});
  // Added after serveLine, which has just cleared the path's routes. The from_version tells the
  // two apart: 202301.1 gets the delta, 202302.1 the full pack.
  fake_.serveFile("/DownloadKELService", delta, {{"version", kCycle2}, {"from_version", kCycle1}});
  EXPECT_EQ(204, get("/getServicesList?forceupdate=true").status);
  ASSERT_TRUE(listed(std::string("CH_") + kCycle2));
  // The first merge left all three files behind in hold_; without removing them this merge would
  // pass its phases unheld.
  holdPhases();
  EXPECT_EQ(200, get(std::string("/download?id=CH_") + kCycle2 + "&action=download").status);
  const Heard second = listenToTheEnd(kCycle2);
  EXPECT_EQ((std::vector<std::string>{"Unpacking", "Merging", "Finalizing"}), second.phases);
  EXPECT_EQ("EV_DOWNLOAD_COMPLETED", second.end["event"].asString()) << kel_->log();
  EXPECT_EQ("Downloaded. Ready to transfer", status(kCycle2));
  // Fatal on a wrong count, because the next lines index the second fetch.
  ASSERT_EQ(2u, fetches().size());
  EXPECT_EQ(kCycle1, fetches()[1].params.at("from_version"));
  EXPECT_EQ(kCycle2, fetches()[1].params.at("version"));
  // The file is kept under the delta's own name, although the row names the full pack.
  EXPECT_EQ(readFile(delta), readFile(home_ / "download" / delta.filename()));
  EXPECT_EQ(kCycle2, ChartUtil().GetChartCycle(set()));
  EXPECT_TRUE(noUnpackFolders());
  EXPECT_EQ(0, stop());
}

TEST_F(KelCharts, AnUnusableSetIsRemovedAndTheFullPackFetched) {
  // This test does not look at the phases, and the files stay in place, so both of its merges run
  // without being held.
  releasePhases();
  const fs::path full = chartgen::WriteFullServicePack(db_, kCode, kCycle1, dir_ / "packs");
  serveLine(kCycle1, "SNA1", full, kCycle1);
  start();
  signIn(std::string("CH_") + kCycle1);
  EXPECT_EQ(200, get(std::string("/download?id=CH_") + kCycle1 + "&action=download").status);
  ASSERT_EQ("EV_DOWNLOAD_COMPLETED", listenToTheEnd(kCycle1).end["event"].asString()) << kel_->log();
  // The set loses what tells its cycle.
  fs::remove(set() / "revision.txt");
  fs::remove(set() / "charts.ini");

  chartgen::DbParams p = db_.params;
  // Another seed with otherwise equal parameters generates the next cycle's database separately
  // from the one already merged.
  p.seed = 9;
  const chartgen::ChartDb next = chartgen::GenerateChartDb(dir_ / "next", p);
  const fs::path full2 = chartgen::WriteFullServicePack(next, kCode, kCycle2, dir_ / "packs");
  // A delta is offered but no route serves it. Only a request whose from_version is the new cycle
  // itself gets a pack, which is how a full pack is asked for.
  serveLine(kCycle2, "SNA1", full2, kCycle2, {{"delta1_cycle", kCycle1}, {"delta1_filesize", "1234"}});
  EXPECT_EQ(204, get("/getServicesList?forceupdate=true").status);
  ASSERT_TRUE(listed(std::string("CH_") + kCycle2));
  // The set is waited for because the refresh answers 204 without the test knowing how far its
  // work has got. The download is asked for only when the set is gone.
  EXPECT_TRUE(kelproc::waitFor([&] { return !fs::exists(set()); }));
  EXPECT_EQ(200, get(std::string("/download?id=CH_") + kCycle2 + "&action=download").status);
  EXPECT_EQ("EV_DOWNLOAD_COMPLETED", listenToTheEnd(kCycle2).end["event"].asString()) << kel_->log();
  ASSERT_EQ(2u, fetches().size());
  EXPECT_EQ(kCycle2, fetches()[1].params.at("from_version"));
  EXPECT_EQ(kCycle2, ChartUtil().GetChartCycle(set()));
  EXPECT_EQ(0, stop());
  EXPECT_NE(std::string::npos, readFile(home_ / "log" / "wisp.log").find("Removing bad merged set SNA1"));
}

// The merge changed the set and then failed: the set used to stay at the new
// cycle, and the next refresh counted the line downloaded, so a transfer wrote
// that set onto the medium.
TEST_F(KelCharts, AMergeThatFailsAfterChangingTheSetIsNeverTransferred) {
  releasePhases();
  // A new subscription whose packs name no product, without a product code of its own.
  chartgen::ChartDb bare = chartgen::GenerateChartDb(dir_ / "bare", db_.params);
  chartgen::Table noRows;
  noRows.fields = {{"NUM", 'C', 32}, {"CODE", 'C', 10}, {"PROD", 'C', 3}};
  // Replaces the generated subscription table with one that has columns but no rows. It must
  // happen before the pack is written, since the pack is made from this folder.
  chartgen::WriteBytes(bare.folder / "sbscrips.dbf", chartgen::DbfBytes(noRows));
  const fs::path full = chartgen::WriteFullServicePack(bare, kCode, kCycle1, dir_ / "packs");
  // The empty product code overrides the IFR default; together with the table without rows this
  // leaves the merge no product to find, which is the failure wanted here.
  serveLine(kCycle1, "SNA1", full, kCycle1, {{"chart_product_code", ""}});
  const fs::path volume = dir_ / "media" / "CHARTS";
  plugintest::makeVolumeImage(dir_ / "charts.img", "exfat", 0x1234abcd, 64);
  fs::create_directories(volume);
  // The loop device is declared before the mount that uses it, so the volume is unmounted before
  // its device is released.
  plugintest::LoopDevice loop(dir_ / "charts.img");
  plugintest::FuseMount mount(loop.device(), volume, true);
  start();
  signIn(std::string("CH_") + kCycle1);
  EXPECT_EQ(200, get(std::string("/download?id=CH_") + kCycle1 + "&action=download").status);
  const Heard failed = listenToTheEnd(kCycle1);
  EXPECT_EQ("EV_DOWNLOAD_ERROR", failed.end["event"].asString());
  EXPECT_EQ("SNA1 chart merge failed - coverages setup problem.", failed.end["error_msg"].asString());

  // Set before serveLine, which reads it. The chart line is listed already, so waiting for its id
  // would return at once, perhaps before the refresh; waiting for NV_202301.1 does not.
  alsoListed_ = {"NV"};
  serveLine(kCycle1, "SNA1", full, kCycle1, {{"chart_product_code", ""}});
  EXPECT_EQ(204, get("/getServicesList?forceupdate=true").status);
  ASSERT_TRUE(listed(std::string("NV_") + kCycle1));
  EXPECT_EQ("Available for update", status(kCycle1));
  std::string media;
  // The medium may take a while to be noticed, so its id is polled for. The volume mounted above
  // is the one expected, and the first id is taken.
  ASSERT_TRUE(kelproc::waitFor(
      [&] {
        std::vector<std::string> ids;
        testsupport::memberValues(testsupport::parseJson(get("/getDevices").body), "media_id", ids);
        if (!ids.empty()) media = ids.front();
        return !media.empty();
      },
      60));
  // Asked to transfer, the line is downloaded first, and that fails again.
  EXPECT_EQ(200, get(std::string("/program?id=CH_") + kCycle1 + "&target=" + media).status);
  const Heard again = listenToTheEnd(kCycle1);
  EXPECT_EQ("EV_DOWNLOAD_ERROR", again.end["event"].asString()) << kel_->log();
  EXPECT_EQ("Available for update", status(kCycle1));
  EXPECT_EQ(std::string::npos, readFile(home_ / "log" / "wisp.log").find("Started transferring"));
  std::vector<std::string> onMedium;
  for (fs::recursive_directory_iterator it(volume), end; it != end; ++it)
    onMedium.push_back(it->path().filename().string());
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(onMedium.empty()) << onMedium.front();

  // The next cycle offers a delta from the failed one: there is no set to
  // take it, so the full pack is fetched.
  const fs::path full2 = chartgen::WriteFullServicePack(db_, kCode, kCycle2, dir_ / "packs");
  // The product code is left at IFR this time and the pack comes from the untouched db_, so
  // nothing stops this merge.
  serveLine(kCycle2, "SNA1", full2, kCycle2, {{"delta1_cycle", kCycle1}, {"delta1_filesize", "1234"}});
  EXPECT_EQ(204, get("/getServicesList?forceupdate=true").status);
  ASSERT_TRUE(listed(std::string("CH_") + kCycle2));
  EXPECT_EQ(200, get(std::string("/download?id=CH_") + kCycle2 + "&action=download").status);
  EXPECT_EQ("EV_DOWNLOAD_COMPLETED", listenToTheEnd(kCycle2).end["event"].asString()) << kel_->log();
  // One fetch for the first cycle, although its merge was tried twice, and one for the second: the
  // retry through /program used the pack already downloaded.
  ASSERT_EQ(2u, fetches().size());
  EXPECT_EQ(kCycle2, fetches()[1].params.at("from_version"));
  EXPECT_EQ("Downloaded. Ready to transfer", status(kCycle2));
  EXPECT_EQ(kCycle2, ChartUtil().GetChartCycle(set()));
  EXPECT_TRUE(noUnpackFolders());
  EXPECT_EQ(0, stop());
}

TEST_F(KelCharts, ALineWithoutASerialNumberFailsWithATextAndLeavesTheUpdateFolder) {
  releasePhases();
  const fs::path full = chartgen::WriteFullServicePack(db_, kCode, kCycle1, dir_ / "packs");
  serveLine(kCycle1, "", full, kCycle1);
  // An empty serial number joined to the update folder's path would name that folder itself. This
  // file shows whether its contents survive the refused merge.
  writeFile(home_ / "update" / "keep.txt", "kept");
  start();
  signIn(std::string("CH_") + kCycle1);
  EXPECT_EQ(200, get(std::string("/download?id=CH_") + kCycle1 + "&action=download").status);
  const Heard h = listenToTheEnd(kCycle1);
  EXPECT_EQ("EV_DOWNLOAD_ERROR", h.end["event"].asString());
  EXPECT_EQ("Chart merge failed: the serial number '' cannot name a merge folder.",
            h.end["error_msg"].asString())
      << h.end.toStyledString();
  EXPECT_EQ("Available for update", status(kCycle1));
  EXPECT_EQ("kept", readFile(home_ / "update" / "keep.txt"));
  EXPECT_TRUE(noUnpackFolders());
  EXPECT_EQ(0, stop());
}
