// /getAppUpdate over the store's rows of two signed-in customers.
#include "AppUpdateCmd.h"

#include "LineupDb.h"

#include <json/json.h>

#include <sstream>

namespace {

// Compared whole in query(), so a changed order, spacing or line ending in the command's header
// fails both tests. The block stops after the last header's line end, without the blank line that
// closes an HTTP header.
const char* const kJsonHeader =
    "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: inline\r\n";

class AppUpdateQuery : public LineupDb {
 protected:
  void SetUp() override {
    LineupDb::SetUp();
    wispdb db;
    ASSERT_TRUE(db.AddLogin("ann", "h1", "sid-ann", "C1", false));
    ASSERT_TRUE(db.AddLogin("bob", "h2", "sid-bob", "C2", false));
  }
  // An empty whyDisabled leaves the service enabled, which the mandatory flag depends on.
  static void add(const std::string& cust, const std::string& uid, const std::string& version,
                  const std::string& whyDisabled = "", const std::string& notes = "") {
    addService(uid, version,
               {{"customer_number", cust}, {"why_disabled", whyDisabled}, {"build_notes", notes}});
  }
  // Return code and header are checked on every call, leaving the tests to compare the body. The
  // request parameters stay empty, so the session alone picks the customer.
  std::string query(const char* session) {
    QueryParams params;
    std::vector<HttpHdr> headers;
    std::string header, body;
    EXPECT_EQ(0, cmd_.HandleRequest(session, "", params, headers, header, body));
    EXPECT_EQ(kJsonHeader, header);
    return body;
  }
  AppUpdateCmd cmd_;
};

}  // namespace

TEST_F(AppUpdateQuery, AnswersForTheSignedInCustomerOnly) {
  EXPECT_TRUE(cmd_.needsAuth);
  add("C1", "N1", "2011");
  // Only a row with uid 1234 counts as an update. Without one, mandatory_update is left out as
  // well.
  EXPECT_EQ("{\"app_update\":\"0\"}", query("sid-ann"));
  EXPECT_EQ("{\"app_update\":\"0\"}", query("no-such-session"));

  add("C2", "1234", "3.15.0.1", "", "bob's notes");
  EXPECT_EQ("{\"app_update\":\"0\"}", query("sid-ann")) << "another customer's update";
  // The stored notes hold a backslash followed by n, not a line break. The answer passes \n and \r
  // on as JSON escapes, so a reader gets real line breaks, while the backslash in C:\temp is
  // doubled and stays a backslash.
  add("C1", "1234", "3.15.0.2", "", "Fixes:\\nOne \"big\" one\\r\\nand C:\\temp");
  EXPECT_EQ(
      "{\"app_unique_service_id\":\"1234\",\"app_update\":\"1\",\"app_version\":\"3.15.0.2\","
      "\"build_notes\":\"Fixes:\\nOne \\\"big\\\" one\\r\\nand C:\\\\temp\",\"mandatory_update\":\"0\"}",
      query("sid-ann"));
  Json::Value v;
  std::istringstream in(query("sid-bob"));
  in >> v;
  EXPECT_EQ("bob''s notes", v["build_notes"].asString()) << "quotes doubled as the store does";
  EXPECT_EQ("3.15.0.1", v["app_version"].asString());
}

TEST_F(AppUpdateQuery, MandatoryWhenTheUpdateIsTheOnlyServiceLeftEnabled) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> others;  // uid, why_disabled
    const char* mandatory;
  } cases[] = {{"update alone", {}, "1"},
               {"all others disabled", {{"N1", "expired"}, {"N2", "no licence"}}, "1"},
               {"one other enabled", {{"N1", "expired"}, {"N2", ""}}, "0"}};
  int n = 0;
  for (const auto& c : cases) {
    // A customer of its own for each case, M1 to M3, keeps the services of earlier cases out of
    // the count.
    const std::string cust = "M" + std::to_string(++n);
    {
      wispdb db;
      ASSERT_TRUE(db.AddLogin("u" + cust, "h", "sid-" + cust, cust, false));
    }
    add(cust, "1234", "3.15.0.1");
    for (const auto& o : c.others) add(cust, o.first, "2011", o.second);
    Json::Value v;
    std::istringstream in(query(("sid-" + cust).c_str()));
    in >> v;
    EXPECT_EQ(c.mandatory, v["mandatory_update"].asString()) << c.name;
    EXPECT_EQ("1", v["app_update"].asString()) << c.name;
  }
  // The running version: no update, but the flag all the same.
  {
    wispdb db;
    ASSERT_TRUE(db.AddLogin("cur", "h", "sid-cur", "CUR", false));
  }
  add("CUR", "1234", "3.14.0.60");
  // Compared as whole text: the 1234 row brings the flag, but no version, notes or service id.
  EXPECT_EQ("{\"app_update\":\"0\",\"mandatory_update\":\"1\"}", query("sid-cur"));
}
