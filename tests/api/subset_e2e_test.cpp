// The subset commands through a running kel whose two users signed in against the fake maker
// service, each with a chart subscription over a generated chart database: each user reaches
// only its own subscription, and a saved subset reaches the maker's service.
#include "../charts/gen/ChartGen.h"
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "../sync/ServicesXml.h"
#include "ApiServer.h"
#include "ChartCovUtil.h"
#include "FakeMaker.h"
#include "strutil.h"

#include <json/json.h>
#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace fs = boost::filesystem;
using testsupport::writeFile;

namespace {

// Plays two customers against one server process and checks its HTTP replies, the events it sends
// and the uploads the fake service records. The fixture prepares the configuration and canned
// replies, while the test body writes the chart files and then starts kel. Signing in stores a
// cookie string in an account, and later requests for that account carry it. The order of sign-ins
// matters, because the last one decides which user is active. Refused requests come first, so that
// the single upload counted later can only be pilot's accepted save.
const char* const kPassword = "00112233445566778899aabbccddeeff";

class KelSubsets : public ::testing::Test {
 protected:
  // The uid and serial link the canned service list, the request targets and the directories on
  // disk. The cookies stay empty until signIn fills them, so a default-constructed account stands
  // for a caller without a session.
  struct Account {
    std::string user, custnum, uid, serial;
    std::string cookies;
  };

  void SetUp() override {
    fs::create_directories(home_);
    {
      // The inner block closes the database before kel is started on the same home directory.
      ConfigDb db(home_);
      ConfigDb::set("internet.ServerOverride", fake_.baseUrl());
    }
    // This must be set before kel starts, since a child process gets its environment at launch.
    setenv("KEL_TEST_CA_FILE", fake_.caFile().c_str(), 1);
    fake_.serveBody("/SetKELStats", "");
    fake_.acceptSubsetUploads();
    for (const Account& a : {pilot_, other_}) serveAccount(a);
  }

  // Both accounts share the same two service paths, and the username parameter selects the reply.
  // For pilot the list offers service C8 with serial SN1 and file C8_2011.bin.
  void serveAccount(const Account& a) {
    writeFile(dir_ / ("verify_" + a.user + ".xml"),
              "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid><customer_number>" +
                  a.custnum + "</customer_number></verify_login>");
    fake_.serveFile("/verifylogin.php", dir_ / ("verify_" + a.user + ".xml"), {{"username", a.user}});
    const servicesxml::Fields f = {{"customer_number", a.custnum},
                                   {"category", "8"},
                                   {"service_code", "SC-" + a.uid},
                                   {"order_code", "OC"},
                                   {"unique_service_id", a.uid},
                                   {"product_item", "PI-" + a.uid},
                                   {"can_subset", "1"},
                                   {"serial_number", a.serial},
                                   {"filename", a.uid + "_2011.bin"},
                                   {"version", "2011"},
                                   {"display_version", "2011"},
                                   {"file_size", "100"},
                                   {"file_crc", "0badf00d"},
                                   {"avionics", "G1000"},
                                   {"service_type", "Charts"},
                                   {"coverage_desc", "Charts of " + a.user}};
    writeFile(dir_ / ("list_" + a.user + ".xml"),
              servicesxml::reply(a.custnum, {servicesxml::serviceElement(f)}));
    fake_.serveFile("/getserviceslist.php", dir_ / ("list_" + a.user + ".xml"), {{"username", a.user}});
  }

  HttpReply get(const Account& a, const std::string& target) {
    return parseReply(
        kelproc::get(kel_->port(), target, a.cookies.empty() ? "" : "Cookie: " + a.cookies + "\r\n"));
  }

