// The line-up through a running kel against the fake maker service: sign in,
// the sync, /getServicesList, /download and /listen, a shutdown in the middle
// of a download, a line dropped by a sync while it waits, an OEM package and a
// corrupt byte in a large file.
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "../sync/ServicesXml.h"
#include "ApiServer.h"
#include "CalcCRC.h"
#include "FakeMaker.h"
#include "Installer.h"
#include "JsonParse.h"
#include "Media.h"
#include "ZipMaker.h"
#include "wispdb.h"

#include <json/json.h>
#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

namespace fs = boost::filesystem;
using testsupport::FakeFailure;
using testsupport::randomBytes;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// What the page sends for the password: 32 hexadecimal digits.
const char* const kPassword = "00112233445566778899aabbccddeeff";

Json::Value parse(const std::string& text) { return testsupport::parseJson(text); }

// Every service object of a services-list reply, by its id.
std::map<std::string, Json::Value> listed(const Json::Value& reply) {
  // Keyed by id, such as "A1_2011", so a service that is listed in several groups counts once.
  // Callers rely on this when they compare the size of the map with the number of services.
  std::map<std::string, Json::Value> out;
  for (const auto& key : reply.getMemberNames()) {
    // The reply also has plain members beside the groups, such as customer_number and
    // total_services; they are skipped here.
    if (!reply[key].isArray()) continue;
    for (const Json::Value& group : reply[key]) {
      for (const Json::Value& svc : group["details"]) out[svc["id"].asString()] = svc;
    }
  }
  return out;
}

// Runs a real kel process on a temporary home folder against a fake maker. A test makes data files
// with service(), publishes them with serveList(), then calls start() and signIn(), and from there
// speaks to kel over HTTP through get(). Events come in through listenFor(), which collects them
// in heard_. The store is read directly only after stop().
class KelLineup : public ::testing::Test {
 protected:
  struct Svc {
    std::string uid;
    std::string avionics = "GNS 530";
    std::string type = "Nav";
    fs::path source;  // served as the data file
    uint32_t crc = 0;
    std::string oemName;
    int64_t oemSize = 0;
    std::string category = "10";
    std::string filename;  // "<uid>_2011.bin" when empty
    std::string notes;
  };

  void SetUp() override {
    fs::create_directories(home_);
    {
      // The inner scope ends the test's use of the store before a kel is started on the same home
      // folder.
      ConfigDb db(home_);
      ConfigDb::set("internet.ServerOverride", fake_.baseUrl());
    }
    // Must be set before start(), since a child process takes its environment when it is launched.
    setenv("KEL_TEST_CA_FILE", fake_.caFile().c_str(), 1);
    writeFile(dir_ / "verify.xml",
              "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid>"
              "<customer_number>1001</customer_number></verify_login>");
    // The same answer is served for any login. Its customer number 1001 is also the one that
    // serveList() writes into the rows.
    fake_.serveFile("/verifylogin.php", dir_ / "verify.xml");
    fake_.serveBody("/SetKELStats", "");
  }

  // A service whose data file holds the bytes; its row gives their CRC.
  Svc service(const std::string& uid, const std::string& data) {
    Svc s;
    s.uid = uid;
    s.source = dir_ / ("src_" + uid + ".bin");
    writeFile(s.source, data);
    // The CRC is fixed here from the bytes in memory. The size is not kept: serveList() reads it
    // from the file, so the source must exist by then.
    s.crc = CalcCRC::CalcCRC32(data.data(), data.size());
    // All services share one path and are told apart by the unique_service_id parameter.
    fake_.serveFile("/DownloadKELService", s.source, {{"unique_service_id", uid}});
    return s;
  }

