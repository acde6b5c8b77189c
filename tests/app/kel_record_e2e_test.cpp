// The medium's record after a running kel programs a chart service that erases
// its old folder, onto a FUSE-mounted exFAT image: the entries of other services
// whose files went with the erase are gone, the others stay.
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "ChartGen.h"
#include "ChartLineReply.h"
#include "FakeMaker.h"
#include "JsonParse.h"
#include "KelFixture.h"
#include "Media.h"

#include <json/json.h>
#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const char* const kPassword = "00112233445566778899aabbccddeeff";

Json::Value parse(const std::string& reply) { return testsupport::parseReplyBody(reply); }

class KelRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    {
      ConfigDb db(home_);
      ConfigDb::set("internet.ServerOverride", fake_.baseUrl());
      ConfigDb::set("platform.MountRoots", (dir_ / "media").string());
    }
    setenv("KEL_TEST_CA_FILE", fake_.caFile().c_str(), 1);
    writeFile(dir_ / "verify.xml",
              "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid>"
              "<customer_number>1001</customer_number></verify_login>");
    fake_.serveFile("/verifylogin.php", dir_ / "verify.xml");
    fake_.serveBody("/SetKELStats", "");
  }
  ~KelRecord() override {
    if (kel_) {
      kel_->signal(SIGTERM);
      kel_->waitExit(60);
    }
  }

  void prepare(const servicesxml::Fields& extra) {
    chartgen::DbParams params;
    params.cutTables = true;
    params.layoutFiles = true;
    chartgen::GenerateChartDb(chartline::mergeFolder(home_), params);
    chartline::markMerged(home_);
    fake_.serveBody("/getserviceslist.php", chartline::servicesReply(home_, extra));
    plugintest::makeVolumeImage(dir_ / "charts.img", "exfat", 0x1234abcd, 32, 0);
    fs::create_directories(volume_);
    loop_ = std::make_unique<plugintest::LoopDevice>(dir_ / "charts.img");
    mount_ = std::make_unique<plugintest::FuseMount>(loop_->device(), volume_, true);
  }

  // Starts kel, signs in, programs the chart line onto the medium; the last event's name.
  std::string program() {
    kel_ = std::make_unique<kelproc::Kel>(home_, kelproc::freePort());
    EXPECT_TRUE(kel_->waitReady()) << kel_->output();
    const std::string reply =
        kelproc::get(kel_->port(), std::string("/authorize?user=pilot&password=") + kPassword);
    const size_t at = reply.find("Set-Cookie: session=");
    if (at == std::string::npos) return "no session: " + reply;
    cookies_ = "Cookie: " + reply.substr(at + 12, reply.find(';', at) - at - 12) + "; kelxuser=pilot\r\n";
    const bool ready = kelproc::waitFor(
        [&] {
          const Json::Value one =
              parse(get(std::string("/getServicesList?uid=C8&version=") + chartline::kCycle));
          return one["All"].size() == 1 &&
                 one["All"][0]["status"].asString() == "Downloaded. Ready to transfer";
        },
        30);
    if (!ready) return "not ready";
    std::vector<std::string> ids;
    kelproc::waitFor(
        [&] {
          ids.clear();
          const Json::Value devices = parse(get("/getDevices"));
          testsupport::memberValues(devices, "media_id", ids);
          return !ids.empty();
        },
        60);
    if (ids.empty()) return "no medium";
    const std::string asked =
        get(std::string("/program?id=") + chartline::kLineId + "&target=" + ids.front());
    if (asked.find("200 OK") == std::string::npos) return "refused: " + asked;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < deadline) {
      const Json::Value heard = parse(get("/listen"));
      for (const Json::Value& u : heard["updates"]) {
        const std::string ev = u["event"].asString();
        if (u["unique_service_id"].asString() == "C8" &&
            (ev == "EV_PROGRAM_COMPLETED" || ev == "EV_PROGRAM_ERROR"))
          return ev + " " + u["error_msg"].asString();
      }
    }
    return "no end";
  }
  std::string get(const std::string& path) { return kelproc::get(kel_->port(), path, cookies_); }
  std::vector<std::string> recorded() {
    std::vector<std::string> uids;
    for (const auto& e : metaData::jsonToMetaDataList(readFile(volume_ / ".kel"))) uids.push_back(e.u);
    return uids;
  }

  testsupport::TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path volume_ = dir_ / "media" / "CHARTS";
  testsupport::FakeMaker fake_{dir_ / "fake"};
  std::unique_ptr<plugintest::LoopDevice> loop_;
  std::unique_ptr<plugintest::FuseMount> mount_;
  std::unique_ptr<kelproc::Kel> kel_;
  std::string cookies_;
};

TEST_F(KelRecord, EntriesWhoseFilesTheEraseRemovedLeaveTheRecord) {
  PLUGINTEST_REQUIRE_FUSE();
  prepare({{"oem_erase_old_dir", "1"}, {"destination_dir", "avionics"}});
  writeKel(volume_.string(), {{"1001", "NAV", "2011", "2024-01-01", "2099-01-01", {"/avionics/nav/nav.bin"}},
                              {"1001", "TERR", "2011", "2024-01-01", "2099-01-01", {"/terrain/t.bin"}}});
  ASSERT_EQ((std::vector<std::string>{"NAV", "TERR"}), recorded());

  ASSERT_EQ("EV_PROGRAM_COMPLETED ", program()) << readFile(home_ / "log" / "wisp.log");
  EXPECT_FALSE(fs::exists(volume_ / "avionics" / "nav" / "nav.bin"));
  EXPECT_EQ((std::vector<std::string>{"TERR", "C8"}), recorded());
}

}  // namespace