  // Signs in and waits until the sync has brought the account's service into its line-up.
  void signIn(Account& a) {
    const HttpReply r = get(a, "/authorize?user=" + a.user + "&password=" + kPassword);
    ASSERT_EQ(200, r.status) << r.head;
    ASSERT_FALSE(r.setCookies.empty());
    // Only the name=value part before the first semicolon goes back to the server, without the
    // cookie's attributes. signIn replaces the whole string, so a second sign-in drops the old
    // session id.
    a.cookies = r.setCookies[0].substr(0, r.setCookies[0].find(';')) + "; kelxuser=" + a.user;
    // The sign-in reply can arrive before the sync is done, hence the polling. The quotes in the
    // search text make it match the complete string "C8_2011" and not part of a longer one.
    ASSERT_TRUE(kelproc::waitFor(
        [&] { return get(a, "/getServicesList").body.find("\"" + a.uid + "_2011\"") != std::string::npos; },
        60))
        << get(a, "/getServicesList").body;
  }

  // Long polls until the account's customer hears the event; false after a minute.
  bool hears(const Account& a, const std::string& event) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      Json::Value v;
      std::istringstream in(get(a, "/listen").body);
      std::string errors;
      // A reply that is not valid JSON is not a failure; the next poll follows until the deadline.
      if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) continue;
      for (const Json::Value& u : v["updates"])
        if (u["event"].asString() == event) return true;
    }
    return false;
  }

  fs::path merge(const Account& a) const { return home_ / "update" / a.serial; }
  // The exact reply expected while no subset is saved. The size is measured from the files at the
  // time of the call, so it follows the generator's output, but the 12 airports are fixed here.
  std::string totals(const Account& a) const {
    return "{\"subscription_datasize\":\"" +
           strutil::bytesToString(ChartCovUtil::GetFileSizeTotal(merge(a), false)) +
           "\",\"subscription_airports\":\"12\",\"Coverages\":[]}\n";
  }

  // Members are built in this order and destroyed in reverse: home_ and fake_ need dir_, and kel_
  // goes before the service and directory it uses.
  testsupport::TempDir dir_;
  fs::path home_ = dir_ / "home";
  testsupport::FakeMaker fake_{dir_ / "fake"};
  std::unique_ptr<kelproc::Kel> kel_;
  Account pilot_{"pilot", "1001", "C8", "SN1", ""};
  Account other_{"other", "1002", "D8", "SN2", ""};
};

}  // namespace

