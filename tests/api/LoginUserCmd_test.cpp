/*
 * Exercises sign-in, first the password conversion alone and then /authorize through the API
 * server against a fake maker. Online, the pass hash goes to /verifylogin.php and the answer
 * decides between a session, a refusal and a 504 whose cookies allow an offline attempt. Offline,
 * those cookies are compared with the stored login row and the maker is not asked. The tests check
 * cookies, database rows, session state and sync count together, since a sign-in touches all of
 * them.
 */
#include "LoginUserCmd.h"

#include "ApiServer.h"
#include "getservices.h"
#include "wisplog.h"

#include <gtest/gtest.h>

namespace {

using testsupport::FakeFailure;

// What the page sends, and the pass hash the service makes of it.
const char* const kPassword = "00112233445566778899aabbccddeeff";
const char* const kPassHash = "ABEiM0RVZneImaq7zN3u%2Fw%3D%3D";
const char* const kPlain = "Cache: no-cache\r\nContent-Type: text/plain\r\n";

// The 32 digits are read in pairs as 16 bytes, encoded as 24 base64 characters and then
// percent-encoded: bytes 00 11 22 give "ABEi", while '/' becomes %2F and '=' becomes %3D. The case
// of the digits makes no difference, and any length other than 32 gives an empty string.
TEST(LoginUserCmd, ConvertsThe32HexDigitsOfThePage) {
  LoginUserCmd cmd;
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {kPassword, kPassHash},
      {"00112233445566778899AABBCCDDEEFF", kPassHash},
      {"ffffffffffffffffffffffffffffffff",
       "%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F%2Fw%3D%3D"},
      // A character that is no hex digit counts as 0.
      {"0g112233445566778899aabbccddeeff", kPassHash},
      {std::string(31, 'a'), ""},
      {std::string(33, 'a'), ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, cmd.ConvertUserPass(c.in)) << c.in;
  EXPECT_EQ(10, LoginUserCmd::c2b('a'));
  EXPECT_EQ(15, LoginUserCmd::c2b('F'));
  EXPECT_EQ(9, LoginUserCmd::c2b('9'));
  EXPECT_EQ(0, LoginUserCmd::c2b('z'));
  EXPECT_FALSE(cmd.needsAuth);
}

class SignInTest : public ApiServerTest {
 protected:
  static std::string authorize(const std::string& query) { return "/authorize?" + query; }

  // Gives an empty string when the user has no session row, which the failure tests rely on.
  std::string sessionOf(const std::string& user) {
    return wispdb().getValue1<std::string>("select authid from sessions where username = ?", user);
  }
  // Reads the latest verification only, so at least one must have been sent. The fake maker has
  // already decoded the value, hence '/' and '=' here where the stored form has %2F and %3D.
  std::string sentPwhash() { return maker_.fake().requests("/verifylogin.php").back().params.at("pwhash"); }
};

TEST_F(SignInTest, OnlineSuccessSetsTheExactCookiesAndRecordsTheLogin) {
  maker_.verifyReply("pilot",
                     verifyXml("<login_valid>TRUE</login_valid><customer_number>C100</customer_number>"));
  // The counter keeps running, so the tests compare it with a value taken beforehand.
  const unsigned syncs = maker_.syncsSeen();

  const HttpReply r = get(authorize("user=pilot&password=" + std::string(kPassword) + "&checksave=checked"));
  ASSERT_EQ(200, r.status) << r.head;
  const std::string sid = sessionOf("pilot");
  ASSERT_EQ(32u, sid.size());
  EXPECT_EQ("HTTP/1.1 200 OK\r\nCache: no-cache\r\nSet-Cookie: session=" + sid +
                "; max-age=36000; SameSite=Strict\r\nSet-Cookie: kelxuser=pilot; SameSite=Strict\r\n"
                "Content-Type: application/json\r\nContent-Length: 67\r\n",
            r.head);
  EXPECT_EQ("{\"data_license\": \"no\", \"app_license\": \"no\", \"new_to_client\": \"no\" }", r.body);

  // One hash in two forms: the maker receives it decoded, while the login row below keeps it
  // percent-encoded.
  EXPECT_EQ("ABEiM0RVZneImaq7zN3u/w==", sentPwhash());
  EXPECT_TRUE(SessionMgr::GetInstance()->IsValid(sid.c_str(), "pilot"));
  EXPECT_EQ(1, wispdb().getValue1<int>("select count(*) from sessions where username = 'pilot'"));
  EXPECT_EQ(kPassHash,
            wispdb().getValue1<std::string>("select passhash from logins where username = 'pilot'"));
  EXPECT_EQ("C100",
            wispdb().getValue1<std::string>("select customer_number from logins where username = 'pilot'"));
  // checksave=checked in the query is what sets this flag; without it the column is 0, as the next
  // test shows.
  EXPECT_EQ(1, wispdb().getValue1<int>("select save_login from logins where username = 'pilot'"));
  EXPECT_EQ(1u, maker_.syncsSeen() - syncs);
}

// disp_software_lic alone asks for the application licence. With disp_click_wrap beside it, the
// "yes" moves to data_license and app_license stays "no".
TEST_F(SignInTest, ReplyCarriesTheLicenceFlagsOfTheVerification) {
  struct Case {
    const char* user;
    const char* children;
    const char* body;
  } cases[] = {
      {"both",
       "<disp_software_lic>1</disp_software_lic><disp_data_lic>1</disp_data_lic><new_to_client>1</"
       "new_to_client>",
       "{\"data_license\": \"yes\", \"app_license\": \"yes\", \"new_to_client\": \"yes\" }"},
      {"wrap", "<disp_software_lic>1</disp_software_lic><disp_click_wrap>1</disp_click_wrap>",
       "{\"data_license\": \"yes\", \"app_license\": \"no\", \"new_to_client\": \"no\" }"},
      {"soft", "<disp_software_lic>1</disp_software_lic>",
       "{\"data_license\": \"no\", \"app_license\": \"yes\", \"new_to_client\": \"no\" }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    maker_.verifyReply(c.user, verifyXml(std::string("<login_valid>true</login_valid>"
                                                     "<customer_number>C1</customer_number>") +
                                         c.children));
    const HttpReply r = get(authorize(std::string("user=") + c.user + "&password=" + kPassword));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(c.body, r.body);
    // Not remembered: the login row lives while the session does.
    EXPECT_EQ(
        0, wispdb().getValue1<int>("select save_login from logins where username = ?", std::string(c.user)));
  }
}

