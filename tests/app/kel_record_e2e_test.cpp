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
#include <fstream>
#include <functional>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const char* const kPassword = "00112233445566778899aabbccddeeff";

Json::Value parse(const std::string& reply) { return testsupport::parseReplyBody(reply); }

// Each test runs in the same order: prepare builds the chart line and mounts the medium, writeKel
// puts a starting record on it, program runs kel through one transfer, and recorded reads back
// what the record then lists. The record has to be in place before program, because kel updates it
// during the transfer.
class KelRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    {
      // The static set calls run while db is alive, and the inner scope ends db before a test
      // starts kel on the same home.
      ConfigDb db(home_);
      ConfigDb::set("internet.ServerOverride", fake_.baseUrl());
      // volume_ lies under this root, so the mounted image counts as a medium.
      ConfigDb::set("platform.MountRoots", (dir_ / "media").string());
    }
    // Set before program starts kel, so that the child process can inherit it.
    setenv("KEL_TEST_CA_FILE", fake_.caFile().c_str(), 1);
    writeFile(dir_ / "verify.xml",
              "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid>"
              "<customer_number>1001</customer_number></verify_login>");
    fake_.serveFile("/verifylogin.php", dir_ / "verify.xml");
    fake_.serveBody("/SetKELStats", "");
  }
  // The body runs before the members are destroyed, so kel gets its chance to exit while the
  // mount, the fake server and the folders still exist.
  ~KelRecord() override {
    if (kel_) {
      kel_->signal(SIGTERM);
      kel_->waitExit(60);
    }
  }

  void prepare(const servicesxml::Fields& extra, unsigned megabytes = 32) {
    chartgen::DbParams params;
    params.cutTables = true;
    params.layoutFiles = true;
    chartgen::GenerateChartDb(chartline::mergeFolder(home_), params);
    // program never asks for a download. It only waits for the line to be listed as ready to
    // transfer, so the merged data must already be in the home folder.
    chartline::markMerged(home_);
    fake_.serveBody("/getserviceslist.php", chartline::servicesReply(home_, extra));
    plugintest::makeVolumeImage(dir_ / "charts.img", "exfat", 0x1234abcd, megabytes, 0);
    fs::create_directories(volume_);
    // The mount needs the loop device and the loop device needs the image, so they are made in
    // this order. The members are declared in the same order and therefore go away in reverse.
    loop_ = std::make_unique<plugintest::LoopDevice>(dir_ / "charts.img");
    mount_ = std::make_unique<plugintest::FuseMount>(loop_->device(), volume_, true);
  }

  // Starts kel, signs in, programs the chart line onto the medium; the last event's name.
  // `started` runs once the line is ready and the medium listed.
  std::string program(const std::function<void()>& started = nullptr) {
    kel_ = std::make_unique<kelproc::Kel>(home_, kelproc::freePort());
    EXPECT_TRUE(kel_->waitReady()) << kel_->output();
    const std::string reply =
        kelproc::get(kel_->port(), std::string("/authorize?user=pilot&password=") + kPassword);
    const size_t at = reply.find("Set-Cookie: session=");
    if (at == std::string::npos) return "no session: " + reply;
    // The 12 skips "Set-Cookie: " but keeps the cookie's name: "Set-Cookie: session=ab; Path=/"
    // gives "Cookie: session=ab; kelxuser=pilot".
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
          // The poll may run many times; clearing keeps only ids of the latest reply, whose first
          // one becomes the target.
          ids.clear();
          const Json::Value devices = parse(get("/getDevices"));
          testsupport::memberValues(devices, "media_id", ids);
          return !ids.empty();
        },
        60);
    if (ids.empty()) return "no medium";
    if (started) started();
    const std::string asked =
        get(std::string("/program?id=") + chartline::kLineId + "&target=" + ids.front());
    if (asked.find("200 OK") == std::string::npos) return "refused: " + asked;
    // The time is checked between polls, so a /listen call already waiting can run past it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < deadline) {
      const Json::Value heard = parse(get("/listen"));
      for (const Json::Value& u : heard["updates"]) {
        const std::string ev = u["event"].asString();
        // Progress events and those of other services are passed over. A success without an error
        // text returns "EV_PROGRAM_COMPLETED " with the trailing space, which the tests compare
        // exactly.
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
    // The ids keep the order of the record, so the tests' comparisons cover order as well as
    // content.
    for (const auto& e : metaData::jsonToMetaDataList(readFile(volume_ / ".kel"))) uids.push_back(e.u);
    return uids;
  }
  // Bytes kel has read so far, from the page cache or the medium.
  long long kelRead() const {
    std::ifstream io("/proc/" + std::to_string(kel_->pid()) + "/io");
    std::string key;
    long long value = 0;
    // A line such as "rchar: 4096" splits at the blank into the name with its colon and the
    // number. If the file can't be read, the loop never runs and the result is -1.
    while (io >> key >> value)
      if (key == "rchar:") return value;
    return -1;
  }

  // Declared first because the paths and the fake server are built from it, and so destroyed last.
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
  // NAV lies inside the destination folder that the transfer erases, TERR outside it.
  writeKel(volume_.string(), {{"1001", "NAV", "2011", "2024-01-01", "2099-01-01", {"/avionics/nav/nav.bin"}},
                              {"1001", "TERR", "2011", "2024-01-01", "2099-01-01", {"/terrain/t.bin"}}});
  ASSERT_EQ((std::vector<std::string>{"NAV", "TERR"}), recorded());

  ASSERT_EQ("EV_PROGRAM_COMPLETED ", program()) << readFile(home_ / "log" / "wisp.log");
  EXPECT_FALSE(fs::exists(volume_ / "avionics" / "nav" / "nav.bin"));
  // TERR keeps its entry and the new service follows it.
  EXPECT_EQ((std::vector<std::string>{"TERR", "C8"}), recorded());
}