  // Replaces the whole list the maker serves. kel sees the change only at its next sync, so a test
  // that calls this while kel runs has to force one.
  void serveList(const std::vector<Svc>& services) {
    std::vector<std::string> elements;
    for (const Svc& s : services) {
      servicesxml::Fields f = {{"customer_number", "1001"},
                               {"category", s.category},
                               {"service_code", "SC-" + s.uid},
                               {"order_code", "OC"},
                               {"unique_service_id", s.uid},
                               {"product_item", "PI-" + s.uid},
                               {"filename", s.filename.empty() ? s.uid + "_2011.bin" : s.filename},
                               {"version", "2011"},
                               {"display_version", "2011"},
                               {"file_size", std::to_string(fs::file_size(s.source))},
                               {"file_crc", CalcCRC::crcToString(s.crc)},
                               {"avionics", s.avionics},
                               {"service_type", s.type},
                               {"coverage_desc", "World " + s.uid}};
      if (!s.notes.empty()) f.push_back({"build_notes", s.notes});
      // The OEM fields are sent only for a service that names a package; the package itself needs
      // a route of its own.
      if (!s.oemName.empty()) {
        f.push_back({"oem_package_name", s.oemName});
        f.push_back({"oem_package_filesize", std::to_string(s.oemSize)});
      }
      elements.push_back(servicesxml::serviceElement(f));
    }
    // The previous list is removed first, so that a second call replaces it instead of adding
    // another route for the same path.
    fake_.clearRoutes("/getserviceslist.php");
    fake_.serveBody("/getserviceslist.php", servicesxml::reply("1001", elements));
  }

  void start() {
    // Each start takes a free port but keeps the home folder, so a second start in one test goes
    // on with the store and part files of the first.
    kel_ = std::make_unique<kelproc::Kel>(home_, kelproc::freePort());
    ASSERT_TRUE(kel_->waitReady()) << kel_->output();
  }
  // Stops kel as the terminate signal does; its exit status.
  int stop() {
    kel_->signal(SIGTERM);
    const int status = kel_->waitExit(60);
    // kel_ is empty from here on, so get() and everything built on it need another start() first.
    kel_.reset();
    return status;
  }

  // Sends the cookies of the signed-in user, with the extra ones appended as the page would send
  // them. Before sign-in and without extras there is no Cookie header at all.
  HttpReply get(const std::string& target, const std::string& extraCookies = "") {
    std::string cookies = cookies_;
    if (!extraCookies.empty()) cookies += "; " + extraCookies;
    return parseReply(
        kelproc::get(kel_->port(), target, cookies.empty() ? "" : "Cookie: " + cookies + "\r\n"));
  }

  // Signs in and waits until the sync has brought `count` services into the line-up.
  void signIn(size_t count) {
    const HttpReply r = get(std::string("/authorize?user=pilot&password=") + kPassword);
    ASSERT_EQ(200, r.status) << r.head;
    ASSERT_FALSE(r.setCookies.empty());
    // Keeps only the name and value: "a=b; Path=/" becomes "a=b". The attributes after the first
    // semicolon are not sent back by a client.
    const std::string session = r.setCookies[0].substr(0, r.setCookies[0].find(';'));
    cookies_ = session + "; kelxuser=pilot";
    // The sync may still be running when /authorize has answered, so the line-up is polled until
    // it has exactly the expected number of services.
    ASSERT_TRUE(waitFor([&] { return services().size() == count; })) << get("/getServicesList").body;
  }

  std::map<std::string, Json::Value> services(const std::string& query = "",
                                              const std::string& cookies = "") {
    return listed(parse(get("/getServicesList" + query, cookies).body));
  }
  // The state text of one service, from the one-service reply.
  std::string status(const std::string& uid) {
    // The version is fixed at 2011, the one serveList() gives every service. An unknown service,
    // or a reply without exactly one entry, yields an empty text, which fails a comparison instead
    // of throwing.
    const Json::Value one = parse(get("/getServicesList?uid=" + uid + "&version=2011").body);
    return one["All"].isArray() && one["All"].size() == 1 ? one["All"][0]["status"].asString() : "";
  }

  // Polls until the condition holds (a minute at most).
  static bool waitFor(const std::function<bool()>& cond) {
    // The steady clock is used so that a change of the system time cannot shorten or stretch the
    // wait. The condition is tested before the deadline, so one that already holds returns without
    // a sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Long polls /listen until every id has had the event; false after a minute.
  // What each poll brings is kept, so no event is lost to a wait for another.
  bool listenFor(const std::string& event, const std::set<std::string>& uids) {
    // heard_ is kept for the whole test, also across a restart of kel, so an event that has
    // already come satisfies a later wait at once. The deadline is looked at between polls only; a
    // /listen that is still open can carry the wait past it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto missing = [&] {
      for (const std::string& uid : uids) {
        // Indexing creates an empty entry for the event waited for. heard_.count() on an event
        // name therefore proves arrival only for names that were never passed in here, such as
        // EV_INSTALLER_READY.
        if (heard_[event].count(uid) == 0) return true;
      }
      return false;
    };
    while (missing() && std::chrono::steady_clock::now() < deadline) {
      const Json::Value reply = parse(get("/listen").body);
      for (const Json::Value& u : reply["updates"])
        heard_[u["event"].asString()].insert(u["unique_service_id"].asString());
    }
    return !missing();
  }

