/*
 * Runs the alert list, read-flag and count commands and compares their status codes and bodies.
 * Rows go straight into the database through addAlert, and alerts::numUnread reads the result
 * back, so a command's effect is checked apart from its reply. SetUp makes ann of customer C1 an
 * active user; bob is not added, and C2 has a row but no user.
 */
#include "AlertCmds.h"

#include "ActiveUserList.h"
#include "RunCmd.h"
#include "SupportFixture.h"
#include "alerts.h"
#include "wispdb.h"

#include <gtest/gtest.h>

namespace {

void addAlert(const std::string& custnum, const std::string& id, int read) {
  wispdb db;
  // The values follow the column order, id before customer number, not the parameter order. A
  // failed assertion leaves only this function; the calling test goes on.
  ASSERT_EQ(0, db.execute("INSERT INTO alerts (id, customer_number, label, type, description, read) "
                          "VALUES (?, ?, 'L', 'alert', 'D', ?)",
                          id, custnum, read));
}

class AlertCmdsTest : public SupportFixture {
 protected:
  void SetUp() override {
    SupportFixture::SetUp();
    ActiveUserList::instance()->addUser("C1", "ann", "h");
  }
  GetAlertList list_;
  SetAlertViewed viewed_;
  GetAlertCount count_;
};

}  // namespace

TEST_F(AlertCmdsTest, EveryCommandNeedsASessionAndAUserName) {
  for (HttpCmd* cmd : std::vector<HttpCmd*>{&list_, &viewed_, &count_}) {
    EXPECT_TRUE(cmd->needsAuth);
    const Reply r = run(*cmd, "");
    EXPECT_EQ(400, r.code);
    EXPECT_EQ("", r.body);
    EXPECT_EQ(400, run(*cmd, nullptr).code);
  }
}

TEST_F(AlertCmdsTest, AUserMissingFromTheActiveUsersGetsTheEmptyAnswers) {
  addAlert("C1", "A", 0);
  const Reply list = run(list_, "bob");
  EXPECT_EQ(200, list.code);
  EXPECT_EQ("{\"Alerts\":[]}", list.body);
  EXPECT_EQ("{\"count\":0}", run(count_, "bob").body);
  // Unlike the list and the count, setting the flag fails for an unknown user, and the row must
  // stay unread.
  EXPECT_EQ(400, run(viewed_, "bob", {{"id", "A"}, {"viewed", "yes"}}).code);
  EXPECT_EQ(1, alerts::numUnread("C1"));
}

TEST_F(AlertCmdsTest, ListCountAndReadFlagsOfTheSignedInCustomer) {
  // A known user without alerts gets null and a line end, not the empty array of an unknown user.
  EXPECT_EQ("{\"Alerts\":null}\n", run(list_, "ann").body);
  addAlert("C1", "A", 0);
  addAlert("C1", "B", 0);
  // The same id under another customer: an update by id alone would change this row too, and the
  // check of C2 below would fail.
  addAlert("C2", "A", 0);

  const Reply count = run(count_, "ann");
  EXPECT_EQ(200, count.code);
  EXPECT_EQ("", count.header);
  EXPECT_EQ("{\"count\":2}", count.body);

  // The cases build on each other: from 2 unread, "yes" on A gives 1, "no" gives 2 and "yes" gives
  // 1 again. Other spellings, an unknown id and an empty id must be refused and change nothing.
  struct Case {
    const char* viewed;
    int unread;  // of C1 afterwards
    int code;    // 400 when nothing was stored
    const char* id = "A";
  } cases[] = {{"yes", 1, 200}, {"Yes", 1, 400}, {"no", 2, 200},      {"yes", 1, 200},
               {"", 1, 400},    {"NO", 1, 400},  {"no", 1, 400, "Z"}, {"no", 1, 400, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.viewed) + " " + c.id);
    const Reply r = run(viewed_, "ann", {{"id", c.id}, {"viewed", c.viewed}});
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ("", r.body);
    EXPECT_EQ(c.unread, alerts::numUnread("C1"));
  }
  EXPECT_EQ(1, alerts::numUnread("C2"));
  // The user is found by customer number as well as by name.
  EXPECT_EQ("{\"count\":1}", run(count_, "C1").body);
  const std::string body = run(list_, "ann").body;
  EXPECT_NE(std::string::npos, body.find("\"id\":\"A\",\"label\":\"L\",\"read\":\"yes\"")) << body;
  EXPECT_EQ('\n', body.back());
}