// The record re-reads only what the transfer erased or wrote: a large service
// recorded elsewhere on the medium is carried over unread.
TEST_F(KelRecord, ATransferReadsBackNoOtherServicesFilesThanWhereItWrote) {
  PLUGINTEST_REQUIRE_FUSE();
  // The terrain files take 4 x 10,485,760 = 41,943,040 bytes, more than the default 32 MB image
  // holds.
  prepare({{"oem_erase_old_dir", "1"}, {"destination_dir", "avionics"}}, 64);
  const std::string block(10 << 20, 't');
  std::vector<std::string> terrain;
  for (const char* rel : {"/terrain/1.bin", "/terrain/2.bin", "/terrain/3.bin", "/terrain/4.bin"}) {
    writeFile(volume_.string() + rel, block);
    terrain.push_back(rel);
  }
  writeKel(volume_.string(), {{"1001", "TERR", "2011", "2024-01-01", "2099-01-01", terrain}});
  const uint64_t terrainBytes = 4 * block.size();

  long long before = -1;
  // The first count is taken just before the transfer is requested, so reads during start, sign-in
  // and sync don't weigh on the result.
  ASSERT_EQ("EV_PROGRAM_COMPLETED ", program([&] { before = kelRead(); }))
      << readFile(home_ / "log" / "wisp.log");
  const long long after = kelRead();
  ASSERT_GE(before, 0) << "no read count for kel";
  // Reading back all four terrain files would alone reach the limit. If the second count failed
  // with -1, the negative difference would wrap to a huge unsigned value and fail here too.
  EXPECT_LT(static_cast<uint64_t>(after - before), terrainBytes) << "bytes kel read for the transfer";
  EXPECT_EQ((std::vector<std::string>{"TERR", "C8"}), recorded());
}

// A load that fails after it overwrote a recorded file leaves no entry that
// lists that file as it was; the other entries stay.
TEST_F(KelRecord, AFailedLoadLeavesNoEntryOfTheFilesItChanged) {
  PLUGINTEST_REQUIRE_FUSE();
  prepare({{"destination_dir", "avionics"}});
  // OLDC lists a file that the load itself writes; TERR lists one it has no part in.
  writeKel(volume_.string(),
           {{"1001", "OLDC", "2010", "2024-01-01", "2099-01-01", {"/avionics/Charts/charts.ini"}},
            {"1001", "TERR", "2011", "2024-01-01", "2099-01-01", {"/terrain/t.bin"}}});
  // The load's last common file cannot be written where a folder holds its name.
  fs::create_directories(volume_ / "avionics" / "Charts" / "state.dbf");
  const std::string old = readFile(volume_ / "avionics" / "Charts" / "charts.ini");

  const std::string end = program();
  // Only the start is compared, since the error text follows the event's name.
  ASSERT_EQ(0u, end.find("EV_PROGRAM_ERROR")) << end << readFile(home_ / "log" / "wisp.log");
  // A missing file counts as changed too. Had the load stopped earlier, OLDC would still be true
  // and the last check would prove nothing.
  const bool changed = !fs::exists(volume_ / "avionics" / "Charts" / "charts.ini") ||
                       readFile(volume_ / "avionics" / "Charts" / "charts.ini") != old;
  ASSERT_TRUE(changed) << "the load failed before it changed the recorded file";
  // The failed load adds no entry for C8 either.
  EXPECT_EQ((std::vector<std::string>{"TERR"}), recorded());
}

}  // namespace
