/*
 * Checks the status lines of the tech-support command and the JSON of the network-state command.
 * The support cases share a fixture with a fake maker service, an open log and one signed-in user,
 * and count the uploads that arrive as well as reading the reply. The network case needs no
 * fixture and compares its reply with a direct call.
 */
#include "TechSupportCmd.h"

#include "SupportFixture.h"
#include "getNetStatsCmd.h"
#include "network.h"
#include "wispdb.h"
#include "wisplog.h"

#include <gtest/gtest.h>
#include <json/json.h>

namespace fs = boost::filesystem;

namespace {

class TechSupportCmdTest : public SupportFixture {
 protected:
  void SetUp() override {
    SupportFixture::SetUp();
    ASSERT_EQ(0, wisplog::GetInstance()->Init((writeDir() / "log" / "wisp.log").c_str(), LL_INFO, 1 << 20));
    ASSERT_TRUE(wispdb().AddLogin("ann", "h", "sid", "C1", true));
  }
  int request(const char* sid, const std::string& action, std::string& header) {
    QueryParams params;
    // An empty action leaves the parameter out of the request altogether.
    if (!action.empty()) params["action"] = action;
    std::vector<HttpHdr> headers;
    // Starts filled, so that the check below proves the handler empties it.
    std::string body = "stale";
    const int rc = cmd_.HandleRequest(sid, "ann", params, headers, header, body);
    EXPECT_EQ("", body);
    return rc;
  }
  TechSupportCmd cmd_;
};

}  // namespace

TEST_F(TechSupportCmdTest, StatusLineOnlyWithCacheLineFor2xx) {
  fake_->serveBody("/upload/AddLogFile", "ok");
  struct Case {
    const char* sid;
    const char* action;
    const char* header;
  } cases[] = {
      {"sid", "put_logfile", "HTTP/1.1 200 OK\r\nCache: no-cache\r\n"},
      {"sid", "ClearCache", "HTTP/1.1 500 Internal Server Error\r\n"},
      {"sid", "", "HTTP/1.1 500 Internal Server Error\r\n"},
      {"nosuchsession", "put_logfile", "HTTP/1.1 500 Internal Server Error\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sid) + " " + c.action);
    std::string header;
    EXPECT_EQ(0, request(c.sid, c.action, header));
    EXPECT_EQ(c.header, header);
  }
  // Only the first row has both a known session and the upload action, hence one upload.
  EXPECT_EQ(1u, fake_->requests("/upload/AddLogFile").size());
  EXPECT_TRUE(cmd_.needsAuth);
}

TEST_F(TechSupportCmdTest, AFailedLogCopyAnswers500NeverANegativeStatus) {
  // A folder stands where the log's copy should go, so the copy fails. The child folder keeps it
  // from being removed as an empty one.
  fs::create_directories(writeDir() / "log" / "wisp.tmp" / "blocker");
  std::string header;
  EXPECT_EQ(0, request("sid", "put_logfile", header));
  EXPECT_EQ("HTTP/1.1 500 Internal Server Error\r\n", header);
  EXPECT_TRUE(fake_->requests("/upload/AddLogFile").empty());
}

TEST_F(TechSupportCmdTest, ClearCacheWhileBusyAnswersLocked) {
  // Lives until the end of the test, so the request is made while the user is marked as working.
  const WorkingUsers busy({"C1", "ann"});
  std::string header;
  EXPECT_EQ(0, request("sid", "clearcache", header));
  EXPECT_EQ("HTTP/1.1 423 Locked\r\n", header);
}

TEST(GetNetStatsCmd, AnswersTheInterfaceListAsJson) {
  getNetStatsCmd cmd;
  EXPECT_TRUE(cmd.needsAuth);
  QueryParams params;
  std::vector<HttpHdr> headers;
  std::string header, body;
  // This command returns the HTTP status itself, where the support command returns 0.
  EXPECT_EQ(200, cmd.HandleRequest("", "", params, headers, header, body));
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: "
      "inline\r\n",
      header);
  ASSERT_FALSE(body.empty());
  EXPECT_EQ('\n', body.back());
  Json::Value direct;
  // The state of the machine running the test is not known beforehand, so a direct call decides
  // which form to expect: JSON null when not connected, otherwise a list of adapters.
  const bool connected = network().isConnected(direct);
  Json::Value parsed;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(body);
  ASSERT_TRUE(Json::parseFromStream(reader, in, &parsed, &errors)) << errors;
  if (!connected) {
    EXPECT_EQ("null\n", body);
  } else {
    ASSERT_TRUE(parsed["adapters"].isArray());
    for (const auto& a : parsed["adapters"]) {
      for (const char* key : {"ipaddr", "status", "alias", "connection", "SSID", "description"})
        EXPECT_TRUE(a.isMember(key)) << key;
    }
  }
}
