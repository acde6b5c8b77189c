// The query commands through a running kel whose store the sync filled from the fake
// maker service for two signed-in customers, each of whom holds a service version that
// the other holds too: detail, filters, coverages, customer record and activity, each
// answered from the asking customer's rows only.
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "ApiServer.h"
#include "CalcCRC.h"
#include "FakeMaker.h"
#include "wispdb.h"

#include <json/json.h>
#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;
using testsupport::randomBytes;
using testsupport::writeFile;

namespace {

const char* const kPassword = "00112233445566778899aabbccddeeff";
// Ends right before the length, so a check can either append "0\r\n" for a whole head or compare
// only the start when the length is of no interest.
const char* const kJsonHead =
    "Cache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: inline\r\nContent-Length: ";

using Fields = std::vector<std::pair<std::string, std::string>>;

// XML text: the values below hold the characters that must be escaped there.
std::string xmlText(const std::string& s) {
  std::string out;
  // Goes through the text once, so the "&" of an entity just written is not escaped again. "Co"
  // <1> with its quotes comes out as &quot;Co&quot; &lt;1&gt;.
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// Escapes the value but not the name, so finished XML must not be passed as a value.
std::string element(const std::string& name, const std::string& value) {
  return "<" + name + ">" + xmlText(value) + "</" + name + ">";
}

// Writes the fields in the order given and leaves out whatever the caller leaves out. Each entry
// of media becomes a nested media element, so a service can have none, one or several.
std::string serviceXml(const Fields& fields, const std::vector<Fields>& media = {}) {
  std::string s = "<service>";
  for (const auto& f : fields) s += element(f.first, f.second);
  for (const Fields& m : media) {
    s += "<media>";
    for (const auto& f : m) s += element(f.first, f.second);
    s += "</media>";
  }
  return s + "</service>";
}

// The services must already be XML, since they are appended unescaped. The encoding only goes into
// the declaration and converts nothing, so the caller has to supply bytes in that encoding.
std::string listXml(const std::string& custnum, const std::string& user, const std::string& name,
                    const std::vector<std::string>& services, const std::string& encoding = "") {
  std::string s =
      encoding.empty() ? "<?xml version=\"1.0\"?>" : "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>";
  s += "<getserviceslist>";
  s += element("username", user) + element("datetime", "2024-01-02 03:04:05") +
       element("server_name", "srv1") + element("customer_id", "cid-" + custnum) +
       element("customer_num", custnum) + element("email", user + "@example.com") +
       element("customer_name", name) + element("response_code", "0") + element("gen_time", "0.1");
  for (const auto& svc : services) s += svc;
  return s + "</getserviceslist>";
}

// A parse error is recorded as a test failure together with the text, but the caller carries on
// with the value it gets. Some callers use it only to check that a body is well-formed JSON.
Json::Value parse(const std::string& text) {
  Json::Value v;
  std::istringstream in(text);
  Json::CharReaderBuilder reader;
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(reader, in, &v, &errors)) << errors << "\n" << text;
  return v;
}

// The values of one member of every element of a JSON array.
std::vector<std::string> column(const Json::Value& array, const char* member) {
  std::vector<std::string> out;
  // An element without the member yields "", so the result has as many entries as the array and
  // positions can be compared across columns.
  for (const Json::Value& e : array) out.push_back(e[member].asString());
  return out;
}

// Prepares a home directory and a fake maker service before kel runs. A test then calls start(),
// signs customers in, which makes kel sync their lists from the fake service, and compares the
// answers with the data set up here.
class KelQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    {
      // The block ends both store objects before a test starts kel on the same home.
      ConfigDb db(home_);
      // Sends kel to the fake service; it has to be stored before kel starts and signs anyone in.
      ConfigDb::set("internet.ServerOverride", fake_.baseUrl());
      ConfigDb::set("filter_show_avionics", "1");
      // Activity that the event hub recorded in earlier runs: two rows of ann's, one
      // of bob's for the service version that both hold.
      wispdb w;
      // The six placeholders are filled in column order by the calls below. The first two dates
      // lie one second apart across midnight, which the date filter is tested with later.
      const char* const sql =
          "insert into log (customer_number, unique_service_id, version, event, message, date) "
          "values (?, ?, ?, ?, ?, ?)";
      ASSERT_EQ(0, w.execute(sql, "1001", "SH", "2011", "EV_DOWNLOAD_STARTED", "Download started",
                             "2024-03-04 23:59:59"));
      ASSERT_EQ(0, w.execute(sql, "1001", "A3", "2011", "EV_PROGRAM_COMPLETED", "Transfer complete",
                             "2024-03-05 00:00:00"));
      ASSERT_EQ(0, w.execute(sql, "2002", "SH", "2011", "EV_PROGRAM_COMPLETED", "Bob's \"transfer\"",
                             "2024-03-06 10:00:00"));
      // A row of a service version that no longer is in the list.
      ASSERT_EQ(0, w.execute(sql, "1001", "GONE", "2011", "EV_PROGRAM_COMPLETED", "Transfer complete",
                             "2024-03-07 00:00:00"));
    }
    // Set in the test's own environment before start(), so that the kel process can inherit it.
    setenv("KEL_TEST_CA_FILE", fake_.caFile().c_str(), 1);
    fake_.serveBody("/SetKELStats", "");

