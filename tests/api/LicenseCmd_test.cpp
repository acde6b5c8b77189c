/*
 * Sends licence requests through the API server while a fake maker records what reaches it. The
 * /license tests follow an answer to the agreement: yes is reported to the maker and keeps the
 * session, anything else ends the session unreported. The /redirect/kellicense tests cover both
 * ways to get the text, either its address alone or the fetched page, and how the maker's failures
 * appear to the browser.
 */
#include "LicenseCmd.h"

#include "ApiServer.h"
#include "wispconfig.h"

#include <gtest/gtest.h>

namespace {

using testsupport::FakeFailure;

const char* const kPlain = "Cache: no-cache\r\nContent-Type: text/plain\r\n";

class LicenseCmdTest : public ApiServerTest {
 protected:
  // A request needs both parts: the session lets it through, and the stored login supplies the
  // pass hash that the report carries. GetNewSession() writes the new id into sid_.
  void SetUp() override {
    ApiServerTest::SetUp();
    maker_.fake().serveBody("/clickwrap.php", "ok");
    MakerSetup::storeLogin("pilot", "HaSh%3D", "C1");
    ASSERT_TRUE(SessionMgr::GetInstance()->GetNewSession("pilot", sid_));
  }
  HttpReply license(const std::string& query) {
    return get("/license?" + query, "session=" + sid_ + "; kelxuser=pilot");
  }
  std::string sid_;
};

// The agreement's answer and kind are compared without regard to case. Only data and software pass
// through, in lower case; another or a missing kind is sent as "undefined".
TEST_F(LicenseCmdTest, AcceptanceIsReportedWithTheKindOfAgreement) {
  struct Case {
    const char* query;
    const char* sent;
  } cases[] = {{"agree=YES&licensetype=DATA", "data"},
               {"agree=yes&licensetype=Software", "software"},
               {"agree=Yes&licensetype=other", "undefined"},
               {"agree=yes", "undefined"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const HttpReply r = license(c.query);
    EXPECT_EQ("HTTP/1.1 200 OK\r\n" + std::string(kPlain) + "Content-Length: 0\r\n", r.head);
    const auto rq = maker_.fake().requests("/clickwrap.php").back();
    EXPECT_EQ(c.sent, rq.params.at("lic_type"));
    EXPECT_EQ("pilot", rq.params.at("username"));
    // The login row holds the hash percent-encoded, so HaSh%3D arrives at the maker as HaSh=.
    EXPECT_EQ("HaSh=", rq.params.at("pwhash"));
    EXPECT_EQ(wispconfig().GetAppVersion(), rq.params.at("tova_version"));
    EXPECT_TRUE(SessionMgr::GetInstance()->IsValid(sid_.c_str(), "pilot"));
  }
}

// A maker error is not passed on to the browser, and the count of one shows that the report is not
// repeated.
TEST_F(LicenseCmdTest, FailedReportStillAnswers200) {
  FakeFailure fail;
  fail.status = 500;
  maker_.fake().addFailure("/clickwrap.php", fail);
  EXPECT_EQ(200, license("agree=yes&licensetype=data").status);
  EXPECT_EQ(1u, maker_.fake().requests("/clickwrap.php").size());
}

// Only a whole "yes" accepts: "no", a missing agree and "yess" all count as refusal. Each round
// needs a new session because the one before has been ended.
TEST_F(LicenseCmdTest, RefusalEndsTheSessionAndReportsNothing) {
  for (const char* query : {"agree=no&licensetype=data", "licensetype=software", "agree=yess"}) {
    SCOPED_TRACE(query);
    ASSERT_TRUE(SessionMgr::GetInstance()->GetNewSession("pilot", sid_));
    const HttpReply r = license(query);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("", r.body);
    EXPECT_FALSE(SessionMgr::GetInstance()->IsValid(sid_.c_str(), "pilot"));
  }
  EXPECT_TRUE(maker_.fake().requests().empty());
}

TEST_F(LicenseCmdTest, NeedsASession) {
  EXPECT_EQ(401, get("/license?agree=yes&licensetype=data", "session=forged; kelxuser=pilot").status);
  EXPECT_EQ(401, get("/license?agree=yes&licensetype=data").status);
  EXPECT_TRUE(maker_.fake().requests().empty());
}

class RedirectCmdTest : public ApiServerTest {
 protected:
  // Builds the expected address with the type inserted exactly as given, so a caller passes it
  // already percent-encoded, as in a%20b.
  std::string address(const std::string& type) {
    wispconfig cfg;
    return maker_.fake().baseUrl() + "kellicense?client_type=" + cfg.GetClientType() + "&lic_type=" + type +
           "&tova_version=" + cfg.GetAppVersion();
  }
};

// The fragment and lic_type treat the type differently: DATA selects #Data regardless of case but
// stays DATA in the query. Any other type, or none, selects #Software.
TEST_F(RedirectCmdTest, LinkOnlyAnswersTheAddressWithoutAsking) {
  const std::string head = "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text\r\n";
  struct Case {
    const char* query;
    std::string body;
  } cases[] = {
      {"license_type=data&link_only=yes", address("data") + "#Data"},
      {"license_type=DATA&link_only=YES", address("DATA") + "#Data"},
      {"link_only=yes", address("") + "#Software"},
      {"license_type=a%20b&link_only=Yes", address("a%20b") + "#Software"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const HttpReply r = get(std::string("/redirect/kellicense?") + c.query);
    EXPECT_EQ(head + "Content-Length: " + std::to_string(c.body.size()) + "\r\n", r.head);
    EXPECT_EQ(c.body, r.body);
  }
  EXPECT_TRUE(maker_.fake().requests().empty());
}

TEST_F(RedirectCmdTest, FetchesTheAgreementText) {
  maker_.fake().serveBody("/kellicense", "<p>Licence text</p>", "text/html");
  const HttpReply ok = get("/redirect/kellicense?license_type=Software");
  EXPECT_EQ("HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text\r\nContent-Length: 19\r\n", ok.head);
  EXPECT_EQ("<p>Licence text</p>", ok.body);
  const auto rq = maker_.fake().requests("/kellicense").at(0);
  // rfind with position 0 is a prefix test. The text after '?' of the expected address must open
  // the query, followed by cov_check with whatever value it has.
  EXPECT_EQ(0u,
            rq.query.rfind(address("Software").substr(address("Software").find('?') + 1) + "&cov_check=", 0))
      << rq.query;

  struct Case {
    int status;
    std::string head;
  } cases[] = {
      {404, "HTTP/1.1 504 Gateway Time-out\r\n" + std::string(kPlain) + "Content-Length: 0\r\n"},
      {500, "HTTP/1.1 504 Gateway Time-out\r\n" + std::string(kPlain) + "Content-Length: 0\r\n"},
      // A success other than a full one gives the text header and no text.
      {202, "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text\r\nContent-Length: 0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeFailure fail;
    fail.status = c.status;
    maker_.fake().addFailure("/kellicense", fail);
    const HttpReply r = get("/redirect/kellicense?license_type=data");
    EXPECT_EQ(c.head, r.head);
    EXPECT_EQ("", r.body);
  }
}

}  // namespace
