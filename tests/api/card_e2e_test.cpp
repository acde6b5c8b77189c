// The data-card road through a running kel: the service is staged with the
// real cardhost over the emulated adaptor library, the test bus lists that
// adaptor, and a data-card service goes from sign-in onto the emulated card.
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "../sync/ServicesXml.h"
#include "ApiServer.h"
#include "CalcCRC.h"
#include "FakeMaker.h"
#include "JsonParse.h"

#include <json/json.h>
#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace fs = boost::filesystem;
using testsupport::randomBytes;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const char* const kPassword = "00112233445566778899aabbccddeeff";
// Where the emulated adaptor sits; the service's test bus lists the same.
const char* const kAdaptor = "1:5";
// The devices list writes the adaptor's address with an underscore, so 1:5 is found as 1_5.
const char* const kMediaId = "1_5";
// 16 MiB, or 16777216 bytes, make 256 sectors of 64 KiB; the last one starts at 16711680.
constexpr size_t kCardSize = 16 * 1048576;
constexpr size_t kSector = 65536;

Json::Value parse(const std::string& text) { return testsupport::parseJson(text); }

// Asks cond every 20 ms for up to a minute. The clock is looked at only after cond has failed, so
// cond is tried at least once, and a slow cond can run past the deadline.
bool waitFor(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A copy of the staged application with the emulated adaptor library beside
// the plug-in, so that the service starts cardhost over it.
fs::path stageApplication(const fs::path& root) {
  const fs::path contents = root / "KelApp.app" / "Contents";
  const fs::path plugins = contents / "Helpers" / "plugins" / "Mk2_libusb";
  fs::create_directories(contents / "MacOS");
  fs::create_directories(plugins);
  fs::copy_file(fs::path(KEL_STAGE_DIR) / "MacOS" / "kel", contents / "MacOS" / "kel");
  fs::copy(fs::path(KEL_STAGE_DIR) / "Resources", contents / "Resources", fs::copy_options::recursive);
  fs::copy_file(CARDHOST_PROGRAM, plugins / "cardhost");
  // The emulated library takes the file name libtal2.so here, whatever it was called where it was
  // built.
  fs::copy_file(TAL2_EMULATED_FILE, plugins / "libtal2.so");
  // Gives the owner the right to run both programs whatever mode the copies came with.
  fs::permissions(contents / "MacOS" / "kel", fs::perms::owner_all);
  fs::permissions(plugins / "cardhost", fs::perms::owner_all);
  return contents / "MacOS" / "kel";
}

class KelCard : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    {
      // The inner block closes the store before the service opens it. The override points the
      // service at the fake maker.
      ConfigDb db(home_);
      ConfigDb::set("internet.ServerOverride", fake_.baseUrl());
    }
    program_ = stageApplication(dir_ / "app");
    pluginPort_ = testsupport::freePort();
    // The service inherits these variables when start() spawns it, so a change made after that
    // would not reach it.
    setenv("KEL_TEST_CA_FILE", fake_.caFile().c_str(), 1);
    setenv("KEL_TEST_CARD_ADAPTOR", kAdaptor, 1);
    setenv("KEL_TEST_PLUGIN_PORTS", std::to_string(pluginPort_).c_str(), 1);
    setenv("TAL2_EMU_CARD_FILE", card_.c_str(), 1);
    // Variables set by one test stay in the process for the next, and the pulled-card test sets
    // both of these.
    unsetenv("TAL2_EMU_REMOVE_TRIGGER");
    unsetenv("TAL2_EMU_HOLD_AT_PAGE");
    writeFile(dir_ / "verify.xml",
              "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid>"
              "<customer_number>1001</customer_number></verify_login>");
    fake_.serveFile("/verifylogin.php", dir_ / "verify.xml");
    fake_.serveBody("/SetKELStats", "");
  }

  void TearDown() override {
    if (HasFailure() && fs::exists(dir_ / "kel.out")) std::cerr << readFile(dir_ / "kel.out");
    if (HasFailure() && fs::exists(home_ / "log" / "wisp.log"))
      std::cerr << readFile(home_ / "log" / "wisp.log");
    // stop() leaves -1 here, and the check matters: kill() with -1 signals every process the
    // caller may signal. A service still running at this point belongs to a test that ended early,
    // so it is killed outright.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The data-card service F1 with these bytes as its data file.
  void serveService(const std::string& data) {
    // Kept so that the tests can compare the card with what was served.
    data_ = data;
    writeFile(dir_ / "F1.bin", data);
    fake_.serveFile("/DownloadKELService", dir_ / "F1.bin", {{"unique_service_id", "F1"}});
    // Size and checksum are computed from the very bytes the fake maker hands out, so the list
    // entry and the download agree for any data. F1_2011, the id used by the later requests, is
    // the filename without its extension.
    const servicesxml::Fields f = {
        {"customer_number", "1001"},
        {"category", "1"},
        {"service_code", "SC-F1"},
        {"order_code", "OC"},
        {"unique_service_id", "F1"},
        {"product_item", "PI-F1"},
        {"filename", "F1_2011.bin"},
        {"version", "2011"},
        {"display_version", "2011"},
        {"file_size", std::to_string(data.size())},
        {"file_crc", CalcCRC::crcToString(CalcCRC::CalcCRC32(data.data(), data.size()))},
        {"abbr_prog_filesectors", "1"},
        {"avionics", "GNS 430"},
        {"service_type", "Nav"},
        {"coverage_desc", "Americas"}};
    fake_.serveBody("/getserviceslist.php", servicesxml::reply("1001", {servicesxml::serviceElement(f)}));
  }

  void start() {
    port_ = kelproc::freePort();
    const std::string out = (dir_ / "kel.out").string();
    pid_ = kelproc::Kel::spawn({program_.string(), "-p", std::to_string(port_), "-w", home_.string()}, out);
    ASSERT_GT(pid_, 0);
    const std::string want = "127.0.0.1:" + std::to_string(port_);
    const fs::path portFile = home_ / "cache" / "port.txt";
    // Waits for the exact address and not just for the file, which may exist before its text is
    // complete.
    ASSERT_TRUE(waitFor([&] { return fs::exists(portFile) && readFile(portFile) == want; })) << readFile(out);
  }
  // Asks the service to end and returns its exit status. Clearing pid_ keeps TearDown from killing
  // a process that has already been waited for.
  int stop() {
    kill(pid_, SIGTERM);
    const int status = kelproc::waitExit(pid_, 60);
    pid_ = -1;
    return status;
  }

  HttpReply get(const std::string& target) {
    return parseReply(kelproc::get(port_, target, cookies_.empty() ? "" : "Cookie: " + cookies_ + "\r\n"));
  }

  void signIn() {
    const HttpReply r = get(std::string("/authorize?user=pilot&password=") + kPassword);
    ASSERT_EQ(200, r.status) << r.head;
    ASSERT_FALSE(r.setCookies.empty());
    // Keeps only the name and value of the first cookie and adds the user: "session=abc; Path=/"
    // would become "session=abc; kelxuser=pilot".
    cookies_ = r.setCookies[0].substr(0, r.setCookies[0].find(';')) + "; kelxuser=pilot";
    // Sign-in returns before the services list is sure to be there, and the download needs the
    // service to be listed.
    ASSERT_TRUE(waitFor([&] { return get("/getServicesList").body.find("F1_2011") != std::string::npos; }));
  }

  // The adaptor's entry in the devices list, once it shows a card.
  Json::Value adaptorEntry() {
    Json::Value found;
    // The result of the wait is dropped because a null entry already tells the caller that no card
    // showed up.
    waitFor([&] {
      const Json::Value devices = parse(get("/getDevices").body);
      for (const Json::Value& d : devices["Devices"]) {
        // On a const value a missing key reads as null and its string is empty, so an adaptor
        // without a card is passed over and asked about again.
        if (d["media_id"].asString() == kMediaId && !d["sub"][0]["media"].asString().empty()) found = d;
      }
      return !found.isNull();
    });
    return found;
  }

  // Long polls /listen until `done` holds; each update of F1 goes to `seen`.
  // False after two minutes.
  bool listen(const std::function<void(const Json::Value&)>& seen, const std::function<bool()>& done) {
    // The deadline is checked only between polls, so a reply in progress is always finished. All
    // updates of a reply are recorded before done is asked again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      const Json::Value reply = parse(get("/listen").body);
      for (const Json::Value& u : reply["updates"]) {
        if (u["unique_service_id"].asString() != "F1") continue;
        events_.insert(u["event"].asString());
        seen(u);
      }
    }
    return done();
  }
  // Events gather over the whole test and are not cleared, so waiting for an event that was heard
  // before returns at once.
  bool heard(const std::string& event) const { return events_.count(event) != 0; }

  // Downloads F1 and programs it onto the adaptor's card.
  void downloadAndProgram() {
    // A failed ASSERT leaves only this function; the calling test goes on to its own checks.
    ASSERT_EQ(200, get("/download?id=F1_2011&action=download").status);
    ASSERT_TRUE(listen([](const Json::Value&) {}, [&] { return heard("EV_DOWNLOAD_COMPLETED"); }));
    // The program request names the adaptor, so its card has to be listed first.
    const Json::Value entry = adaptorEntry();
    ASSERT_FALSE(entry.isNull()) << get("/getDevices").body;
    EXPECT_EQ("Ferngate Mk2", entry["media"].asString());
    const HttpReply r = get(std::string("/program?id=F1_2011&target=") + kMediaId);
    ASSERT_EQ(200, r.status) << r.body;
  }

  // Empty when there is no card file yet, so callers need not test for it.
  std::string cardBytes() const { return fs::exists(card_) ? readFile(card_) : std::string(); }

  // Members are built in this order, and home_, card_ and fake_ take their paths from dir_. It
  // therefore has to stay first, which also makes it the last to go.
  testsupport::TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path card_ = dir_ / "card.bin";
  testsupport::FakeMaker fake_{dir_ / "fake"};
  fs::path program_;
  int pluginPort_ = 0;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string cookies_;
  std::string data_;
  std::set<std::string> events_;
};

}  // namespace