  // The events recorded for the service in the store, oldest first; kel must be stopped.
  std::vector<std::string> recordedEvents(const std::string& uid) {
    // The store has to be open before the query below uses the shared connection wispdb::db_.
    ConfigDb db(home_);
    std::vector<std::string> out;
    wispdb w;
    sqlite3pp::query q(wispdb::db_, "SELECT event FROM log WHERE unique_service_id=? ORDER BY rowid");
    q.bind(1, uid);
    for (auto it = q.begin(); it != q.end(); ++it) out.push_back((*it).get<std::string>(0));
    return out;
  }
  static bool has(const std::vector<std::string>& events, const std::string& name) {
    return std::find(events.begin(), events.end(), name) != events.end();
  }

  size_t fetchesOf(const std::string& uid) const {
    size_t n = 0;
    // Adds 1 for each request that names the service, so a resumed download counts again. at()
    // throws if a request comes without the parameter.
    for (const auto& r : fake_.requests("/DownloadKELService")) n += r.params.at("unique_service_id") == uid;
    return n;
  }
  // Holds only for services that keep the default file name; the application update sets its own
  // and builds its path itself.
  fs::path downloaded(const std::string& uid) const { return home_ / "download" / (uid + "_2011.bin"); }
  fs::path partOf(const std::string& uid) const { return home_ / "download" / (uid + "_2011.bin.part"); }
  // Gives -1 for a file that does not exist, so a test can poll a part file before kel has created
  // it.
  static int64_t sizeOf(const fs::path& p) {
    boost::system::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? -1 : static_cast<int64_t>(n);
  }

  // The order matters: home_ and fake_ are built from dir_. Destruction runs backwards, so a kel
  // still running after a failed test goes before the fake maker and the folder it uses.
  testsupport::TempDir dir_;
  fs::path home_ = dir_ / "home";
  testsupport::FakeMaker fake_{dir_ / "fake"};
  std::unique_ptr<kelproc::Kel> kel_;
  std::string cookies_;
  std::map<std::string, std::set<std::string>> heard_;  // event to the ids it came for
};

}  // namespace

