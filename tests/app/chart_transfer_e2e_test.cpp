// Chart services programmed by a running kel onto a FUSE-mounted exFAT image:
// the layout file by file, the phases heard on /listen, the report, the
// medium's record, and transfers that cannot succeed keeping the old set; onto
// kernel-mounted ext4 images, a medium that loses the write-back and one that
// runs out of room during the load.
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "ChartGen.h"
#include "ChartLineReply.h"
#include "FakeMaker.h"
#include "JsonParse.h"
#include "KernelExt4.h"
#include "Media.h"
#include "metaData.h"

#include <json/json.h>
#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const char* const kPassword = "00112233445566778899aabbccddeeff";
// The layout's chart files with the VFR set.
std::vector<std::string> chartFiles() {
  const chartgen::LayoutSets& sets = chartgen::GenericLayout();
  std::vector<std::string> names = sets.common;
  names.insert(names.end(), sets.ifr.begin(), sets.ifr.end());
  names.insert(names.end(), sets.vfr.begin(), sets.vfr.end());
  return names;
}

Json::Value parse(const std::string& reply) { return testsupport::parseReplyBody(reply); }

std::vector<std::string> mediaIds(const Json::Value& v) {
  std::vector<std::string> ids;
  testsupport::memberValues(v, "media_id", ids);
  return ids;
}

class KelCharts : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    {
      ConfigDb db(home_);
      ConfigDb::set("internet.ServerOverride", fake_.baseUrl());
      ConfigDb::set("platform.MountRoots", (dir_ / "media").string());
      ConfigDb::set("kel.chartreport_all", "1");
    }
    setenv("KEL_TEST_CA_FILE", fake_.caFile().c_str(), 1);
    writeFile(dir_ / "verify.xml",
              "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid>"
              "<customer_number>1001</customer_number></verify_login>");
    fake_.serveFile("/verifylogin.php", dir_ / "verify.xml");
    fake_.serveBody("/SetKELStats", "");
    writeFile(
        home_ / "htdocsrw" / "reports" / "scripts" / "chartsrpt.stache",
        "<h1>{{title}} {{createddate}} {{tail}} {{avionics}} {{coverage}} {{cycle}}</h1><p>{{filterson}}</p>"
        "<p>{{subscription_airports_total}} {{subsetted_dataset_size}} {{subsetted_included_airports}} "
        "{{subsetted_excluded_airports}} {{runway_filter}} {{exception_airports}}</p>"
        "<table>{{#yesairports}}x{{/yesairports}}</table>"
        "<table>{{#noairports}}x{{/noairports}}</table>");
    params_.cutTables = true;
    params_.layoutFiles = true;
  }

  // The chart database where the line looks for it, the coverages' downloads
  // in place, the services list with the given custom processes, and the image
  // mounted under kel's mount roots.
  void prepare(const servicesxml::Fields& extra, unsigned megabytes, unsigned clusterKiB = 0) {
    prepareSet(extra);
    plugintest::makeVolumeImage(dir_ / "charts.img", "exfat", 0x1234abcd, megabytes, clusterKiB);
    fs::create_directories(volume_);
    loop_ = std::make_unique<plugintest::LoopDevice>(dir_ / "charts.img");
    mount_ = std::make_unique<plugintest::FuseMount>(loop_->device(), volume_, true);
  }

  // The chart database and the services list alone: the test mounts a medium of its own.
  void prepareSet(const servicesxml::Fields& extra) {
    src_ = chartline::mergeFolder(home_);
    db_ = chartgen::GenerateChartDb(src_, params_);
    chartline::markMerged(home_);
    fake_.serveBody("/getserviceslist.php", chartline::servicesReply(home_, extra));
  }

  // Starts kel, signs in and waits until the chart line can be transferred.
  bool startReady() {
    kel_ = std::make_unique<kelproc::Kel>(home_, kelproc::freePort());
    EXPECT_TRUE(kel_->waitReady()) << kel_->output();
    const std::string reply =
        kelproc::get(kel_->port(), std::string("/authorize?user=pilot&password=") + kPassword);
    const size_t at = reply.find("Set-Cookie: session=");
    EXPECT_NE(std::string::npos, at) << reply;
    if (at == std::string::npos) return false;
    cookies_ = "Cookie: " + reply.substr(at + 12, reply.find(';', at) - at - 12) + "; kelxuser=pilot\r\n";
    return kelproc::waitFor(
        [&] {
          const Json::Value one =
              parse(get(std::string("/getServicesList?uid=C8&version=") + chartline::kCycle));
          return one["All"].size() == 1 &&
                 one["All"][0]["status"].asString() == "Downloaded. Ready to transfer";
        },
        30);
  }
  std::string get(const std::string& path) { return kelproc::get(kel_->port(), path, cookies_); }
  std::string target() {
    std::vector<std::string> ids;
    kelproc::waitFor([&] { return !(ids = mediaIds(parse(get("/getDevices")))).empty(); }, 60);
    return ids.empty() ? "" : ids.front();
  }

  // Programs the line and listens until its last event; that event's name.
  std::string program() {
    media_ = target();
    EXPECT_NE(std::string::npos,
              get(std::string("/program?id=") + chartline::kLineId + "&target=" + media_).find("200 OK"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < deadline) {
      const Json::Value reply = parse(get("/listen"));
      for (const Json::Value& u : reply["updates"]) {
        if (u["unique_service_id"].asString() != "C8") continue;
        const std::string ev = u["event"].asString();
        if (ev == "EV_PROGBAR" && u.isMember("perc"))
          bar_.emplace_back(u["perc"].asString(), u["status"].asString());
        if (ev == "EV_PROGRAM_COMPLETED" || ev == "EV_PROGRAM_ERROR") {
          error_ = u["error_msg"].asString();
          return ev;
        }
      }
    }
    return "";
  }
  void stop() {
    kel_->signal(SIGTERM);
    EXPECT_EQ(0, kel_->waitExit(60));
    kel_.reset();
  }
  std::string wispLog() const { return readFile(home_ / "log" / "wisp.log"); }

  testsupport::TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path volume_ = dir_ / "media" / "CHARTS";
  fs::path src_;
  chartgen::DbParams params_;
  chartgen::ChartDb db_;
  testsupport::FakeMaker fake_{dir_ / "fake"};
  std::unique_ptr<plugintest::LoopDevice> loop_;
  std::unique_ptr<plugintest::FuseMount> mount_;
  std::unique_ptr<kelproc::Kel> kel_;
  std::string cookies_, media_, error_;
  std::vector<std::pair<std::string, std::string>> bar_;  // percent and status text
};

