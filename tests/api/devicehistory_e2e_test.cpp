// /getDeviceHistory through a running kel while the devices log in its write
// directory comes, fills, and turns into something that is no database.
#include "../core/KelProcess.h"
#include "ApiServer.h"
#include "sqlite3pp.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Ends just before the length, so each test appends the size of its expected body and a line end.
const char* const kHead =
    "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: "
    "inline\r\nContent-Length: ";

class KelDeviceHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    port_ = kelproc::freePort();
    // Also fills session_, which get() sends as the session cookie together with the user.
    pid_ = kelproc::startSignedIn(KEL_SIGNED_IN, home_, port_, (dir_ / "kel.out").string(), session_);
    ASSERT_GT(pid_, 0) << testsupport::readFile(dir_ / "kel.out");
  }
  // Ends the service with SIGTERM and expects status 0, so each test also checks that the service
  // still shuts down normally after what was done to its log.
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      EXPECT_EQ(0, kelproc::waitExit(pid_, 60));
    }
  }

  HttpReply get(const std::string& target, bool signedIn = true) {
    return parseReply(
        kelproc::get(port_, target, signedIn ? "Cookie: session=" + session_ + "; kelxuser=ann\r\n" : ""));
  }

  // The devices log as its outside writer leaves it.
  void writeLog(const std::vector<std::array<const char*, 4>>& rows) {
    // The connection is local, so it is closed before the next request makes the service read the
    // file. The table is created only if missing, so the function can be called again to add rows,
    // or with no rows to leave an empty table.
    sqlite3pp::database db;
    ASSERT_EQ(SQLITE_OK, db.connect(logPath().c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    sqlite3pp::statement(db,
                         "create table if not exists log (id integer primary key, date text, level text, "
                         "title text, msg text, media_id text)")
        .step();
    for (const auto& r : rows) {
      sqlite3pp::statement ins(db, "insert into log (date, level, title, msg) values (?, ?, ?, ?)");
      // SQLite counts parameters from 1, hence i + 1. media_id is not among the columns and stays
      // null.
      for (int i = 0; i < 4; ++i) ins.bind(i + 1, r[i]);
      ASSERT_EQ(SQLITE_DONE, ins.step());
    }
  }

  fs::path logPath() const { return home_ / "log" / "deviceslog.db"; }

  testsupport::TempDir dir_;
  fs::path home_ = dir_ / "home";
  int port_ = 0;
  pid_t pid_ = -1;
  std::string session_;
};

}  // namespace

TEST_F(KelDeviceHistory, ListsTheDevicesLogNewestFirstWhateverTheMedium) {
  const std::string unavailable = "{\"error\":\"Device history is currently not available.\"}\n";
  HttpReply r = get("/getDeviceHistory");
  EXPECT_EQ(kHead + std::to_string(unavailable.size()) + "\r\n", r.head);
  EXPECT_EQ(unavailable, r.body);

  writeLog({});
  // An existing log without rows answers null, which a client can tell from the error given when
  // there is no log.
  EXPECT_EQ("null\n", get("/getDeviceHistory").body);

  // Inserted oldest first, so the newest-first order of the reply cannot come from the order of
  // insertion.
  writeLog({{"2024-03-05 10:00:00", "INFO", "Card written", "Wrote \"NAV\" to card\n"},
            {"2024-03-06 09:00:00", "WARN", "Card removed", "Removed early"}});
  // The key of the message is msg followed by a tab, which JSON writes as \t.
  const std::string listed =
      "{\"history\":[{\"date\":\"2024-03-06 09:00:00\",\"level\":\"WARN\",\"msg\\t\":\"Removed early\","
      "\"title\":\"Card removed\"},{\"date\":\"2024-03-05 10:00:00\",\"level\":\"INFO\",\"msg\\t\":\"Wrote "
      "\\\"NAV\\\" to card\\n\",\"title\":\"Card written\"}]}\n";
  // Both rows have a null media_id and are still listed for each query, so the parameter does not
  // filter; the last one decodes to a quote followed by SQL text and changes nothing either.
  for (const char* query : {"", "?media_id=1", "?media_id=%27%20or%201=1"}) {
    SCOPED_TRACE(query);
    r = get(std::string("/getDeviceHistory") + query);
    EXPECT_EQ(kHead + std::to_string(listed.size()) + "\r\n", r.head);
    EXPECT_EQ(listed, r.body);
  }
  EXPECT_EQ(401, get("/getDeviceHistory", false).status);

  // A file that is no SQLite database is the store's error, not an empty list.
  fs::remove(logPath());
  // 4096 bytes of x lack the header of an SQLite file, so the error text comes from opening or
  // reading it.
  testsupport::writeFile(logPath(), std::string(4096, 'x'));
  r = get("/getDeviceHistory");
  EXPECT_EQ(202, r.status);
  EXPECT_NE(std::string::npos, r.body.find("not a database")) << r.body;

  // Nor is a folder in its place a devices log.
  fs::remove(logPath());
  // The file has to be removed first, as a folder cannot be created over it.
  fs::create_directories(logPath());
  EXPECT_EQ(unavailable, get("/getDeviceHistory").body);
}