// A clear refusal by the maker gives 401 and no cookies. When it gives no usable answer, by a 404
// or by text that is not a verification, the reply is 504 and hands out the user name and pass
// hash as cookies, the two values an offline sign-in reads. Neither outcome leaves a session, a
// login row or a sync.
TEST_F(SignInTest, OnlineFailures) {
  maker_.verifyReply("pilot",
                     verifyXml("<login_valid>FALSE</login_valid><customer_number>C1</customer_number>"));
  maker_.verifyReply("junk", "<html>maintenance</html>");
  const unsigned syncs = maker_.syncsSeen();
  struct Case {
    const char* user;
    int status;
    std::string head;
  } cases[] = {
      {"pilot", 401, "HTTP/1.1 401 Unauthorized\r\n" + std::string(kPlain) + "Content-Length: 0\r\n"},
      // No route for this user: the maker answers 404.
      {"nobody", 504,
       "HTTP/1.1 504 Gateway Time-out\r\n" + std::string(kPlain) +
           "Set-Cookie: kelxuser=nobody; SameSite=Strict\r\nSet-Cookie: offlined=" + kPassHash +
           "; SameSite=Strict\r\nContent-Length: 0\r\n"},
      {"junk", 504,
       "HTTP/1.1 504 Gateway Time-out\r\n" + std::string(kPlain) +
           "Set-Cookie: kelxuser=junk; SameSite=Strict\r\nSet-Cookie: offlined=" + kPassHash +
           "; SameSite=Strict\r\nContent-Length: 0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const HttpReply r = get(authorize(std::string("user=") + c.user + "&password=" + kPassword));
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.head, r.head);
    EXPECT_EQ("", r.body);
    EXPECT_EQ("", sessionOf(c.user));
  }
  EXPECT_EQ(0, wispdb().getValue1<int>("select count(*) from logins"));
  EXPECT_EQ(syncs, maker_.syncsSeen());
}