struct LayoutCase {
  const char* name;
  servicesxml::Fields processes;
  bool sbscrips;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class KelChartLayout : public KelCharts, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(KelChartLayout, TheSetLandsFileByFileWithItsRecordAndReport) {
  PLUGINTEST_REQUIRE_FUSE();
  prepare(GetParam().processes, 32);
  ASSERT_TRUE(startReady()) << get("/getServicesList");
  ASSERT_EQ("EV_PROGRAM_COMPLETED", program()) << error_ << wispLog();

  for (const std::string& font : chartgen::FontFiles())
    EXPECT_TRUE(readFile(src_ / "Fonts" / font) == readFile(volume_ / "Fonts" / font)) << font;
  std::vector<std::string> charts = chartFiles();
  if (GetParam().sbscrips) charts.push_back("sbscrips.dbf");
  for (const std::string& name : charts)
    EXPECT_TRUE(readFile(src_ / name) == readFile(volume_ / "Charts" / name)) << name;
  EXPECT_EQ(GetParam().sbscrips, fs::exists(volume_ / "Charts" / "sbscrips.dbf"));

  // The preparation within its fifth of the bar, then the load up to the end.
  ASSERT_FALSE(bar_.empty());
  double last = 0;
  bool loading = false;
  // From the writer's bar on; what came before belongs to the queued line. A
  // long poll may bring only the latest value, so the preparation can pass unseen.
  auto from = bar_.begin();
  while (from != bar_.end() && from->second.find("CHARTS") == std::string::npos && from->second != "Transfer")
    ++from;
  ASSERT_NE(bar_.end(), from);
  for (auto it = from; it != bar_.end(); ++it) {
    const auto& b = *it;
    const double perc = std::stod(b.first);
    EXPECT_GE(perc, last) << b.first << " " << b.second;
    EXPECT_LE(perc, 100.0);
    if (b.second == "Transfer") {
      loading = true;
      EXPECT_GE(perc, 20.0);
    } else {
      EXPECT_FALSE(loading) << "the preparation after the load began: " << b.first;
      EXPECT_LE(perc, 20.0);
    }
    last = perc;
  }
  EXPECT_TRUE(loading);

  EXPECT_NE(std::string::npos, readFile(home_ / "htdocsrw" / "reports" / "C8.html").find("<p>no</p>"));
  const Json::Value detail = parse(get("/getDeviceDetails?media_id=" + media_))["DeviceDetail"];
  ASSERT_EQ(1u, detail["srvs"].size()) << detail;
  EXPECT_EQ("C8", detail["srvs"][0]["u"].asString());
  EXPECT_EQ(chartline::kCycle, detail["srvs"][0]["v"].asString());
  EXPECT_EQ(0, detail["srvs"][0]["se"].asInt())
      << "the medium holds the current set: " << detail.toStyledString();
  EXPECT_EQ(std::vector<std::string>{media_}, mediaIds(parse(get("/getDevices"))));
  const std::string kel = readFile(volume_ / ".kel");
  EXPECT_NE(std::string::npos, kel.find("Charts/vfrcharts.bin"));
  EXPECT_NE(std::string::npos, kel.find("Fonts/font1.jtf"));
  stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, KelChartLayout,
                         ::testing::Values(LayoutCase{"Generic", {}, false},
                                           LayoutCase{"SubscriptionTable", {{"oem_load231", "1"}}, true}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

struct FailureCase {
  const char* name;
  const char* text;
  unsigned megabytes;
  int airports;
  bool withoutFonts;
  const char* emptied = nullptr;  // a file of the set left empty
  unsigned clusterKiB = 0;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class KelChartFailure : public KelCharts, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(KelChartFailure, KeepsTheOldSetAndEndsInAnError) {
  PLUGINTEST_REQUIRE_FUSE();
  const FailureCase& c = GetParam();
  params_.airports = c.airports;
  params_.chartsPerAirport = 8;
  params_.memberBytes = 6000;
  prepare({{"oem_erase_old_dir", "1"}, {"destination_dir", "avionics"}}, c.megabytes, c.clusterKiB);
  if (c.withoutFonts) {
    fs::remove_all(src_ / "Fonts");
    writeFile(src_ / "Fonts" / "readme.txt", "no fonts here");
  }
  if (c.emptied != nullptr) writeFile(src_ / c.emptied, "");
  const fs::path old = volume_ / "avionics";
  writeFile(old / "Charts" / "charts.bin", "old pack");
  writeFile(old / "Fonts" / "font1.jtf", "old font");
  ASSERT_TRUE(startReady()) << get("/getServicesList");
  EXPECT_EQ("EV_PROGRAM_ERROR", program()) << wispLog();
  EXPECT_EQ(c.text, error_);
  EXPECT_EQ("old pack", readFile(old / "Charts" / "charts.bin"));
  EXPECT_EQ("old font", readFile(old / "Fonts" / "font1.jtf"));
  EXPECT_FALSE(fs::exists(old / "Charts" / "charts.dbf"));
  EXPECT_FALSE(fs::exists(volume_ / ".kel"));
  stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelChartFailure,
    ::testing::Values(
        FailureCase{"RequiredFilesMissing", "Missing required source file(s).", 32, 12, true},
        FailureCase{"MediumTooSmall", "Not enough free space on media.", 8, 600, false},
        // The copy with progress takes no empty pack: refused before the erase.
        FailureCase{"EmptyChartPack", "Missing required source file(s).", 32, 12, false, "charts.bin"},
        // The set's bytes fit, its files in whole 128 KiB clusters do not.
        FailureCase{"LargeClusters", "Not enough free space on media.", 8, 12, false, nullptr, 128}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A write folder that lacks the report's templates gets the application's: the report holds
// its header and every programmed airport. A template already there stays as it is.
TEST_F(KelCharts, TheReportComesFromTheApplicationsTemplatesWhereTheWriteFolderHasNone) {
  PLUGINTEST_REQUIRE_FUSE();
  const fs::path scripts = home_ / "htdocsrw" / "reports" / "scripts";
  fs::remove_all(scripts);
  writeFile(scripts / "chartsrpt_card.stache", "the user's own");
  prepare({}, 32);
  ASSERT_TRUE(startReady()) << get("/getServicesList");
  ASSERT_EQ("EV_PROGRAM_COMPLETED", program()) << error_ << wispLog();

  const std::string report = readFile(home_ / "htdocsrw" / "reports" / "C8.html");
  EXPECT_EQ(std::string::npos, wispLog().find("Could not open data file")) << wispLog();
  EXPECT_NE(std::string::npos, report.find("<h1>KEL Subset Report</h1>")) << report;
  EXPECT_NE(std::string::npos, report.find("KSN 770")) << report;
  EXPECT_EQ(std::string::npos, report.find("{{")) << "every marker filled: " << report;
  ASSERT_FALSE(db_.airports.empty());
  for (const std::string& airport : db_.airports)
    EXPECT_NE(std::string::npos, report.find("<tr><th scope=\"row\">" + airport + "</th>")) << airport;
  EXPECT_EQ("the user's own", readFile(scripts / "chartsrpt_card.stache"));
  stop();
}

// A folder named like the metadata file is the user's: the medium is listed like any other.
TEST_F(KelCharts, AMediumWhoseMetadataFileIsAFolderIsListed) {
  PLUGINTEST_REQUIRE_FUSE();
  prepare({}, 32);
  writeFile(volume_ / ".kel" / "notes.txt", "the user's");
  ASSERT_TRUE(startReady()) << get("/getServicesList");
  EXPECT_NE("", target()) << get("/getDevices") << wispLog();
  EXPECT_EQ("the user's", readFile(volume_ / ".kel" / "notes.txt"));
  stop();
}

// A subset cuts the VFR NOTAMs to its airports; their texts reach the medium whole, a
// trailing blank and the length in the block header included.
TEST_F(KelCharts, TheSubsetsNotamTextsReachTheMediumAsTheyAre) {
  PLUGINTEST_REQUIRE_FUSE();
  params_.placed = true;
  params_.vfrNoteEnd = " ";
  {
    ConfigDb db(home_);
    // Airports 0 to 2 lie in the box; of these, airport 0 is in the VFR coverage.
    ASSERT_EQ(
        0, wispdb().execute("INSERT INTO subset (serial_number, x1, y1, x2, y2, rwylen, enabled) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?)",
                            std::string("SN1"), std::string("-82.5"), std::string("32.5"),
                            std::string("-79.5"), std::string("29.5"), std::string("0"), std::string("1")));
  }
  prepare({{"can_subset", "1"}}, 32);
  ASSERT_TRUE(startReady()) << get("/getServicesList");
  ASSERT_EQ("EV_PROGRAM_COMPLETED", program()) << error_ << wispLog();

  ASSERT_FALSE(db_.vfrAirports.empty());
  const std::string text = "VFR NOTAM for " + db_.vfrAirports.front() + " ";
  const std::string entry =
      std::string("\xFF\xFF\x08\0", 4) + chartgen::Le32(static_cast<uint32_t>(text.size() + 8)) + text;
  const std::string memo = readFile(volume_ / "Charts" / "vfrntms.dbt");
  EXPECT_NE(std::string::npos, memo.find(entry)) << memo.size();
  EXPECT_LT(fs::file_size(volume_ / "Charts" / "vfrcharts.bin"), fs::file_size(src_ / "vfrcharts.bin"))
      << "the subset cut the set";
  stop();
}

struct SubsetKindCase {
  const char* name;
  servicesxml::Fields processes;
  const char* charts;  // the folder of the chart files, below the medium's root
};
void PrintTo(const SubsetKindCase& c, std::ostream* os) { *os << c.name; }

class KelSubsetKind : public KelCharts, public ::testing::WithParamInterface<SubsetKindCase> {};

// The line has an IFR and a VFR coverage; a subset whose box holds IFR airports alone cuts
// the VFR set away. What the cut holds is loaded, and nothing of the dropped kind is asked
// for, written or listed.
TEST_P(KelSubsetKind, ACutWithoutVfrRowsLoadsItsIfrSet) {
  PLUGINTEST_REQUIRE_FUSE();
  params_.placed = true;
  {
    ConfigDb db(home_);
    // Airports 1 and 2 lie in the box; the VFR coverage holds airports 0, 3, 6, ...
    ASSERT_EQ(
        0, wispdb().execute("INSERT INTO subset (serial_number, x1, y1, x2, y2, rwylen, enabled) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?)",
                            std::string("SN1"), std::string("-82.5"), std::string("32.5"),
                            std::string("-80.5"), std::string("30.5"), std::string("0"), std::string("1")));
  }
  servicesxml::Fields fields = {{"can_subset", "1"}};
  fields.insert(fields.end(), GetParam().processes.begin(), GetParam().processes.end());
  prepare(fields, 32);
  ASSERT_TRUE(startReady()) << get("/getServicesList");
  ASSERT_EQ("EV_PROGRAM_COMPLETED", program()) << error_ << wispLog();

  const fs::path charts = volume_ / GetParam().charts;
  for (const std::string& name : chartgen::GenericLayout().ifr)
    EXPECT_TRUE(fs::is_regular_file(charts / name)) << name;
  EXPECT_LT(fs::file_size(charts / "charts.bin"), fs::file_size(src_ / "charts.bin"))
      << "the subset cut the set";
  const std::string kel = readFile(volume_ / ".kel");
  for (const std::string& name : chartgen::GenericLayout().vfr) {
    EXPECT_FALSE(fs::exists(charts / name)) << name;
    EXPECT_EQ(std::string::npos, kel.find(name)) << name;
  }
  stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, KelSubsetKind,
                         ::testing::Values(SubsetKindCase{"Generic", {}, "Charts"},
                                           SubsetKindCase{"Raster", {{"jit_231_raster", "1"}}, ""}),
                         [](const ::testing::TestParamInfo<SubsetKindCase>& info) {
                           return info.param.name;
                         });

// The medium takes the writes into the cache and loses them at write-back, as a failing or
// counterfeit card does: the transfer fails with that text and records nothing, the record of
// what the medium held before stays as it was.
TEST_F(KelCharts, AMediumThatLosesTheWriteBackFailsTheTransfer) {
  params_.airports = 100;
  params_.chartsPerAirport = 8;
  params_.memberBytes = 6000;
  prepareSet({});
  KernelExt4 medium(dir_ / "ext4", volume_, 32, 1u << 20);
  REQUIRE_KERNEL_EXT4(medium);
  ASSERT_GT(fs::file_size(src_ / "charts.bin"), 2u << 20) << "the set must not fit the backing";
  // Another service's record, whose file the transfer does not touch.
  writeFile(volume_ / "other.dat", "another service's data");
  metaData::ServiceMetaData other;
  other.c = "1001", other.u = "NAV", other.v = "2011", other.s = "Nav", other.a = "GNS";
  metaData::FileData file((volume_ / "other.dat").string());
  ASSERT_EQ(metaData::ReadBack::ok, metaData::readBackFile(file, volume_.string()));
  other.files.push_back(file);
  ASSERT_TRUE(metaData::writemetaDataFile(metaData::metaDataListTojson({other}), volume_.string()));
  ASSERT_TRUE(startReady()) << get("/getServicesList");
  ASSERT_NE("", target()) << wispLog();
  const std::string record = readFile(volume_ / ".kel");

  EXPECT_EQ("EV_PROGRAM_ERROR", program()) << wispLog();
  EXPECT_EQ("The data could not be written onto the medium. The medium may be faulty or full.", error_);
  EXPECT_TRUE(record == readFile(volume_ / ".kel")) << readFile(volume_ / ".kel");
  EXPECT_EQ(std::string::npos, wispLog().find("Transferring successful"));
  stop();
}

// Room runs out during the load though the check found enough (here an old pack the load
// overwrites takes less than its size says): the failed load leaves nothing of itself, neither
// the cut pack nor the fonts and tables it wrote before, and the medium's other files stay.
TEST_F(KelCharts, ALoadThatRunsOutOfRoomTakesBackWhatItWrote) {
  params_.airports = 600;
  params_.chartsPerAirport = 8;
  params_.memberBytes = 6000;
  prepareSet({});
  KernelExt4 medium(dir_ / "ext4", volume_, 16);
  REQUIRE_KERNEL_EXT4(medium);
  ASSERT_GT(fs::file_size(src_ / "charts.bin"), 16u << 20) << "the pack must not fit the medium";
  writeFile(volume_ / "keep.txt", "the user's");
  writeFile(volume_ / "Charts" / "notes.txt", "the user's notes");
  // Sparse: counted as freed by its size, it frees next to nothing.
  writeFile(volume_ / "Charts" / "charts.bin", "");
  fs::resize_file(volume_ / "Charts" / "charts.bin", 256u << 20);
  ASSERT_TRUE(startReady()) << get("/getServicesList");

  EXPECT_EQ("EV_PROGRAM_ERROR", program()) << wispLog();
  EXPECT_EQ("Failed to write chart file", error_);
  for (const std::string& name : chartFiles()) EXPECT_FALSE(fs::exists(volume_ / "Charts" / name)) << name;
  EXPECT_FALSE(fs::exists(volume_ / "Fonts"));
  EXPECT_FALSE(fs::exists(volume_ / ".kel"));
  EXPECT_EQ("the user's", readFile(volume_ / "keep.txt"));
  EXPECT_EQ("the user's notes", readFile(volume_ / "Charts" / "notes.txt"));
  stop();
}

}  // namespace
