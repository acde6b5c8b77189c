/*
 * Checks what license::AcceptLicense sends to a fake server, and what it does without a stored
 * hash or after a server error. The fixture stores one login and serves /clickwrap.php; the
 * license object gets only a user name, and the hash comes from that stored login.
 */
#include "license.h"

#include "MakerSetup.h"
#include "wispconfig.h"
#include "wisplog.h"

#include <gtest/gtest.h>

namespace {

using testsupport::FakeFailure;

class LicenseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    maker_.fake().serveBody("/clickwrap.php", "accepted");
    // The hash is stored already percent-encoded and must go out unchanged, while the raw name is
    // encoded on sending: "a b&c" becomes a%20b%26c.
    MakerSetup::storeLogin("a b&c", "HaSh%2B1%3D", "C1");
  }
  MakerSetup maker_;
};

TEST_F(LicenseTest, ReportsEachKindWithTheStoredPassHash) {
  struct Case {
    int kind;
    const char* sent;
  } cases[] = {{license::software, "software"}, {license::data, "data"}, {2, "undefined"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_TRUE(license("a b&c").AcceptLicense(static_cast<license::licenseType>(c.kind), "3.14.0.60"));
    const auto rq = maker_.fake().requests("/clickwrap.php").back();
    // With start position 0, rfind returns 0 only if the query begins with this text. The value of
    // cov_check is left to covCheckOk.
    EXPECT_EQ(0u, rq.query.rfind("username=a%20b%26c&pwhash=HaSh%2B1%3D&tova_version=3.14.0.60&client_type=" +
                                     wispconfig().GetClientType() + "&lic_type=" + c.sent + "&cov_check=",
                                 0))
        << rq.query;
    EXPECT_EQ(6, rq.queryKeyCount);
    EXPECT_TRUE(rq.covCheckOk);
  }
}

TEST_F(LicenseTest, NoStoredPassHashSendsNothing) {
  for (const char* user : {"stranger", "", static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(license(user).AcceptLicense(license::data, "3.14.0.60"));
  }
  EXPECT_TRUE(maker_.fake().requests().empty());
}

TEST_F(LicenseTest, ErrorStatusIsFalseAndLoggedWithoutThePassHash) {
  const std::string logPath = (maker_.tmp() / "log" / "wisp.log").string();
  ASSERT_EQ(0, wisplog::GetInstance()->Init(logPath.c_str(), LL_DBG4, 10 * 1024 * 1024));
  FakeFailure fail;
  fail.status = 500;
  maker_.fake().addFailure("/clickwrap.php", fail);
  EXPECT_FALSE(license("a b&c").AcceptLicense(license::software, "3.14.0.60"));
  // One request means that a 500 is not retried.
  EXPECT_EQ(1u, maker_.fake().requests("/clickwrap.php").size());

  const std::string log = testsupport::readFile(logPath);
  EXPECT_NE(std::string::npos, log.find("clickwrap [1] rq [")) << log;
  EXPECT_NE(std::string::npos, log.find("rs [fake failure")) << log;
  EXPECT_EQ(std::string::npos, log.find("HaSh")) << log;
}

}  // namespace