TEST_F(KelLineup, SignInListFilterDownloadAndListen) {
  // The three services differ in size and content, so data saved under the wrong name would show
  // in the comparisons below.
  Svc a = service("A1", randomBytes(300000, 1));
  Svc b = service("B1", randomBytes(200000, 2));
  b.avionics = "G1000";
  b.type = "Charts";
  Svc o = service("O1", randomBytes(100000, 3));
  o.oemName = "honeywell";
  testsupport::writeZip(dir_ / "oem.zip", {{"oem.cfg", "honeywell data"}});
  o.oemSize = static_cast<int64_t>(fs::file_size(dir_ / "oem.zip"));
  fake_.serveFile("/DownloadOEMPackage.php", dir_ / "oem.zip", {{"oem", "honeywell"}, {"version", "2011"}});
  serveList({a, b, o});
  start();
  signIn(3);

  const HttpReply all = get("/getServicesList");
  // The text must be found at position 0, which fixes the status line and the order of these
  // headers but allows more to follow.
  EXPECT_EQ(0u, all.head.find("HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: application/json\r\n"
                              "Content-Disposition: inline\r\n"))
      << all.head;
  const Json::Value reply = parse(all.body);
  EXPECT_EQ("1001", reply["customer_number"].asString());
  EXPECT_EQ("3", reply["total_services"].asString());
  EXPECT_EQ("Available for update", status("A1"));

  // Filters from the query, from the page's cookies, and the query before the cookie.
  struct Case {
    const char* name;
    std::string query;
    std::string cookies;
    std::set<std::string> ids;
  } cases[] = {{"query", "?avionics=G1000", "", {"B1_2011"}},
               {"cookie", "", "avionics=GNS%20530", {"A1_2011", "O1_2011"}},
               {"query over cookie", "?servicetype=Charts", "servicetype=Nav", {"B1_2011"}},
               {"all", "?avionics=ALL", "", {"A1_2011", "B1_2011", "O1_2011"}}};
  // In "query over cookie" the cookie alone would give A1 and O1, which are of type Nav. Only B1
  // is a Charts service, so the result shows that the query won.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> got;
    for (const auto& s : services(c.query, c.cookies)) got.insert(s.first);
    EXPECT_EQ(c.ids, got);
  }

  // A forced refresh asks the maker again and lists nothing itself.
  const size_t syncs = fake_.requests("/getserviceslist.php").size();
  const HttpReply forced = get("/getServicesList?forceupdate='TRUE'");
  EXPECT_EQ(204, forced.status);
  EXPECT_EQ("", forced.body);
  EXPECT_TRUE(waitFor([&] { return fake_.requests("/getserviceslist.php").size() == syncs + 1; }));

  // Ids are joined by a comma, and the reply comes at once with an empty body. The outcome of each
  // download arrives through /listen.
  const HttpReply started = get("/download?id=A1_2011,O1_2011&action=download");
  EXPECT_EQ("HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n",
            started.head);
  EXPECT_TRUE(listenFor("EV_DOWNLOAD_COMPLETED", {"A1", "O1"}));
  EXPECT_EQ("Downloaded. Ready to transfer", status("A1"));
  EXPECT_EQ("Downloaded. Ready to transfer", status("O1"));
  EXPECT_EQ("Available for update", status("B1"));
  // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of thousands of bytes.
  EXPECT_TRUE(readFile(downloaded("A1")) == readFile(a.source));
  EXPECT_TRUE(readFile(downloaded("O1")) == readFile(o.source));
  // The OEM package was fetched along with O1 and unpacked into a folder named after package and
  // version. The archive itself is then gone from the download folder.
  EXPECT_EQ("honeywell data", readFile(home_ / "update" / "oem" / "honeywell_2011" / "oem.cfg"));
  EXPECT_FALSE(fs::exists(home_ / "download" / "honeywell_2011.kpx"));

  const HttpReply again = get("/download?id=A1_2011&action=download");
  EXPECT_EQ(202, again.status);
  EXPECT_EQ("Service is already downloaded.", again.body);
  EXPECT_EQ(0, stop());
}

TEST_F(KelLineup, AShutdownDuringASlowDownloadKeepsThePartForTheNextRun) {
  const Svc s = service("S1", randomBytes(2000000, 4));
  serveList({s});
  FakeFailure slow;
  // The maker sends 500000 of the 2000000 bytes and then stalls, so kel is certain to be in the
  // middle of the file when it is told to stop.
  slow.stall = true;
  slow.stallAfter = 500000;
  fake_.addFailure("/DownloadKELService", slow);
  start();
  signIn(1);
  EXPECT_EQ(200, get("/download?id=S1_2011&action=download").status);
  // The limit is below 500000 because the file on disk may lag behind what has been received.
  // After the stop the part must hold every byte that was sent.
  ASSERT_TRUE(waitFor([&] { return sizeOf(partOf("S1")) >= 400000; }));
  EXPECT_EQ(0, stop());

  EXPECT_EQ(500000, sizeOf(partOf("S1")));
  EXPECT_FALSE(fs::exists(downloaded("S1")));
  // Read only after stop(). The shutdown has to count as a cancel: no error event is recorded, and
  // no statistics reach the maker.
  const auto events = recordedEvents("S1");
  EXPECT_TRUE(has(events, "EV_DOWNLOAD_CANCELED")) << readFile(home_ / "log" / "wisp.log");
  EXPECT_FALSE(has(events, "EV_DOWNLOAD_ERROR"));
  EXPECT_TRUE(fake_.requests("/SetKELStats").empty());

  start();
  signIn(1);
  EXPECT_EQ(200, get("/download?id=S1_2011&action=download").status);
  EXPECT_TRUE(listenFor("EV_DOWNLOAD_COMPLETED", {"S1"}));
  EXPECT_TRUE(readFile(downloaded("S1")) == readFile(s.source));
  // The second run asks from offset 500000, the first byte it lacks, so 1500000 bytes remain. The
  // comparison above shows that both pieces join into the original file.
  EXPECT_EQ("bytes=500000-", fake_.requests("/DownloadKELService").back().header("Range"));
  EXPECT_EQ(0, stop());
}

