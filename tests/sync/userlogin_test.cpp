/*
 * Checks login verification at three levels: parsing a reply, a full online login and an offline
 * comparison with the stored hash. The return code says whether a verdict could be reached, and
 * the verdict itself comes back through output arguments, so a rejected login still returns 0
 * online. An accepted online login also triggers one sync, which the tests follow through a
 * counter. The last test runs all the routes with logging on and looks for the hash in the log.
 */
#include "userlogin.h"

#include "MakerSetup.h"
#include "getservices.h"
#include "httpcli.h"
#include "wispconfig.h"
#include "wisplog.h"

#include <gtest/gtest.h>

namespace {

using testsupport::FakeFailure;

// The member order matters because the tables fill it by position: {true} sets valid alone and
// leaves the rest false, and {true, true, false, false} adds data.
struct Flags {
  bool valid = false, data = false, software = false, fresh = false;
};

TEST(ProcessLoginRS, ReadsVerdictLicenceFlagsAndCustomerNumber) {
  // result is the return value and means that a verdict was found, not that the login is valid:
  // "yes" gives true with valid false. The customer number is passed on even without a verdict, as
  // the C5 row shows. Licence texts are read as numbers, so 2 sets a flag and "on" reads as 0. A
  // click wrap value overrides both licence flags: with software 1, data 0 and click wrap 1, data
  // ends up set and software cleared.
  struct Case {
    const char* name;
    std::string reply;
    bool freshBefore;
    bool result;
    Flags want;
    const char* custnum;
  } cases[] = {
      {"lower case true", verifyXml("<login_valid>true</login_valid>"), false, true, {true}, ""},
      {"mixed case", verifyXml("<login_valid>True</login_valid>"), false, true, {true}, ""},
      {"upper case", verifyXml("<login_valid>TRUE</login_valid>"), false, true, {true}, ""},
      {"yes is not valid", verifyXml("<login_valid>yes</login_valid>"), false, true, {}, ""},
      {"1 is not valid", verifyXml("<login_valid>1</login_valid>"), false, true, {}, ""},
      {"invalid keeps number, ignores flags",
       verifyXml("<login_valid>false</login_valid><customer_number>C77</customer_number>"
                 "<disp_software_lic>1</disp_software_lic><disp_data_lic>1</disp_data_lic>"),
       false,
       true,
       {},
       "C77"},
      {"licence flags",
       verifyXml("<login_valid>TRUE</login_valid><customer_number>C1</customer_number>"
                 "<disp_software_lic>1</disp_software_lic><disp_data_lic>2</disp_data_lic>"
                 "<new_to_client>1</new_to_client>"),
       false,
       true,
       {true, true, true, true},
       "C1"},
      {"click wrap 1 replaces both",
       verifyXml("<login_valid>TRUE</login_valid><disp_software_lic>1</disp_software_lic>"
                 "<disp_data_lic>0</disp_data_lic><disp_click_wrap>1</disp_click_wrap>"),
       false,
       true,
       {true, true, false, false},
       ""},
      {"click wrap 0 clears both",
       verifyXml("<login_valid>TRUE</login_valid><disp_software_lic>1</disp_software_lic>"
                 "<disp_data_lic>1</disp_data_lic><disp_click_wrap>0</disp_click_wrap>"),
       false,
       true,
       {true, false, false, false},
       ""},
      {"missing new_to_client keeps the caller's value",
       verifyXml("<login_valid>TRUE</login_valid>"),
       true,
       true,
       {true, false, false, true},
       ""},
      {"text that is no number reads 0",
       verifyXml("<login_valid>TRUE</login_valid><disp_data_lic>on</disp_data_lic>"
                 "<new_to_client>x</new_to_client>"),
       true,
       true,
       {true, false, false, false},
       ""},
      {"not XML", "<html><body>maintenance", false, false, {}, ""},
      {"empty reply", "", false, false, {}, ""},
      {"other root", "<verify><login_valid>TRUE</login_valid></verify>", false, false, {}, ""},
      {"no login_valid", verifyXml("<customer_number>C5</customer_number>"), false, false, {}, "C5"},
      {"empty login_valid", verifyXml("<login_valid></login_valid>"), false, false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    userlogin ul("pilot");
    // Starting from true shows that the first three flags are actively cleared, even when the
    // reply can't be parsed. Only fresh takes its start value from the case, because a missing
    // new_to_client leaves it alone.
    Flags f{true, true, true, c.freshBefore};
    std::string custnum;
    EXPECT_EQ(c.result, ul.ProcessLoginRS(c.reply.c_str(), f.valid, f.data, f.software, f.fresh, custnum));
    EXPECT_EQ(c.want.valid, f.valid);
    EXPECT_EQ(c.want.data, f.data);
    EXPECT_EQ(c.want.software, f.software);
    EXPECT_EQ(c.want.fresh, f.fresh);
    EXPECT_EQ(c.custnum, custnum);
  }
}

class UserLoginTest : public ::testing::Test {
 protected:
  MakerSetup maker_;
};

// Covers an accepted login, a rejected one, an unreadable reply and an HTTP error. Only the
// accepted login starts a sync.
TEST_F(UserLoginTest, OnlineVerdictsResultsAndSyncs) {
  maker_.verifyReply("good",
                     verifyXml("<login_valid>TRUE</login_valid><customer_number>C100</customer_number>"
                               "<disp_data_lic>1</disp_data_lic>"));
  maker_.verifyReply("bad",
                     verifyXml("<login_valid>FALSE</login_valid><customer_number>C200</customer_number>"));
  maker_.verifyReply("junk", "<html>not a verify document</html>");
  // No route for any other user: the fake answers 404.
  struct Case {
    const char* user;
    bool expectZero;
    int rc;  // checked when not expectZero: -1 or any HTTP client code
    bool valid, data;
    const char* custnum;
    unsigned syncs;
  } cases[] = {
      {"good", true, 0, true, true, "C100", 1},
      {"bad", true, 0, false, false, "C200", 0},
      {"junk", false, -1, false, false, "", 0},
      {"nobody", false, httpcli::RC_FAILED, false, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // The counter runs on across the cases, so each case compares against its own starting value.
    const unsigned before = maker_.syncsSeen();
    userlogin ul(c.user);
    bool valid = true, data = true, software = true, fresh = false;
    std::string custnum;
    const int rc = ul.VerifyLogin("AbC%2B%2F%3D", &valid, &data, &software, &fresh, custnum, "3.14.0.60");
    // 0 stands for a readable verdict, -1 for a reply that arrived but made no sense, and other
    // values come from the HTTP client. For the last kind the table's rc only selects the branch
    // and isn't compared.
    if (c.expectZero) {
      EXPECT_EQ(0, rc);
    } else if (c.rc == -1) {
      EXPECT_EQ(-1, rc);
    } else {
      EXPECT_NE(0, rc);
      EXPECT_NE(-1, rc);
    }
    EXPECT_EQ(c.valid, valid);
    EXPECT_EQ(c.data, data);
    // False in every case, since none of the replies carries disp_software_lic.
    EXPECT_FALSE(software);
    EXPECT_EQ(c.custnum, custnum);
    EXPECT_EQ(c.syncs, maker_.syncsSeen() - before);
  }
}

TEST_F(UserLoginTest, SendsTheQueryKeysInOrderWithTheUserEncoded) {
  maker_.verifyReply("a b&c=d+e", verifyXml("<login_valid>FALSE</login_valid>"));
  userlogin ul("a b&c=d+e");
  bool valid = false, data = false, software = false, fresh = false;
  std::string custnum;
  // The user name is encoded here, with space as %20, '&' as %26, '=' as %3D and '+' as %2B. The
  // hash is already encoded and must go out unchanged, not as %252B.
  EXPECT_EQ(0, ul.VerifyLogin("AbC%2B%2F%3D", &valid, &data, &software, &fresh, custnum, "3.14.0.60"));

  const auto rq = maker_.fake().requests("/verifylogin.php").at(0);
  EXPECT_EQ("GET", rq.method);
  // Finding the text at position 0 makes this a prefix check that fixes the key order. It stops at
  // cov_check, whose value is verified separately by the fake.
  EXPECT_EQ(0u, rq.query.rfind(
                    "username=a%20b%26c%3Dd%2Be&pwhash=AbC%2B%2F%3D&tova_version=3.14.0.60&client_type=" +
                        wispconfig().GetClientType() + "&cov_check=",
                    0))
      << rq.query;
  EXPECT_EQ(5, rq.queryKeyCount);
  EXPECT_EQ("a b&c=d+e", rq.params.at("username"));
  EXPECT_TRUE(rq.covCheckOk);
}

TEST_F(UserLoginTest, EmptyUserNameSendsAnEmptyUsername) {
  maker_.verifyReply("", verifyXml("<login_valid>FALSE</login_valid>"));
  // A null user is treated as an empty one, and the username key is still sent.
  userlogin ul(nullptr);
  bool valid = false, data = false, software = false, fresh = false;
  std::string custnum;
  EXPECT_EQ(0, ul.VerifyLogin("h", &valid, &data, &software, &fresh, custnum, "3.14.0.60"));
  const auto rq = maker_.fake().requests("/verifylogin.php").at(0);
  EXPECT_EQ(0u, rq.query.rfind("username=&pwhash=h&", 0)) << rq.query;
}

// The return code tells whether a login is stored for the user, and match tells whether the hash
// equals it. A wrong, empty or null hash for pilot therefore gives 0 without a match, while an
// unknown user gives -1. Nothing is trimmed or case folded: a trailing space is enough to fail.
TEST_F(UserLoginTest, OfflineComparesWithTheStoredPassHashExactly) {
  MakerSetup::storeLogin("pilot", "Q1%2Bxyz%3D%3D", "C9");
  struct Case {
    const char* user;
    const char* hash;
    int rc;
    bool match;
  } cases[] = {
      {"pilot", "Q1%2Bxyz%3D%3D", 0, true},   {"pilot", "q1%2bxyz%3d%3d", 0, false},
      {"pilot", "Q1%2Bxyz%3D%3D ", 0, false}, {"pilot", "", 0, false},
      {"pilot", nullptr, 0, false},           {"stranger", "Q1%2Bxyz%3D%3D", -1, false},
      {"", "Q1%2Bxyz%3D%3D", -1, false},
  };
  const unsigned before = maker_.syncsSeen();
  for (const Case& c : cases) {
    // The null check is needed because building a std::string from a null pointer is undefined.
    SCOPED_TRACE(std::string(c.user) + " / " + (c.hash != nullptr ? c.hash : "null"));
    // Starts as true so that a call which left it untouched, also on the -1 path, would be
    // noticed.
    bool match = true;
    EXPECT_EQ(c.rc, userlogin(c.user).VerifyLocal(c.hash, &match));
    EXPECT_EQ(c.match, match);
  }
  // The offline route must neither contact the server nor start a sync.
  EXPECT_EQ(before, maker_.syncsSeen());
  EXPECT_TRUE(maker_.fake().requests().empty());
}

TEST_F(UserLoginTest, PassHashNeverReachesTheLog) {
  const std::string logPath = (maker_.tmp() / "log" / "wisp.log").string();
  ASSERT_EQ(0, wisplog::GetInstance()->Init(logPath.c_str(), LL_DBG4, 10 * 1024 * 1024));
  maker_.verifyReply("pilot",
                     verifyXml("<login_valid>TRUE</login_valid><customer_number>C1</customer_number>"));
  FakeFailure fail;
  fail.status = 500;
  bool valid = false, data = false, software = false, fresh = false;
  std::string custnum;
  userlogin ul("pilot");
  EXPECT_EQ(0, ul.VerifyLogin("SeCrEtHaSh%3D", &valid, &data, &software, &fresh, custnum, "3.14.0.60"));
  // Added only after the first login, so that one succeeds and the second takes the error path
  // with the same hash.
  maker_.fake().addFailure("/verifylogin.php", fail);
  EXPECT_NE(0, ul.VerifyLogin("SeCrEtHaSh%3D", &valid, &data, &software, &fresh, custnum, "3.14.0.60"));
  MakerSetup::storeLogin("pilot", "SeCrEtHaSh%3D", "C1");
  EXPECT_EQ(0, ul.VerifyLocal("SeCrEtHaSh%3D", &valid));
  // Only the first call counts: the failed login and the offline check add no sync.
  EXPECT_EQ(1u, maker_.syncsSeen());

  const std::string log = testsupport::readFile(logPath);
  // Shows that request lines did reach the log, without which the next check would pass on an
  // empty file. That check leaves out the %3D ending, so it catches the hash in encoded and
  // decoded form alike.
  EXPECT_NE(std::string::npos, log.find("verifylogin [0] rq ["));
  EXPECT_EQ(std::string::npos, log.find("SeCrEtHaSh"));
}

}  // namespace
