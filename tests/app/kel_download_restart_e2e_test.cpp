// A download that a kill ended between the last byte of a file and its check:
// the next run of kel checks the whole partial file it finds, puts it in place
// or fetches it anew.
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "../sync/ServicesXml.h"
#include "CalcCRC.h"
#include "FakeMaker.h"
#include "JsonParse.h"

#include <json/json.h>
#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class KelRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    {
      ConfigDb db(home_);
      ConfigDb::set("internet.ServerOverride", fake_.baseUrl());
    }
    setenv("KEL_TEST_CA_FILE", fake_.caFile().c_str(), 1);
    fake_.serveBody("/verifylogin.php",
                    "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid>"
                    "<customer_number>1001</customer_number></verify_login>");
    fake_.serveBody("/SetKELStats", "");
  }
  void TearDown() override {
    if (!kel_) return;
    kel_->signal(SIGTERM);
    EXPECT_EQ(0, kel_->waitExit(60));
  }

  // A navigation service of customer 1001 whose data file holds the bytes.
  std::string service(const std::string& uid, const std::string& data) {
    const fs::path source = dir_ / ("src_" + uid + ".bin");
    writeFile(source, data);
    fake_.serveFile("/DownloadKELService", source, {{"unique_service_id", uid}});
    const uint32_t crc = CalcCRC::CalcCRC32(data.data(), data.size());
    return servicesxml::serviceElement({{"customer_number", "1001"},
                                        {"category", "10"},
                                        {"service_code", "SC-" + uid},
                                        {"order_code", "OC"},
                                        {"unique_service_id", uid},
                                        {"product_item", "PI-" + uid},
                                        {"filename", uid + "_2011.bin"},
                                        {"version", "2011"},
                                        {"display_version", "2011"},
                                        {"file_size", std::to_string(data.size())},
                                        {"file_crc", CalcCRC::crcToString(crc)},
                                        {"avionics", "GNS 530"},
                                        {"service_type", "Nav"},
                                        {"coverage_desc", "World " + uid}});
  }

  // Starts kel and signs in; the sync brings the `count` services of the list.
  void startSignedIn(size_t count) {
    kel_ = std::make_unique<kelproc::Kel>(home_, kelproc::freePort());
    ASSERT_TRUE(kel_->waitReady()) << kel_->output();
    const std::string reply =
        kelproc::get(kel_->port(), "/authorize?user=pilot&password=00112233445566778899aabbccddeeff");
    const size_t at = reply.find("Set-Cookie: ");
    ASSERT_NE(std::string::npos, at) << reply;
    cookies_ = "Cookie: " + reply.substr(at + 12, reply.find(';', at) - at - 12) + "; kelxuser=pilot\r\n";
    ASSERT_TRUE(kelproc::waitFor([&] { return listedCount() == count; }, 60)) << kel_->log();
  }

  std::string body(const std::string& target) {
    const std::string raw = kelproc::get(kel_->port(), target, cookies_);
    const size_t end = raw.find("\r\n\r\n");
    return end == std::string::npos ? "" : raw.substr(end + 4);
  }
  size_t listedCount() {
    const Json::Value all = testsupport::parseJson(body("/getServicesList"));
    return all["total_services"].asString().empty() ? 0 : std::stoul(all["total_services"].asString());
  }
  // The state text of one service.
  std::string status(const std::string& uid) {
    const Json::Value one = testsupport::parseJson(body("/getServicesList?uid=" + uid + "&version=2011"));
    return one["All"].isArray() && one["All"].size() == 1 ? one["All"][0]["status"].asString() : "";
  }

  // Long polls /listen until every id has had the event.
  bool listenFor(const std::string& event, std::set<std::string> uids) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!uids.empty() && std::chrono::steady_clock::now() < deadline) {
      const Json::Value reply = testsupport::parseJson(body("/listen"));
      for (const Json::Value& u : reply["updates"]) {
        if (u["event"].asString() == event) uids.erase(u["unique_service_id"].asString());
      }
    }
    return uids.empty();
  }

  std::vector<testsupport::RecordedRequest> fetchesOf(const std::string& uid) const {
    std::vector<testsupport::RecordedRequest> out;
    for (const auto& r : fake_.requests("/DownloadKELService")) {
      if (r.params.at("unique_service_id") == uid) out.push_back(r);
    }
    return out;
  }
  fs::path dataFile(const std::string& uid) const { return home_ / "download" / (uid + "_2011.bin"); }
  fs::path partFile(const std::string& uid) const { return home_ / "download" / (uid + "_2011.bin.part"); }

  testsupport::TempDir dir_;
  fs::path home_ = dir_ / "home";
  testsupport::FakeMaker fake_{dir_ / "fake"};
  std::unique_ptr<kelproc::Kel> kel_;
  std::string cookies_;
};

}  // namespace

// What a kill during the check leaves: the partial file of full size and no
// final file. It used to count as downloaded, so the line was stuck: listed as
// ready to transfer, refused for download, and never checked or put in place.
TEST_F(KelRestart, AWholePartialFileIsCheckedAtTheNextDownloadAndPutInPlaceOrFetchedAnew) {
  const std::string good = testsupport::randomBytes(200000, 1);
  const std::string other = testsupport::randomBytes(200000, 2);
  std::string corrupt = other;
  corrupt[150000] ^= 0x5a;
  fake_.serveBody("/getserviceslist.php",
                  servicesxml::reply("1001", {service("W1", good), service("X1", other)}));
  writeFile(partFile("W1"), good);
  writeFile(partFile("X1"), corrupt);

  startSignedIn(2);
  for (const char* uid : {"W1", "X1"}) EXPECT_EQ("Available for update", status(uid)) << uid;
  EXPECT_EQ("", body("/download?id=W1_2011,X1_2011&action=download"));
  ASSERT_TRUE(listenFor("EV_DOWNLOAD_COMPLETED", {"W1", "X1"})) << kel_->log();

  EXPECT_TRUE(readFile(dataFile("W1")) == good);
  EXPECT_TRUE(readFile(dataFile("X1")) == other);
  for (const char* uid : {"W1", "X1"}) {
    EXPECT_FALSE(fs::exists(partFile(uid))) << uid;
    EXPECT_EQ("Downloaded. Ready to transfer", status(uid)) << uid;
  }
  // The intact file is not fetched again; the wrong one is fetched whole.
  EXPECT_TRUE(fetchesOf("W1").empty());
  const auto again = fetchesOf("X1");
  ASSERT_EQ(1u, again.size());
  EXPECT_EQ("", again[0].header("Range"));
  EXPECT_EQ("Service is already downloaded.", body("/download?id=W1_2011&action=download"));
}