// Both users are refused by the maker, so every case ends in 401 and only the hash sent differs.
// The placeholder stands for the stored hash when checksave is checked. Text between two
// @hash@hash@ markers is taken as a finished hash: Ha%2Bsh arrives as Ha+sh. Nothing between them,
// a lone marker or a password of the wrong length gives an empty hash, which is still sent.
TEST_F(SignInTest, PassHashSelection) {
  maker_.verifyReply("saved", verifyXml("<login_valid>FALSE</login_valid>"));
  maker_.verifyReply("fresh", verifyXml("<login_valid>FALSE</login_valid>"));
  MakerSetup::storeLogin("saved", "StOrEd%3D", "C7");
  const std::string placeholder = "7E0B2F58C3D1E6A09F4B8C2D5E7F1A36";
  struct Case {
    std::string query;
    std::string pwhash;  // as the maker receives it
  } cases[] = {
      {"user=saved&checksave=checked&password=" + placeholder, "StOrEd="},
      // Not remembered: the placeholder is converted like any password.
      {"user=saved&password=" + placeholder, "fgezZKNH3wFdC4kpLq5ySy=="},
      {"user=fresh&password=@hash@hash@Ha%2Bsh@hash@hash@", "Ha+sh"},
      {"user=fresh&password=@hash@hash@@hash@hash@", ""},
      {"user=fresh&password=@hash@hash@", ""},
      {"user=fresh&password=" + std::string(33, 'a'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(401, get(authorize(c.query)).status);
    EXPECT_EQ(c.pwhash, sentPwhash());
  }
  const size_t sent = maker_.fake().requests().size();
  // The placeholder for a remembered user without a stored hash goes nowhere.
  const HttpReply r = get(authorize("user=fresh&checksave=checked&password=" + placeholder));
  EXPECT_EQ(401, r.status);
  EXPECT_EQ("HTTP/1.1 401 Unauthorized\r\n" + std::string(kPlain) + "Content-Length: 0\r\n", r.head);
  // An unchanged request count shows that this 401 was decided locally, unlike those in the loop
  // above.
  EXPECT_EQ(sent, maker_.fake().requests().size());
}

// The offlined cookie is compared with the hash stored for the user in kelxuser. A wrong or
// missing hash for a known user is 401; without a user cookie, or with a user who has no login
// row, it is 503. Each failure expires kelxuser, offline and offlined.
TEST_F(SignInTest, OfflineAgainstTheStoredPassHash) {
  MakerSetup::storeLogin("pilot", kPassHash, "C9");
  const unsigned syncs = maker_.syncsSeen();
  const std::string failHead = std::string(kPlain) +
                               "Set-Cookie: kelxuser=; max-age=0; SameSite=Strict\r\n"
                               "Set-Cookie: offline=; max-age=0; SameSite=Strict\r\n"
                               "Set-Cookie: offlined=; max-age=0; SameSite=Strict\r\nContent-Length: 0\r\n";
  struct Case {
    const char* cookies;
    int status;
    std::string head;
  } cases[] = {
      {"kelxuser=pilot; offlined=WrOnG", 401, "HTTP/1.1 401 Offline login failed\r\n" + failHead},
      {"kelxuser=pilot", 401, "HTTP/1.1 401 Offline login failed\r\n" + failHead},
      {"offlined=ABEiM0RVZneImaq7zN3u%2Fw%3D%3D", 503, "HTTP/1.1 503 Offline login failed\r\n" + failHead},
      {"kelxuser=stranger; offlined=ABEiM0RVZneImaq7zN3u%2Fw%3D%3D", 503,
       "HTTP/1.1 503 Offline login failed\r\n" + failHead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookies);
    // The query's password never counts offline.
    const HttpReply r = get(authorize("offline=1&password=" + std::string(kPassword)), c.cookies);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.head, r.head);
    EXPECT_EQ("", sessionOf("pilot"));
  }

  // Success keeps offline=1 for the browser but expires offlined, so the hash does not stay in a
  // cookie after it has served.
  const HttpReply ok =
      get(authorize("offline=1&user=pilot"), "kelxuser=pilot; offline=1; offlined=" + std::string(kPassHash));
  ASSERT_EQ(200, ok.status) << ok.head;
  const std::string sid = sessionOf("pilot");
  ASSERT_EQ(32u, sid.size());
  EXPECT_EQ("HTTP/1.1 200 OK\r\nCache: no-cache\r\nSet-Cookie: session=" + sid +
                "; max-age=36000; SameSite=Strict\r\nSet-Cookie: kelxuser=pilot; SameSite=Strict\r\n"
                "Content-Type: application/json\r\nSet-Cookie: offline=1; SameSite=Strict\r\n"
                "Set-Cookie: offlined=; max-age=0; SameSite=Strict\r\nContent-Length: 67\r\n",
            ok.head);
  EXPECT_EQ("{\"data_license\": \"no\", \"app_license\": \"no\", \"new_to_client\": \"no\" }", ok.body);
  EXPECT_TRUE(SessionMgr::GetInstance()->IsValid(sid.c_str(), "pilot"));
  // Offline only the session row is written; the login row stays as it was.
  EXPECT_EQ("C9",
            wispdb().getValue1<std::string>("select customer_number from logins where username = 'pilot'"));
  // An offline sign-in starts no sync and sends nothing to the maker.
  EXPECT_EQ(syncs, maker_.syncsSeen());
  EXPECT_TRUE(maker_.fake().requests().empty());
}

TEST_F(SignInTest, LaterSignInReplacesTheEarlierSession) {
  maker_.verifyReply("pilot",
                     verifyXml("<login_valid>TRUE</login_valid><customer_number>C1</customer_number>"));
  ASSERT_EQ(200, get(authorize("user=pilot&password=" + std::string(kPassword))).status);
  const std::string first = sessionOf("pilot");
  // The offline cookie alone does not select the offline path; the query parameter does. With no
  // kelxuser cookie here, that path would have answered 503.
  ASSERT_EQ(200, get(authorize("user=pilot&password=" + std::string(kPassword)), "offline=1").status);
  EXPECT_FALSE(SessionMgr::GetInstance()->IsValid(first.c_str(), "pilot"));
  // The earlier session is no longer valid in SessionMgr, yet its row stays in the table, so
  // validity cannot be judged by counting rows.
  EXPECT_EQ(2, wispdb().getValue1<int>("select count(*) from sessions where username = 'pilot'"));
}

// The names decode to text with a line break, a semicolon or a comma, which would end or split the
// Set-Cookie value. They are refused with 400 before the maker is asked, so no session row and no
// cookie come about.
TEST_F(SignInTest, NamesThatWouldBreakTheCookieAreRefused) {
  for (const char* user : {"a%0D%0ASet-Cookie:%20x=1", "a%3Bpath=/", "a,b", "a%0Ab"}) {
    SCOPED_TRACE(user);
    maker_.verifyReply(user,
                       verifyXml("<login_valid>TRUE</login_valid><customer_number>C1</customer_number>"));
    const HttpReply r = get(authorize(std::string("user=") + user + "&password=" + kPassword));
    EXPECT_EQ(400, r.status);
    EXPECT_TRUE(r.setCookies.empty()) << r.head;
  }
  // A hash that would add a cookie attribute is refused the same way.
  EXPECT_EQ(400, get(authorize("user=pilot&password=@hash@hash@x;Domain=evil@hash@hash@")).status);
  EXPECT_TRUE(maker_.fake().requests().empty());
  EXPECT_EQ(0, wispdb().getValue1<int>("select count(*) from sessions"));
}

// Runs a success and a failure on both the online and the offline path, then searches the log they
// left.
TEST_F(SignInTest, PassHashNeverReachesTheLog) {
  const std::string logPath = (maker_.tmp() / "log" / "wisp.log").string();
  ASSERT_EQ(0, wisplog::GetInstance()->Init(logPath.c_str(), LL_DBG4, 10 * 1024 * 1024));
  maker_.verifyReply("pilot",
                     verifyXml("<login_valid>TRUE</login_valid><customer_number>C1</customer_number>"));
  // This sign-in comes first because it stores the hash that the two offline requests below are
  // compared with.
  EXPECT_EQ(200, get(authorize("user=pilot&checksave=checked&password=" + std::string(kPassword))).status);
  const std::string sid = sessionOf("pilot");
  EXPECT_EQ(504, get(authorize("user=other&password=" + std::string(kPassword))).status);
  EXPECT_EQ(200, get(authorize("offline=1"), "kelxuser=pilot; offlined=" + std::string(kPassHash)).status);
  EXPECT_EQ(401, get(authorize("offline=1"), "kelxuser=pilot; offlined=ABEiM0RVZneImaq7zN3u").status);
  EXPECT_EQ(1u, maker_.syncsSeen());

  const std::string log = testsupport::readFile(logPath);
  // These two entries show that the log was really written; without them the searches below would
  // also pass on an empty file.
  EXPECT_NE(std::string::npos, log.find("verifylogin [0] rq [")) << log;
  EXPECT_NE(std::string::npos, log.find("Authentication with cache: [OK][0]")) << log;
  // Neither the pass hash in any of its forms, nor the password, nor a session id.
  EXPECT_EQ(std::string::npos, log.find("ABEiM0RVZneImaq7zN3u")) << log;
  EXPECT_EQ(std::string::npos, log.find(kPassword)) << log;
  EXPECT_EQ(std::string::npos, log.find(sid)) << log;
}

}  // namespace