TEST_F(KelCard, ADataCardServiceGoesFromSignInOntoTheCard) {
  // 300000 bytes fill four sectors and 37856 bytes of a fifth, so the blank check below also
  // covers the tail of a partly filled sector.
  serveService(randomBytes(300000, 11));
  start();
  signIn();
  downloadAndProgram();
  // Waits for either outcome, so that a failed programming ends the wait at once and not after two
  // minutes.
  EXPECT_TRUE(listen([](const Json::Value&) {},
                     [&] { return heard("EV_PROGRAM_COMPLETED") || heard("EV_PROGRAM_ERROR"); }));
  EXPECT_TRUE(heard("EV_PROGRAM_COMPLETED"));
  EXPECT_FALSE(heard("EV_PROGRAM_ERROR"));

  // One programming of the card, not a second one after the writer's.
  EXPECT_EQ("written\n", readFile(card_.string() + ".writes"));
  const std::string card = cardBytes();
  ASSERT_EQ(kCardSize, card.size());
  EXPECT_TRUE(card.compare(0, data_.size(), data_) == 0) << "the data file starts the card";
  // The rest of the programmed sectors is blank; the last sector holds version and service.
  EXPECT_EQ(std::string(kCardSize - kSector - data_.size(), '\xFF'),
            card.substr(data_.size(), kCardSize - kSector - data_.size()));
  // The version and the service id, nine bytes in all; the other 65527 bytes of the last sector
  // must be blank.
  const std::string text = "{2011~F1}";
  EXPECT_EQ(text, card.substr(kCardSize - kSector, text.size()));
  EXPECT_EQ(std::string(kSector - text.size(), '\xFF'), card.substr(kCardSize - kSector + text.size()));
  EXPECT_EQ(0, stop());
}