    // The size and checksum in A1's list entry are computed from these same bytes, so the entry
    // agrees with the file that is served.
    const std::string data = randomBytes(50000, 7);
    writeFile(dir_ / "a1.bin", data);
    fake_.serveFile("/DownloadKELService", dir_ / "a1.bin", {{"unique_service_id", "A1"}});

    // A1 has a required and an optional medium, A2 has one and the others have none. A2 and A3
    // share serial number, avionics and service type but differ in coverage. A3 has no aircraft at
    // all, and A2 only a model. The expected answers below depend on these differences.
    customer(
        "ann", "1001", "Ann \"Ace\" O'Neil",
        {serviceXml(
             {{"customer_number", "1001"},
              {"category", "10"},
              {"service_code", "SC-A1"},
              {"order_code", "OC-A1"},
              {"unique_service_id", "A1"},
              {"product_item", "PI-A1"},
              {"reference_number", "R-A1"},
              {"filename", "A1_2011.bin"},
              {"version", "2011"},
              {"display_version", "2011"},
              {"file_size", std::to_string(data.size())},
              {"file_crc", CalcCRC::crcToString(CalcCRC::CalcCRC32(data.data(), data.size()))},
              {"service_renewal_date", "2024-03-05 00:00:00"},
              {"version_start_date", "2024-02-01 12:30:00"},
              {"next_version", "2012"},
              {"next_display_version", "2012"},
              {"next_version_avail_date", "2024-04-01 00:00:00"},
              {"oracle_aircraft_tail_number", "N123AB"},
              {"oracle_aircraft_manufacturer", "Cessna"},
              {"oracle_aircraft_model", "172"},
              {"avionics", "GNS 530"},
              {"service_type", "Nav"},
              {"why_disabled", ""},
              {"coverage_desc", "World & \"Co\" <1>"},
              {"honeywell_fms_level", "L2"},
              {"date_label_override", "DLO"}},
             {{{"card_type", "7"}, {"card_size_max", "16777216"}, {"card_format", "2"}, {"required", "1"}},
              {{"card_type", "3"}, {"card_size_min", "999999999999"}, {"required", "0"}}}),
         serviceXml({{"customer_number", "1001"},
                     {"category", "3"},
                     {"service_code", "SC-A2"},
                     {"order_code", "OC-A2"},
                     {"unique_service_id", "A2"},
                     {"product_item", "PI-A2"},
                     {"filename", "A2_2011.bin"},
                     {"version", "2011"},
                     {"serial_number", "ABCD-EFGH-IJKL-0001"},
                     {"oracle_aircraft_model", "172"},
                     {"avionics", "G1000"},
                     {"service_type", "Charts"},
                     {"coverage_desc", "North"},
                     {"coverage_image", "north.png"}},
                    {{{"card_type", "3"},
                      {"card_size_min", "1048576"},
                      {"card_size_max", "2147483648"},
                      {"card_format", "7"},
                      {"required", "1"}}}),
         serviceXml({{"customer_number", "1001"},
                     {"category", "3"},
                     {"service_code", "SC-A3"},
                     {"order_code", "OC-A3"},
                     {"unique_service_id", "A3"},
                     {"product_item", "PI-A3"},
                     {"filename", "A3_2011.bin"},
                     {"version", "2011"},
                     {"serial_number", "ABCD-EFGH-IJKL-0001"},
                     {"avionics", "G1000"},
                     {"service_type", "Charts"},
                     {"coverage_desc", "South"},
                     {"coverage_image", "south.png"}}),
         serviceXml({{"customer_number", "1001"},
                     {"category", "3"},
                     {"service_code", "SC-SH"},
                     {"order_code", "OC-SH"},
                     {"unique_service_id", "SH"},
                     {"product_item", "PI-SH-ann"},
                     {"filename", "SH_2011.bin"},
                     {"version", "2011"},
                     {"oracle_aircraft_tail_number", "N123AB"},
                     {"oracle_aircraft_manufacturer", "Cessna"},
                     {"oracle_aircraft_model", "172"},
                     {"avionics", "GNS 530"},
                     {"service_type", "Nav"},
                     {"coverage_desc", "Ann's shared"}})});
    // Bob's list comes in Windows-1252.
    customer("bob", "2002", "Bob M\xFCller",
             {serviceXml({{"customer_number", "2002"},
                          {"category", "3"},
                          {"service_code", "SC-SH"},
                          {"order_code", "OC-SH"},
                          {"unique_service_id", "SH"},
                          {"product_item", "PI-SH-bob"},
                          {"filename", "SH_2011.bin"},
                          {"version", "2011"},
                          {"serial_number", "ABCD-EFGH-IJKL-0001"},
                          {"oracle_aircraft_tail_number", "BOB1"},
                          {"avionics", "Bob Avionics"},
                          {"service_type", "Bob Type"},
                          {"coverage_desc", "Bob North"},
                          {"coverage_image", "bob.png"}},
                         {{{"card_type", "7"}, {"card_size_max", "8388608"}, {"required", "1"}}}),
              serviceXml({{"customer_number", "2002"},
                          {"category", "2"},
                          {"service_code", "TOVA"},
                          {"order_code", "TOVA"},
                          {"unique_service_id", "1234"},
                          {"product_item", "PI-TOVA"},
                          {"filename", "kel.pkg"},
                          {"version", "3.14.0.60"},
                          {"oracle_aircraft_tail_number", "UPDATER"},
                          {"avionics", "Updater"},
                          {"service_type", "Update"}})},
             "windows-1252");
  }

  // Runs before the members are destroyed, so kel has ended while its home and the fake service
  // still exist. The check on kel_ covers a test that ends before start().
  void TearDown() override {
    if (kel_) {
      kel_->signal(SIGTERM);
      EXPECT_EQ(0, kel_->waitExit(60));
    }
  }

  // Registers the two answers a sign-in needs, the login check and the services list, both matched
  // by user name. The files carry the user's name too, so a second customer does not overwrite the
  // first one's.
  void customer(const std::string& user, const std::string& custnum, const std::string& name,
                const std::vector<std::string>& services, const std::string& encoding = "") {
    writeFile(dir_ / (user + "-verify.xml"),
              "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid><customer_number>" +
                  custnum + "</customer_number></verify_login>");
    fake_.serveFile("/verifylogin.php", dir_ / (user + "-verify.xml"), {{"username", user}});
    writeFile(dir_ / (user + "-list.xml"), listXml(custnum, user, name, services, encoding));
    fake_.serveFile("/getserviceslist.php", dir_ / (user + "-list.xml"), {{"username", user}});
  }

  void start() {
    kel_ = std::make_unique<kelproc::Kel>(home_, kelproc::freePort());
    ASSERT_TRUE(kel_->waitReady()) << kel_->output();
  }

  // An empty cookies text sends no Cookie header at all, which is how the 401 cases are made.
  HttpReply get(const std::string& target, const std::string& cookies) {
    return parseReply(
        kelproc::get(kel_->port(), target, cookies.empty() ? "" : "Cookie: " + cookies + "\r\n"));
  }

  // Signs the user in and waits until the sync has stored the customer; the cookies of the session.
  std::string signIn(const std::string& user) {
    const HttpReply r = get("/authorize?user=" + user + "&password=" + kPassword, "");
    EXPECT_EQ(200, r.status) << r.head;
    // Returning "" avoids reading a cookie that is not there; the test checks for an empty result
    // before it relies on the session.
    if (r.setCookies.empty()) return "";
    // Keeps the first cookie up to its ";", dropping the attributes, and adds the user:
    // "name=value; Path=/" becomes "name=value; kelxuser=ann".
    const std::string cookies = r.setCookies[0].substr(0, r.setCookies[0].find(';')) + "; kelxuser=" + user;
    EXPECT_TRUE(kelproc::waitFor([&] { return get("/getCustDetail", cookies).status == 200; }, 60))
        << kel_->log();
    return cookies;
  }

  // The order of these members matters: home_ and fake_ are built from dir_, and kel_ comes last
  // so that it is destroyed first.
  testsupport::TempDir dir_;
  fs::path home_ = dir_ / "home";
  testsupport::FakeMaker fake_{dir_ / "fake"};
  std::unique_ptr<kelproc::Kel> kel_;
};

}  // namespace