TEST_F(KelLineup, ALineDroppedByASyncWhileItWaitsIsNeverFetched) {
  const Svc h1 = service("H1", randomBytes(300000, 5));
  const Svc h2 = service("H2", randomBytes(300000, 6));
  const Svc q = service("Q1", randomBytes(300000, 7));
  serveList({h1, h2, q});
  // Both download threads are held on the first two lines.
  FakeFailure hold;
  // The stall applies to two requests and lasts until release("go"), which keeps both download
  // threads busy for as long as the test needs.
  hold.stall = true;
  hold.stallAfter = 100000;
  hold.holdUntil = "go";
  hold.times = 2;
  fake_.addFailure("/DownloadKELService", hold);
  start();
  signIn(3);
  EXPECT_EQ(200, get("/download?id=H1_2011,H2_2011,Q1_2011&action=download").status);
  // Both held requests must have reached the maker first. Only then is it certain that Q1 has no
  // thread and is waiting.
  ASSERT_TRUE(waitFor([&] { return fetchesOf("H1") + fetchesOf("H2") == 2; }));
  EXPECT_EQ("Waiting to download", status("Q1"));

  serveList({h1, h2});
  EXPECT_EQ(204, get("/getServicesList?forceupdate=true").status);
  // The sync must have removed Q1 before the threads are released; otherwise a freed thread could
  // still take it up.
  ASSERT_TRUE(waitFor([&] { return services().size() == 2; }));
  fake_.release("go");
  EXPECT_TRUE(listenFor("EV_DOWNLOAD_COMPLETED", {"H1", "H2"}));
  EXPECT_EQ(0, stop());
  // Checked after kel has ended, so no late request can follow.
  EXPECT_EQ(0u, fetchesOf("Q1"));
  EXPECT_FALSE(fs::exists(downloaded("Q1")));
  EXPECT_FALSE(fs::exists(partOf("Q1")));
}