TEST_F(KelCard, ACardPulledOutMidWriteIsReportedFailed) {
  const fs::path trigger = dir_ / "pull-card";
  // Only the path is given here. The file must not exist yet, since its appearance is what pulls
  // the card, and both variables must be set before start().
  setenv("TAL2_EMU_REMOVE_TRIGGER", trigger.c_str(), 1);
  // The write waits at its 40th page (of 96) until the card is pulled.
  setenv("TAL2_EMU_HOLD_AT_PAGE", "40", 1);
  serveService(randomBytes(300000, 12));
  start();
  signIn();
  downloadAndProgram();
  // The first report of the card's own progress pulls the card.
  bool pulled = false;
  EXPECT_TRUE(listen(
      [&](const Json::Value& u) {
        // Waiting for the status Writing makes sure that the card goes during the write and not
        // during the download or an earlier step. The flag keeps it to one pull.
        if (!pulled && u["event"].asString() == "EV_PROGBAR" && u["status"].asString() == "Writing") {
          writeFile(trigger, "");
          pulled = true;
        }
      },
      [&] { return heard("EV_PROGRAM_COMPLETED") || heard("EV_PROGRAM_ERROR"); }));
  EXPECT_TRUE(pulled);
  EXPECT_TRUE(heard("EV_PROGRAM_ERROR"));
  EXPECT_FALSE(heard("EV_PROGRAM_COMPLETED"));
  // Holds as well when no card file was left, as an empty string does not match the data.
  EXPECT_FALSE(cardBytes().compare(0, data_.size(), data_) == 0);
  // The service itself must come through the lost card and still end normally.
  EXPECT_EQ(0, stop());
}