// The blocks share one running kel and one store, so what is set up first, such as the download
// and the smart folders, shows up in the later answers.
TEST_F(KelQueries, EachCustomerSeesOnlyItsOwnRows) {
  start();
  const std::string ann = signIn("ann");
  // A download while ann's line-up is the active one leaves real activity rows.
  ASSERT_TRUE(
      kelproc::waitFor([&] { return get("/download?id=A1_2011&action=download", ann).status == 200; }, 60));
  // Waits for the end of the download before bob signs in, because the finished row has to be
  // recorded while ann's line-up is still active.
  ASSERT_TRUE(kelproc::waitFor(
      [&] { return get("/getLogHistory?uid=A1", ann).body.find("Download complete") != std::string::npos; },
      60));
  const std::string bob = signIn("bob");
  ASSERT_FALSE(ann.empty());
  ASSERT_FALSE(bob.empty());
  // Bob's folder holds the service that ann has too, while ann's holds only A2. The filters below
  // use both to tell a folder of one's own from somebody else's.
  ASSERT_EQ(200, get("/smartFolder?action=add&name=BOBF&uids=SH", bob).status);
  ASSERT_EQ(200, get("/smartFolder?action=add&name=IFR&uids=A2", ann).status);

  {
    SCOPED_TRACE("service detail");
    const HttpReply a1 = get("/getServiceDetail?uid=A1&version=2011", ann);
    // Position 0 means that the head starts with this text; the length that follows is not
    // compared.
    EXPECT_EQ(0u, a1.head.find(std::string("HTTP/1.1 200 OK\r\n") + kJsonHead)) << a1.head;
    // Dates lose their time of day, so "2024-02-01 12:30:00" becomes "01 FEB 2024". The media text
    // describes the required medium only: 16777216 bytes are 16 times 1024 times 1024, hence 16
    // MB.
    EXPECT_EQ(
        "{\"card_type\":\"Garmin Custom "
        "Card\",\"category\":\"10\",\"date_label_override\":\"DLO\",\"display_version\":\"2011\","
        "\"honeywell_fms_level\":\"L2\",\"media_desc\":\"WAAS size: 16 MB "
        "FAT32\",\"media_image\":\"\",\"next_display_version\":\"2012\",\"next_version\":\"2012\","
        "\"next_version_avail_date\":\"01 APR "
        "2024\",\"next_version_start_date\":\"\",\"order_code\":\"OC-A1\","
        "\"product_item\":\"PI-A1\",\"reference_number\":\"R-A1\",\"serial_number\":\"\",\"service_code\":"
        "\"SC-"
        "A1\",\"service_renewal_date\":\"05 MAR 2024\",\"service_type\":\"Nav\",\"version\":\"2011\","
        "\"version_end_date\":\"\",\"version_start_date\":\"01 FEB 2024\",\"why_disabled\":\"\"}\n",
        a1.body);
    const Json::Value a2 = parse(get("/getServiceDetail?uid=A2&version=2011", ann).body);
    EXPECT_EQ("Hard Disk", a2["card_type"].asString());
    // Sizes count in steps of 1024: 1048576 bytes give 1.00 MB and 2147483648 give 2.00 GB. With
    // both limits present the text is a range.
    EXPECT_EQ("size: 1.00 MB to 2.00 GB EXFAT", a2["media_desc"].asString());
    const Json::Value a3 = parse(get("/getServiceDetail?uid=A3&version=2011", ann).body);
    // A service without media answers with empty texts rather than an error.
    EXPECT_EQ("", a3["card_type"].asString());
    EXPECT_EQ("", a3["media_desc"].asString());

    // The version both hold: each its own row and its own media.
    const Json::Value annShared = parse(get("/getServiceDetail?uid=SH&version=2011", ann).body);
    const Json::Value bobShared = parse(get("/getServiceDetail?uid=SH&version=2011", bob).body);
    EXPECT_EQ("PI-SH-ann", annShared["product_item"].asString());
    // Ann's entry has no media, so any text here would have come from bob's row for the same
    // version.
    EXPECT_EQ("", annShared["card_type"].asString());
    EXPECT_EQ("", annShared["media_desc"].asString());
    EXPECT_EQ("PI-SH-bob", bobShared["product_item"].asString());
    EXPECT_EQ("Garmin Custom Card", bobShared["card_type"].asString());
    EXPECT_EQ("non-WAAS size: 8.00 MB", bobShared["media_desc"].asString());

    // A missing version is a bad request with 422. A version that does not exist and a service
    // that only the other customer holds get the same 204, so the answer does not tell the two
    // apart.
    struct Case {
      const char* query;
      const char* cookieUser;
      int status;
      std::string head;
    } cases[] = {
        {"?uid=A1", "ann", 422, std::string("HTTP/1.1 422 Unprocessable Entity\r\n") + kJsonHead + "0\r\n"},
        {"?uid=A1&version=2099", "ann", 204,
         std::string("HTTP/1.1 204 No Content\r\n") + kJsonHead + "0\r\n"},
        {"?uid=A2&version=2011", "bob", 204,
         std::string("HTTP/1.1 204 No Content\r\n") + kJsonHead + "0\r\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      // Wrapping "ann" in a std::string makes this compare the characters; two plain char pointers
      // would be compared by address.
      const HttpReply r =
          get(std::string("/getServiceDetail") + c.query, c.cookieUser == std::string("ann") ? ann : bob);
      EXPECT_EQ(c.status, r.status);
      EXPECT_EQ(c.head, r.head);
      EXPECT_EQ("", r.body);
    }
    EXPECT_EQ(401, get("/getServiceDetail?uid=A1&version=2011", "").status);
  }

  {
    SCOPED_TRACE("filters");
    // The type is matched without regard to case or surrounding quotes and comes back in lower
    // case, and a folder name is trimmed. An unknown type gives an empty list under its own
    // escaped name. A1 and SH share an aircraft, which is listed once; its shown name has
    // separators, as in "N123AB-Cessna 172", and its internal one has none.
    struct Case {
      std::string query;
      const std::string* cookies;
      std::string body;
    } cases[] = {
        {"?type=SMARTFOLDER", &ann,
         "{\"Subscription\": [{\"name\": \"All\",\"type\": \"all\"},{\"name\": \"IFR\",\"type\": "
         "\"smart\"}]}"},
        {"?type=smartfolder", &bob,
         "{\"Subscription\": [{\"name\": \"All\",\"type\": \"all\"},{\"name\": \"BOBF\",\"type\": "
         "\"smart\"}]}"},
        {"?type='aircraft'", &ann,
         "{\"aircraft\":[{ \"customer_facing\": \"All\", \"internal_only\": \"All\" },"
         "{ \"customer_facing\": \"Aircraft [unassigned]\", \"internal_only\": \"Aircraft [unassigned]\" },"
         "{ \"customer_facing\": \"172\", \"internal_only\": \"172\" },"
         "{ \"customer_facing\": \"N123AB-Cessna 172\", \"internal_only\": \"N123ABCessna172\" }]}"},
        {"?type=aircraft&smartfolder=%20IFR%20", &ann,
         "{\"aircraft\":[{ \"customer_facing\": \"All\", \"internal_only\": \"All\" },"
         "{ \"customer_facing\": \"172\", \"internal_only\": \"172\" }]}"},
        // Bob's folder holds SH, which ann holds too: still none of ann's aircraft.
        {"?type=aircraft&smartfolder=BOBF", &ann,
         "{\"aircraft\":[{ \"customer_facing\": \"All\", \"internal_only\": \"All\" }]}"},
        {"?type=aircraft&smartfolder=all", &bob,
         "{\"aircraft\":[{ \"customer_facing\": \"All\", \"internal_only\": \"All\" },"
         "{ \"customer_facing\": \"BOB1\", \"internal_only\": \"BOB1\" }]}"},
        {"?type=Avionics", &ann, "{\"avionics\":[\"All\",\"G1000\",\"GNS 530\"]}"},
        {"?type=avionics", &bob, "{\"avionics\":[\"All\",\"Bob Avionics\"]}"},
        {"?type=servicetype", &ann, "{\"servicetype\":[]}"},
        {"", &ann, "{\"\":[]}"},
        {"?type=Odd%22Name", &ann, "{\"odd\\\"name\":[]}"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const HttpReply r = get("/getFilters" + c.query, *c.cookies);
      EXPECT_EQ(0u, r.head.find(std::string("HTTP/1.1 200 OK\r\n") + kJsonHead)) << r.head;
      EXPECT_EQ(c.body, r.body);
      // The value is dropped; the call only fails the test if the body is not valid JSON.
      parse(r.body);
    }
    // The page's cookie stands in for a missing smartfolder value.
    EXPECT_EQ(
        "{\"aircraft\":[{ \"customer_facing\": \"All\", \"internal_only\": \"All\" },"
        "{ \"customer_facing\": \"172\", \"internal_only\": \"172\" }]}",
        get("/getFilters?type=aircraft", ann + "; smartfolder=IFR").body);
  }

  {
    SCOPED_TRACE("coverages");
    // The request names A2 alone, yet the answer also has the coverage of A3, which agrees with it
    // in serial number, avionics and service type.
    const HttpReply a2 = get("/getCoverageDetails?uid=A2&version=2011", ann);
    EXPECT_EQ(0u, a2.head.find(std::string("HTTP/1.1 200 OK\r\n") + kJsonHead)) << a2.head;
    EXPECT_EQ(
        "{\"Coverages\":[{\"coverage_desc\": \"North\",\"coverage_image\": \"north.png\"},"
        "{\"coverage_desc\": \"South\",\"coverage_image\": \"south.png\"}]}",
        a2.body);
    // JSON needs only the quotes escaped here, so "&", "<" and ">" come through as they are.
    EXPECT_EQ("{\"Coverages\":[{\"coverage_desc\": \"World & \\\"Co\\\" <1>\",\"coverage_image\": \"\"}]}",
              get("/getCoverageDetails?uid=A1&version=2011", ann).body);
    EXPECT_EQ("{\"Coverages\":[{\"coverage_desc\": \"Ann's shared\",\"coverage_image\": \"\"}]}",
              get("/getCoverageDetails?uid=SH&version=2011", ann).body);
    // Bob's service has the same serial number as ann's A2 and A3, so a match on the serial number
    // alone would bring in her coverages.
    EXPECT_EQ("{\"Coverages\":[{\"coverage_desc\": \"Bob North\",\"coverage_image\": \"bob.png\"}]}",
              get("/getCoverageDetails?uid=SH&version=2011", bob).body);
    // A service the customer does not hold gives an empty list here, where the detail command
    // answers 204.
    EXPECT_EQ("{\"Coverages\":[]}", get("/getCoverageDetails?uid=A2&version=2011", bob).body);
    // Without a version this command answers 406, unlike the 422 of the detail command.
    const HttpReply missing = get("/getCoverageDetails?uid=A2", ann);
    EXPECT_EQ(std::string("HTTP/1.1 406 Not Acceptable\r\n") + kJsonHead + "0\r\n", missing.head);
    EXPECT_EQ("", missing.body);
  }

  {
    SCOPED_TRACE("customer record");
    const HttpReply a = get("/getCustDetail", ann);
    EXPECT_EQ(0u, a.head.find(std::string("HTTP/1.1 200 OK\r\n") + kJsonHead)) << a.head;
    const Json::Value annRecord = parse(a.body);
    // The record is checked in two pieces around last_updated, whose value depends on when the
    // sync ran.
    EXPECT_EQ(0u, a.body.find("{ \"customer_number\":\"1001\", \"username\":\"ann\", \"last_updated\":\""))
        << a.body;
    EXPECT_NE(std::string::npos,
              a.body.find("\",\"page_generation_date\":\"2024-01-02 03:04:05\", \"server_name\":\"srv1\","
                          "\"email\":\"ann@example.com\", \"customer_name\":\"Ann \\\"Ace\\\" O'Neil\" }"))
        << a.body;
    EXPECT_EQ("Ann \"Ace\" O'Neil", annRecord["customer_name"].asString());
    // The password used to sign in must not appear anywhere in the body.
    EXPECT_EQ(a.body.find(kPassword), std::string::npos);
    const Json::Value bobRecord = parse(get("/getCustDetail", bob).body);
    EXPECT_EQ("2002", bobRecord["customer_number"].asString());
    // The list held this letter as the single Windows-1252 byte FC; the sync has to turn it into
    // the same character in the JSON.
    EXPECT_EQ("Bob M\u00fcller", bobRecord["customer_name"].asString());
    EXPECT_EQ(401, get("/getCustDetail", "").status);

    // An older record of the same login under another number: not shown, and not the
    // command's to delete.
    {
      wispdb w((home_ / "wisp.dat").string());
      // Takes the hash of the current login, so that the older record matches ann in both name and
      // password and differs by number and date.
      const std::string hash =
          w.getValue1<std::string>("select passhash from logins where username = ?", std::string("ann"));
      ASSERT_FALSE(hash.empty());
      ASSERT_EQ(0, w.execute("insert into customer (customer_number, username, password_hash, last_updated, "
                             "customer_name) values (?, ?, ?, ?, ?)",
                             "0999", "ann", hash, "2020-01-01 00:00:00", "Old Ann"));
    }
    // Closes the test's own store connection before kel is asked again.
    wispdb::close_wispdb();
    EXPECT_EQ("1001", parse(get("/getCustDetail", ann).body)["customer_number"].asString());
    {
      wispdb w((home_ / "wisp.dat").string());
      // The row inserted above must still be there after the request, so the count is 1.
      EXPECT_EQ(1, w.getValue1<int>("select count(*) from customer where customer_number = ?",
                                    std::string("0999")));
    }
    wispdb::close_wispdb();
  }

  {
    SCOPED_TRACE("activity");
    const HttpReply all = get("/getLogHistory", ann);
    EXPECT_EQ(0u, all.head.find(std::string("HTTP/1.1 200 OK\r\n") + kJsonHead)) << all.head;
    const Json::Value annLog = parse(all.body);
    // Newest first: this run's rows of the download, then the two recorded earlier. Neither
    // bob's row nor the row of a service that is gone appears, and no row twice.
    std::vector<std::string> items = column(annLog, "product_item");
    const std::vector<std::string> activities = column(annLog, "activity");
    // Two rows were recorded before the run, and the download adds at least its start and its end.
    // It may add more, so the exact number is left open.
    ASSERT_GE(items.size(), 4u);
    // The number of rows from this run. With five rows in all it is 3, and indexes 3 and 4 are the
    // two recorded earlier.
    const size_t run = items.size() - 2;
    EXPECT_EQ(std::vector<std::string>(run, "PI-A1"),
              std::vector<std::string>(items.begin(), items.begin() + run));
    EXPECT_EQ("Download complete", activities[0]);
    // A result equal to the end of the searched range would mean that no such row was found among
    // those of this run.
    EXPECT_NE(activities.begin() + run,
              std::find(activities.begin(), activities.begin() + run, "Download started"));
    // A3 comes first because its date is one second later than that of SH.
    EXPECT_EQ((std::vector<std::string>{"PI-A3", "PI-SH-ann"}),
              std::vector<std::string>(items.begin() + run, items.end()));
    EXPECT_EQ((std::vector<std::string>{"Transfer complete", "Download started"}),
              std::vector<std::string>(activities.begin() + run, activities.end()));
    // A missing tail number is replaced by a fixed text, while the missing model below stays
    // empty. The cast to int picks one index operator, since a size_t would be ambiguous.
    EXPECT_EQ("Aircraft [unassigned]",
              annLog[static_cast<int>(run)]["oracle_aircraft_tail_number"].asString());
    EXPECT_EQ("", annLog[static_cast<int>(run)]["oracle_aircraft_model"].asString());
    EXPECT_EQ("World & \"Co\" <1>", annLog[0]["coverage_desc"].asString());

    // Asking by service and version leaves exactly one of ann's rows, although bob has one for the
    // same pair. display_version is empty because her list gives none for it.
    EXPECT_EQ(
        "[{\"device\": \"GNS 530\",\"service\": \"Nav\",\"activity\": \"Download started\",\"date\": "
        "\"2024-03-04 "
        "23:59:59\",\"oracle_aircraft_tail_number\":\"N123AB\",\"oracle_aircraft_manufacturer\":\"Cessna\","
        "\"oracle_aircraft_model\":\"172\",\"product_item\":\"PI-SH-ann\",\"coverage_desc\":\"Ann's "
        "shared\",\"display_version\":\"\"}]",
        get("/getLogHistory?uid=SH&version=2011", ann).body);
    // Bob asks with ann's customer number and still gets only his own row, so the parameter does
    // not widen the answer.
    const Json::Value bobLog = parse(get("/getLogHistory?cust=1001", bob).body);
    EXPECT_EQ((std::vector<std::string>{"Bob's \"transfer\""}), column(bobLog, "activity"));
    EXPECT_EQ((std::vector<std::string>{"PI-SH-bob"}), column(bobLog, "product_item"));

    // The start date is inclusive: 2024-03-05 keeps the A3 row of exactly 00:00:00 and drops the
    // SH row one second before, which leaves run + 1 rows. A date that cannot be read gives no
    // rows instead of all of them.
    struct Case {
      const char* query;
      std::vector<std::string> items;
    } cases[] = {
        {"?date_begin=2024-03-05&version=2011", {items.begin(), items.begin() + run + 1}},
        {"?date_begin=2024-03-05&uid=A3", {"PI-A3"}},
        {"?date_begin=2099-01-01", {}},
        {"?date_begin=not-a-date", {}},
        {"?uid=A2", {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const HttpReply r = get(std::string("/getLogHistory") + c.query, ann);
      EXPECT_EQ(200, r.status);
      // The body is compared as text as well, because column() would also return nothing for a
      // null value.
      if (c.items.empty()) {
        EXPECT_EQ("[]", r.body);
      }
      EXPECT_EQ(c.items, column(parse(r.body), "product_item"));
    }
    EXPECT_EQ(401, get("/getLogHistory", "").status);
  }
}

// Writes its own answers instead of using customer(), which puts the same number into both the
// login check and the list.
TEST_F(KelQueries, ALoginWithoutACustomerNumberGetsNoRowsAndAFreshSync) {
  // The maker verifies cy as customer 3003, but the services list names no customer,
  // so the sync leaves the login and its rows without a number.
  writeFile(dir_ / "cy-verify.xml",
            "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid><customer_number>3003"
            "</customer_number></verify_login>");
  fake_.serveFile("/verifylogin.php", dir_ / "cy-verify.xml", {{"username", "cy"}});
  std::string list = listXml("", "cy", "Cy",
                             {serviceXml({{"category", "3"},
                                          {"service_code", "SC-C1"},
                                          {"order_code", "OC-C1"},
                                          {"unique_service_id", "C1"},
                                          {"product_item", "PI-C1"},
                                          {"filename", "C1_2011.bin"},
                                          {"version", "2011"},
                                          {"avionics", "Cy Avionics"},
                                          {"coverage_desc", "Nobody's"}})});
  const std::string noNumber = "<customer_num></customer_num>";
  // Guards the erase below, which would throw if the element were not found.
  ASSERT_NE(std::string::npos, list.find(noNumber));
  // Removes the whole element, so the list lacks the number rather than holding an empty one.
  list.erase(list.find(noNumber), noNumber.size());
  writeFile(dir_ / "cy-list.xml", list);
  fake_.serveFile("/getserviceslist.php", dir_ / "cy-list.xml", {{"username", "cy"}});
  start();
  // signIn() cannot be used, because it waits for a 200 from /getCustDetail and this login gets
  // 205.
  const HttpReply r = get(std::string("/authorize?user=cy&password=") + kPassword, "");
  ASSERT_EQ(200, r.status) << r.head;
  const std::string cy = r.setCookies[0].substr(0, r.setCookies[0].find(';')) + "; kelxuser=cy";
  ASSERT_TRUE(kelproc::waitFor([&] { return get("/getCustDetail", cy).status == 205; }, 60)) << kel_->log();

  // Each request for the record starts another sync of the services list.
  const size_t syncs = fake_.requests("/getserviceslist.php").size();
  const HttpReply again = get("/getCustDetail", cy);
  EXPECT_EQ(std::string("HTTP/1.1 205 Reset Content\r\n") + kJsonHead + "0\r\n", again.head);
  EXPECT_TRUE(kelproc::waitFor([&] { return fake_.requests("/getserviceslist.php").size() > syncs; }, 60));

  // The detail and filter commands answer 205 with no body, while the coverage and activity
  // commands answer 200 with an empty list. In none of them does the stored C1 row, which belongs
  // to no customer number, show up.
  struct Case {
    const char* target;
    int status;
    const char* body;
  } cases[] = {{"/getServiceDetail?uid=C1&version=2011", 205, ""},
               {"/getFilters?type=avionics", 205, ""},
               {"/getCoverageDetails?uid=C1&version=2011", 200, "{\"Coverages\":[]}"},
               {"/getLogHistory", 200, "[]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpReply q = get(c.target, cy);
    EXPECT_EQ(c.status, q.status);
    EXPECT_EQ(c.body, q.body);
  }
}