TEST_F(KelSubsets, EachUserReachesOnlyItsOwnSubscription) {
  chartgen::DbParams p;
  p.placed = true;
  p.cutTables = true;
  p.memberBytes = 300;
  for (const Account& a : {pilot_, other_}) chartgen::GenerateChartDb(merge(a), p);
  chartgen::Table states, countries;
  states.fields = {{"ST_PR", 'C', 2}, {"ST_PR_NAME", 'C', 20}};
  countries.fields = {{"J5_3", 'C', 2}, {"CNTRY_NAME", 'C', 20}};
  // Only pilot's directory gets these two tables, which are given field definitions but no rows
  // here.
  chartgen::WriteBytes(merge(pilot_) / "state.dbf", chartgen::DbfBytes(states));
  chartgen::WriteBytes(merge(pilot_) / "country.dbf", chartgen::DbfBytes(countries));
  kel_ = std::make_unique<kelproc::Kel>(home_, kelproc::freePort());
  ASSERT_TRUE(kel_->waitReady()) << kel_->output();

  // Without a session the commands do not run.
  for (const char* path : {"/getSubset", "/applySubset", "/saveSubset", "/getAirports"})
    EXPECT_EQ(401, get(Account{}, std::string(path) + "?uid=C8&version=2011").status) << path;

  signIn(pilot_);
  signIn(other_);
  const HttpReply own = get(other_, "/getSubset?uid=D8&version=2011");
  EXPECT_EQ(200, own.status);
  EXPECT_EQ(totals(other_), own.body);

  // Pilot's session still holds, but the other user's subscription is not pilot's: not while
  // the other user is the active one, and not by that user's customer number either.
  const std::string box = "&x1=-82.5&y1=32.5&x2=-79.5&y2=29.5&rwylen=0&icaos=";
  // The apply and save requests carry a full box, so their refusal comes from the subscription
  // lookup and not from absent parameters. A refusal shows as status 202 with the message as body.
  const struct {
    const Account* who;
    std::string target;
    std::string body;
  } refused[] = {
      {&pilot_, "/getSubset?uid=D8&version=2011", "Unable to find serial number for D8 2011"},
      {&pilot_, "/applySubset?uid=D8&version=2011" + box, "Unable to find serial number for D8 2011"},
      {&pilot_, "/saveSubset?uid=D8&version=2011" + box, "Unable to find serial number for D8 2011"},
      {&other_, "/saveSubset?uid=C8&version=2011" + box, "Unable to find serial number for C8 2011"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.target);
    const HttpReply reply = get(*r.who, r.target);
    EXPECT_EQ(202, reply.status);
    EXPECT_EQ(r.body, reply.body);
  }
  // The airport list answers a foreign subscription with an empty list instead of the message.
  EXPECT_EQ("{\"Airports\": []}", get(pilot_, "/getAirports?uid=D8&version=2011").body);
  EXPECT_TRUE(fake_.subsetUploads().empty());

  // Signed in again, pilot works on its own subscription.
  signIn(pilot_);
  // The box ends in an empty icaos parameter, so this estimate counts the 4 airports inside the
  // box alone.
  const HttpReply estimate = get(pilot_, "/applySubset?uid=C8&version=2011" + box);
  EXPECT_EQ(200, estimate.status);
  EXPECT_NE(std::string::npos, estimate.body.find("\"subset_airports\":\"4\""))
      << estimate.body << testsupport::readFile(home_ / "log" / "wisp.log");
  // The appended text completes icaos as "AAAK, AAAL" in URL encoding. The two lie outside the
  // box, so the stored subset below counts 4 + 2 = 6 airports.
  const HttpReply saved = get(pilot_, "/saveSubset?uid=C8&version=2011" + box + "AAAK%2C%20AAAL");
  EXPECT_EQ("HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n",
            saved.head);
  // The uploads are read only after this event, as nothing else here waits for the save to reach
  // the service.
  EXPECT_TRUE(hears(pilot_, "EV_REFRESH_NEEDED"));
  const auto uploads = fake_.subsetUploads();
  ASSERT_EQ(1u, uploads.size());
  EXPECT_EQ("pilot", uploads[0].params.at("username"));
  EXPECT_EQ("SN1", uploads[0].params.at("qs_serial_number"));
  EXPECT_EQ("AAAK, AAAL", uploads[0].params.at("white_list"));
  EXPECT_EQ("1", uploads[0].params.at("on"));
  const HttpReply stored = get(pilot_, "/getSubset?uid=C8&version=2011");
  EXPECT_EQ(200, stored.status);
  EXPECT_NE(std::string::npos,
            stored.body.find("\"subset_airports\":\"6\",\"subset_rwylen\":\"0\",\"subset_x1\":"
                             "\"-82.5\""))
      << stored.body;
  EXPECT_NE(std::string::npos, stored.body.find("\"icaos\":\"AAAK, AAAL\"")) << stored.body;

  const HttpReply airports = get(pilot_, "/getAirports?uid=C8&version=2011");
  EXPECT_EQ(200, airports.status);
  EXPECT_EQ(0u, airports.body.find("{\"Airports\":[{\"icao\":\"AAAA\",")) << airports.body;
  // One brace opens the outer object and each airport adds one, so 13 braces mean 12 airports. The
  // list still holds all 12 although the saved subset has 6.
  EXPECT_EQ(12u, static_cast<size_t>(std::count(airports.body.begin(), airports.body.end(), '{')) - 1);

  kel_->signal(SIGTERM);
  EXPECT_EQ(0, kel_->waitExit(60));
}