// 300 MB files on sparse sources, so the test stays quick: one arrives whole,
// the other has one byte that differs from what its row's CRC says.
TEST_F(KelLineup, ACorruptByteInALargeFileIsCaughtAsItArrives) {
  const int64_t size = 300000000;
  const std::string zeros(1 << 20, '\0');
  // The CRC is built up by hand, because the data is never in memory as a whole: the register
  // starts with all bits set and is inverted at the end. 300000000 bytes are 286 full blocks of 1
  // MiB and a last one of 107264 bytes, which std::min cuts to size.
  uint32_t reg = 0xFFFFFFFFu;
  for (int64_t done = 0; done < size; done += static_cast<int64_t>(zeros.size()))
    reg = CalcCRC::UpdateCRC32(reg, zeros.data(), std::min<int64_t>(zeros.size(), size - done));
  std::vector<Svc> svcs;
  for (const char* uid : {"G1", "X1"}) {
    Svc s;
    s.uid = uid;
    s.source = dir_ / (std::string("src_") + uid + ".bin");
    writeFile(s.source, "");
    // Growing an empty file leaves a hole that reads as zeros, so both files match the CRC
    // computed above without 300 MB being written.
    fs::resize_file(s.source, static_cast<uintmax_t>(size));
    s.crc = reg ^ 0xFFFFFFFFu;
    fake_.serveFile("/DownloadKELService", s.source, {{"unique_service_id", uid}});
    svcs.push_back(s);
  }
  {
    const int fd = ::open(svcs[1].source.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // One byte changes and the size stays the same, so only the CRC can tell. It is written after
    // the CRC was put into the row, which still describes the file of zeros.
    ASSERT_EQ(1, ::pwrite(fd, "\x01", 1, 212345678));
    ::close(fd);
  }
  serveList(svcs);
  start();
  signIn(2);
  EXPECT_EQ(200, get("/download?id=G1_2011,X1_2011&action=download").status);
  EXPECT_TRUE(listenFor("EV_DOWNLOAD_COMPLETED", {"G1"}));
  EXPECT_TRUE(listenFor("EV_DOWNLOAD_ERROR", {"X1"}));
  // After the failed check the service can be downloaded again. Its part file is removed as well,
  // so the next attempt cannot resume from the bad data.
  EXPECT_EQ("Available for update", status("X1"));
  EXPECT_EQ(size, sizeOf(downloaded("G1")));
  EXPECT_FALSE(fs::exists(downloaded("X1")));
  EXPECT_FALSE(fs::exists(partOf("X1")));
  EXPECT_EQ(0, stop());
  const std::string log = readFile(home_ / "log" / "wisp.log");
  EXPECT_NE(std::string::npos, log.find("Verify failed. File crc on disk")) << log;
}

// The update of the program (service 1234) from the services list to the
// installer folder, where the shell finds the file it recorded.
TEST_F(KelLineup, AnApplicationUpdateIsProgrammedIntoTheInstallerFolderForTheShell) {
  Svc update = service("1234", randomBytes(150000, 11));
  update.category = "2";
  update.filename = "KelApp-2011.pkg";
  // The text holds a backslash and an n as two characters. They must reach the page in the same
  // form, where JSON reads them as a line break.
  update.notes = "Fixes:\\nfaster";
  const Svc nav = service("N1", randomBytes(1000, 12));
  serveList({update, nav});
  start();
  // Without a session the offer is refused, even though kel is already running.
  const HttpReply before = get("/getAppUpdate");
  EXPECT_EQ(401, before.status) << before.head;
  const std::string cookies = "kelxuser=pilot";
  const HttpReply r = get(std::string("/authorize?user=pilot&password=") + kPassword);
  ASSERT_EQ(200, r.status) << r.head;
  // Signed in by hand instead of through signIn(), as the test waits for the offer and not for a
  // number of listed services.
  cookies_ = r.setCookies.at(0).substr(0, r.setCookies[0].find(';')) + "; " + cookies;
  HttpReply offer;
  ASSERT_TRUE(waitFor([&] {
    // The reply is kept outside the lambda, so the last one is there for the checks below and for
    // the message on failure.
    offer = get("/getAppUpdate");
    return offer.body.find("\"app_update\":\"1\"") != std::string::npos;
  })) << offer.body;
  EXPECT_EQ(0u, offer.head.find("HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: application/json\r\n"
                                "Content-Disposition: inline\r\n"))
      << offer.head;
  EXPECT_EQ(
      "{\"app_unique_service_id\":\"1234\",\"app_update\":\"1\",\"app_version\":\"2011\","
      "\"build_notes\":\"Fixes:\\nfaster\",\"mandatory_update\":\"0\"}",
      offer.body);

  // The offer comes from the stored rows; the user's line for it follows when the sync has
  // updated the line-up, and until then the line is unknown.
  HttpReply started;
  ASSERT_TRUE(waitFor([&] {
    started = get("/download?id=1234_2011&action=download");
    return started.status == 200;
  })) << started.body;
  ASSERT_TRUE(listenFor("EV_DOWNLOAD_COMPLETED", {"1234"}));
  // The target is the word appupdate where a transfer to a medium passes a media id.
  const HttpReply programmed = get("/program?id=1234_2011&target=appupdate");
  ASSERT_EQ(200, programmed.status) << programmed.body;
  ASSERT_TRUE(listenFor("EV_PROGRAM_COMPLETED", {"1234"}));
  // The page hears it as an event of the program, not of a service.
  EXPECT_EQ(1u, heard_.count("EV_INSTALLER_READY"));

  // The folder lies beside kel's home, not inside it. The file must have left the download folder,
  // and /getConfig must report this folder.
  const fs::path folder = dir_ / "installer";
  EXPECT_EQ(readFile(update.source), readFile(folder / update.filename));
  EXPECT_FALSE(fs::exists(home_ / "download" / update.filename));
  EXPECT_EQ(folder.string(), parse(get("/getConfig?a=kel.InstallerDir").body)["kel.InstallerDir"].asString());
  // The shell is given only the folder above home and has to arrive at the same file.
  EXPECT_EQ((folder / update.filename).string(),
            kelshell::findInstallerPackage(kelshell::ShellPaths(dir_.str())));
  EXPECT_EQ(0, stop());
}

namespace {

// Every media id in a /getDevices reply.
void mediaIds(const Json::Value& v, std::vector<std::string>& out) {
  // Walks objects and arrays to any depth, so it does not depend on how the reply groups its
  // devices. Plain values end the recursion.
  if (v.isObject()) {
    if (v.isMember("media_id")) out.push_back(v["media_id"].asString());
    for (const auto& key : v.getMemberNames()) mediaIds(v[key], out);
  } else if (v.isArray()) {
    for (const Json::Value& e : v) mediaIds(e, out);
  }
}

// A navigation archive programmed through /program onto an exFAT image that
// FUSE mounts under the service's mount roots.
class KelTransfer : public KelLineup {
 protected:
  void SetUp() override {
    // The base has to run first, because it creates the home folder whose store is opened next.
    // The mount root set here is the parent of volume_.
    KelLineup::SetUp();
    ConfigDb db(home_);
    ConfigDb::set("platform.MountRoots", (dir_ / "media").string());
  }
  // Each step needs the one before it: the image file, the mount point, the loop device on the
  // image, and the FUSE mount on that device.
  void mountImage(unsigned megabytes) {
    plugintest::makeVolumeImage(dir_ / "nav.img", "exfat", 0x1234abcd, megabytes);
    fs::create_directories(volume_);
    loop_ = std::make_unique<plugintest::LoopDevice>(dir_ / "nav.img");
    mount_ = std::make_unique<plugintest::FuseMount>(loop_->device(), volume_, true);
  }
  // The one device kel lists, once it is there.
  std::string target() {
    std::vector<std::string> ids;
    waitFor([&] {
      // Cleared on each poll, so that ids from an earlier reply are not kept.
      ids.clear();
      mediaIds(parse(get("/getDevices").body), ids);
      return !ids.empty();
    });
    // After a minute without a device the target is empty, and the test then fails on the reply to
    // /program.
    return ids.empty() ? "" : ids.front();
  }
  // Downloads the archive as the service N1 and programs it onto the image.
  HttpReply downloadAndProgram() {
    // Expects nav.zip to be written and the image to be mounted. The returned reply only says
    // whether the transfer was accepted; its result comes as an event.
    Svc n = service("N1", readFile(dir_ / "nav.zip"));
    serveList({n});
    start();
    signIn(1);
    EXPECT_EQ(200, get("/download?id=N1_2011&action=download").status);
    EXPECT_TRUE(listenFor("EV_DOWNLOAD_COMPLETED", {"N1"}));
    return get("/program?id=N1_2011&target=" + target());
  }

  // Destruction runs backwards, so the mount goes before the loop device under it, and both go
  // before the members of KelLineup.
  fs::path volume_ = dir_ / "media" / "NAV";
  std::unique_ptr<plugintest::LoopDevice> loop_;
  std::unique_ptr<plugintest::FuseMount> mount_;
};

}  // namespace

TEST_F(KelTransfer, ANavigationServiceGoesFromSignInOntoTheMedium) {
  PLUGINTEST_REQUIRE_FUSE();
  // The keys are the paths inside the archive and, below the root of the volume, also the paths
  // expected on the medium.
  const std::map<std::string, std::string> entries = {
      {"nav/db.bin", randomBytes(400000, 7)}, {"nav/sub/idx.dat", "index"}, {"readme.txt", "hello"}};
  testsupport::writeZip(dir_ / "nav.zip", entries);
  mountImage(16);
  const HttpReply r = downloadAndProgram();
  EXPECT_EQ(200, r.status) << r.body;
  EXPECT_TRUE(listenFor("EV_PROGRAM_COMPLETED", {"N1"}));
  EXPECT_EQ(0u, heard_["EV_PROGRAM_ERROR"].count("N1"));
  for (const auto& e : entries) EXPECT_TRUE(readFile(volume_ / e.first) == e.second) << e.first;
  EXPECT_EQ(0, stop());
}

TEST_F(KelTransfer, AMediumTooSmallFailsTheTransfer) {
  PLUGINTEST_REQUIRE_FUSE();
  // Random bytes hardly compress, so 10 MiB cannot fit on the 8 MiB image in any form.
  testsupport::writeZip(dir_ / "nav.zip", {{"nav/db.bin", randomBytes(10 * 1024 * 1024, 8)}});
  mountImage(8);
  const HttpReply r = downloadAndProgram();
  // The request is still accepted. The lack of space is reported through EV_PROGRAM_ERROR, and no
  // partial file may stay on the medium.
  EXPECT_EQ(200, r.status) << r.body;
  EXPECT_TRUE(listenFor("EV_PROGRAM_ERROR", {"N1"}));
  EXPECT_EQ(0u, heard_["EV_PROGRAM_COMPLETED"].count("N1"));
  EXPECT_FALSE(fs::exists(volume_ / "nav" / "db.bin"));
  EXPECT_EQ(0, stop());
}

TEST_F(KelTransfer, AFolderOutsideTheMediumIsRefused) {
  PLUGINTEST_REQUIRE_FUSE();
  testsupport::writeZip(dir_ / "nav.zip", {{"readme.txt", "hello"}});
  mountImage(16);
  Svc n = service("N1", readFile(dir_ / "nav.zip"));
  serveList({n});
  start();
  signIn(1);
  // Decoded, the folder is ../../etc, which leads from media/NAV up to the test folder and out of
  // the volume. It is turned down in the reply itself, before any transfer starts.
  const HttpReply r = get("/program?id=N1_2011&rel=..%2F..%2Fetc&target=" + target());
  EXPECT_EQ(202, r.status);
  EXPECT_EQ("The selected folder is not on the device.", r.body);
  EXPECT_EQ(0, stop());
}

namespace {

// The pid of the FUSE daemon serving the loop device; 0 when none.
pid_t fuseDaemonOf(const std::string& device) {
  for (fs::directory_iterator it("/proc"), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    // Only folders whose names are all digits belong to processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while the folder is walked; its cmdline is then gone.
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    if (!in) continue;
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The kernel separates the arguments with zero bytes; as spaces they can be compared as one
    // line.
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    // The text must stand at the very start, so another process that merely mentions the device
    // does not match. The space at the end keeps /dev/loop1 from matching /dev/loop10.
    if (cmdline.find("mount.exfat-fuse " + device + " ") == 0) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

}  // namespace

TEST_F(KelTransfer, AMediumGoneMidTransferIsReportedFailed) {
  PLUGINTEST_REQUIRE_FUSE();
  // 64 MiB in two files, so that progress is reported well before the end. The 128 MiB image has
  // room for them, so space cannot be the cause of the failure.
  testsupport::writeZip(dir_ / "nav.zip", {{"nav/a.bin", randomBytes(48 * 1024 * 1024, 9)},
                                           {"nav/b.bin", randomBytes(16 * 1024 * 1024, 10)}});
  mountImage(128);
  // Looked up before kel starts, so that the loop below can act at once.
  const pid_t daemon = fuseDaemonOf(loop_->device());
  ASSERT_NE(0, daemon);
  const HttpReply r = downloadAndProgram();
  ASSERT_EQ(200, r.status) << r.body;
  // The first progress report of the transfer ends the medium's daemon.
  bool killed = false;
  // Events are read here and not through listenFor(), because the test has to act on the first
  // EV_PROGBAR while the transfer is still running.
  std::set<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Ends on either outcome, so a transfer wrongly reported as completed fails at once instead of
  // using up the two minutes.
  while (seen.count("EV_PROGRAM_ERROR") == 0 && seen.count("EV_PROGRAM_COMPLETED") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    const Json::Value reply = parse(get("/listen").body);
    for (const Json::Value& u : reply["updates"]) {
      if (u["unique_service_id"].asString() != "N1") continue;
      const std::string ev = u["event"].asString();
      seen.insert(ev);
      if (!killed && ev == "EV_PROGBAR") {
        // SIGKILL gives the daemon no chance to flush or unmount, much as when a medium is pulled
        // out. The flag keeps later progress events from sending it again.
        ASSERT_EQ(0, ::kill(daemon, SIGKILL));
        killed = true;
      }
    }
  }
  // Without this check, a transfer that failed before any progress would pass for the case meant
  // here.
  EXPECT_TRUE(killed) << kel_->output();
  EXPECT_EQ(1u, seen.count("EV_PROGRAM_ERROR"));
  EXPECT_EQ(0u, seen.count("EV_PROGRAM_COMPLETED"));
  EXPECT_EQ(0, stop());
}
