// Sign-out, and a declined licence that ends the session as it does, through a
// running kel: what the store keeps of a login afterwards shows in an offline
// sign-in, which reads only the stored pass hash.
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "ApiServer.h"
#include "FakeMaker.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

namespace fs = boost::filesystem;
using testsupport::writeFile;

namespace {

const char* const kPassword = "00112233445566778899aabbccddeeff";
// The pass hash of kPassword, as an online failure leaves it in the `offlined` cookie.
const char* const kPassHash = "ABEiM0RVZneImaq7zN3u%2Fw%3D%3D";

class KelSignout : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    {
      ConfigDb db(home_);
      ConfigDb::set("internet.ServerOverride", fake_.baseUrl());
    }
    setenv("KEL_TEST_CA_FILE", fake_.caFile().c_str(), 1);
    fake_.serveBody("/SetKELStats", "");
    int n = 0;
    for (const char* user : {"ann", "bob"}) {
      const std::string custnum = std::to_string(1001 + n++);
      writeFile(dir_ / (std::string(user) + "-verify.xml"),
                "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid><customer_number>" +
                    custnum + "</customer_number></verify_login>");
      fake_.serveFile("/verifylogin.php", dir_ / (std::string(user) + "-verify.xml"), {{"username", user}});
      writeFile(dir_ / (std::string(user) + "-list.xml"),
                "<?xml version=\"1.0\"?><getserviceslist><username>" + std::string(user) +
                    "</username><customer_num>" + custnum +
                    "</customer_num><response_code>0</response_code></getserviceslist>");
      fake_.serveFile("/getserviceslist.php", dir_ / (std::string(user) + "-list.xml"), {{"username", user}});
    }
    kel_ = std::make_unique<kelproc::Kel>(home_, kelproc::freePort());
    ASSERT_TRUE(kel_->waitReady()) << kel_->output();
  }
  void TearDown() override {
    if (kel_) {
      kel_->signal(SIGTERM);
      EXPECT_EQ(0, kel_->waitExit(60));
    }
  }

  HttpReply get(const std::string& target, const std::string& cookies = "") {
    return parseReply(
        kelproc::get(kel_->port(), target, cookies.empty() ? "" : "Cookie: " + cookies + "\r\n"));
  }
  // The session id of a successful sign-in, or "".
  static std::string sessionOf(const HttpReply& r) {
    if (r.status != 200 || r.setCookies.empty()) return "";
    const std::string c = r.setCookies[0];
    return c.compare(0, 8, "session=") == 0 ? c.substr(8, c.find(';') - 8) : "";
  }
  std::string signInOnline(const std::string& user, bool remember) {
    const HttpReply r =
        get("/authorize?user=" + user + "&password=" + kPassword + (remember ? "&checksave=checked" : ""));
    EXPECT_EQ(200, r.status) << r.head;
    return sessionOf(r);
  }
  HttpReply signInOffline(const std::string& user) {
    return get("/authorize?offline=1", "kelxuser=" + user + "; offlined=" + kPassHash);
  }
  void signOut(const std::string& user, const std::string& session) {
    EXPECT_EQ(200, get("/signout", "session=" + session + "; kelxuser=" + user).status);
  }

  testsupport::TempDir dir_;
  fs::path home_ = dir_ / "home";
  testsupport::FakeMaker fake_{dir_ / "fake"};
  std::unique_ptr<kelproc::Kel> kel_;
};

}  // namespace

TEST_F(KelSignout, ALoginNotToBeRememberedEndsWithItsSignOut) {
  std::string ann = signInOnline("ann", false);
  ASSERT_FALSE(ann.empty());
  // Another user's sign-in leaves ann's login: ann can still sign in offline.
  const std::string bob = signInOnline("bob", true);
  ASSERT_FALSE(bob.empty());
  const HttpReply again = signInOffline("ann");
  ASSERT_EQ(200, again.status) << again.head;
  ann = sessionOf(again);
  ASSERT_FALSE(ann.empty());

  // A sign-out with an id that is not ann's current one changes nothing.
  signOut("ann", "not-the-session");
  const HttpReply stillThere = signInOffline("ann");
  ASSERT_EQ(200, stillThere.status) << stillThere.head;
  ann = sessionOf(stillThere);

  signOut("ann", ann);
  const HttpReply after = signInOffline("ann");
  EXPECT_EQ(503, after.status) << after.head;
  EXPECT_NE(std::string::npos, kel_->log().find("Offline login attempt failed")) << kel_->log();
}

TEST_F(KelSignout, ARememberedLoginOutlivesItsSignOut) {
  const std::string bob = signInOnline("bob", true);
  ASSERT_FALSE(bob.empty());
  signOut("bob", bob);
  const HttpReply after = signInOffline("bob");
  EXPECT_EQ(200, after.status) << after.head;
}

// A declined licence ends the session as a sign-out does, and takes the same with it.
TEST_F(KelSignout, ADeclinedLicenceEndsTheLoginAsASignOutDoes) {
  struct Case {
    const char* user;
    bool remember;
    int offlineAfter;
  } cases[] = {{"ann", false, 503}, {"bob", true, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const std::string session = signInOnline(c.user, c.remember);
    ASSERT_FALSE(session.empty());
    const std::string cookies = "session=" + session + "; kelxuser=" + c.user;
    EXPECT_EQ(200, get("/license?agree=no&licensetype=data", cookies).status);
    EXPECT_EQ(401, get("/license?agree=no&licensetype=data", cookies).status) << "the session is gone";
    EXPECT_EQ(c.offlineAfter, signInOffline(c.user).status);
  }
}
