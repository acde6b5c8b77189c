/*
 * Covers the stored sign-ins: AddLogin records a login and its session, and the getters find their
 * way back from a session id, a user name or simply the newest row. Where the public calls cannot
 * produce a state, such as a fixed timestamp or a login without a session, rows are inserted by
 * SQL. Return values and output strings are checked together, because a failed lookup may still
 * change its outputs.
 */
#include "DbFixture.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class DbLogin : public DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    ASSERT_TRUE(db_.InitTables());
  }
  // The table name is pasted into the statement because SQL placeholders stand for values only.
  int count(const std::string& table) { return db_.getValue1<int>("select count(*) from " + table); }

  wispdb db_;
};

}  // namespace

TEST_F(DbLogin, AddLoginRefusesMissingUserOrHash) {
  // A refused call must leave both tables empty, not just the one that lacks its value.
  EXPECT_FALSE(db_.AddLogin("", "hash", "sid", "42", true));
  EXPECT_FALSE(db_.AddLogin("ann", "", "sid", "42", true));
  EXPECT_TRUE(logHas("AddLogin called with invalid argument."));
  EXPECT_EQ(0, count("logins"));
  EXPECT_EQ(0, count("sessions"));
}

TEST_F(DbLogin, SessionResolvesToItsLogin) {
  ASSERT_TRUE(db_.AddLogin("ann", "HASH-ann", "sid-1", "C100", true));
  std::string user, hash, cust = "untouched";
  ASSERT_TRUE(db_.getLogin("sid-1", user, hash, cust));
  EXPECT_EQ("ann", user);
  EXPECT_EQ("HASH-ann", hash);
  EXPECT_EQ("C100", cust);

  EXPECT_FALSE(db_.getLogin("", user, hash, cust));
  EXPECT_FALSE(db_.getLogin("sid-unknown", user, hash, cust));
  // The pass hash is a secret: it never reaches the log.
  EXPECT_THAT(logText(), Not(HasSubstr("HASH-ann")));
}

TEST_F(DbLogin, EmptyCustomerNumberWritesOnlyTheSession) {
  // Still a success: without a customer number the session row is written and the login row left
  // out.
  EXPECT_TRUE(db_.AddLogin("bob", "HASH-bob", "sid-b", "", false));
  EXPECT_EQ(0, count("logins"));
  EXPECT_EQ(1, count("sessions"));
}

TEST_F(DbLogin, StoredSessionIdIsRefused) {
  ASSERT_TRUE(db_.AddLogin("ann", "h", "sid-dup", "C1", true));
  // A session id belongs to one sign-in, so a different user cannot take it over.
  EXPECT_FALSE(db_.AddLogin("bob", "h", "sid-dup", "C2", true));
}

TEST_F(DbLogin, AnotherSignInKeepsSignedInUsersButDropsUnsavedOnes) {
  ASSERT_TRUE(db_.AddLogin("ann", "h-ann", "sid-ann", "C1", false));
  // This login is neither to be remembered nor tied to a session, so bob's sign-in removes it.
  // Ann's is not to be remembered either, but her session keeps it.
  ASSERT_EQ(0, db_.execute("insert into logins (username, passhash, save_login) values ('gone', 'h', 0)"));
  ASSERT_TRUE(db_.AddLogin("bob", "h-bob", "sid-bob", "C2", false));

  std::string user, hash, cust;
  EXPECT_TRUE(db_.getLogin("sid-ann", user, hash, cust));
  EXPECT_EQ("ann", user);
  EXPECT_EQ(0, db_.getValue1<int>("select count(*) from logins where username = 'gone'"));

  // A new start has nobody signed in: every login not to be remembered goes.
  ASSERT_TRUE(db_.InitTables());
  EXPECT_EQ(0, count("logins"));
}

TEST_F(DbLogin, LastLoginIsTheNewestRow) {
  ASSERT_EQ(0, db_.execute("insert into logins (username, passhash, customer_number, save_login, updated) "
                           "values ('old', 'h-old', 'C1', 1, '2020-01-01 00:00:00')"));
  ASSERT_EQ(0, db_.execute("insert into logins (username, passhash, customer_number, save_login, updated) "
                           "values ('new', 'h-new', 'C2', 1, '2021-01-01 00:00:00')"));
  std::string user, hash, cust;
  EXPECT_TRUE(db_.getLastLogin(user, hash, cust));
  EXPECT_EQ("new", user);
  EXPECT_EQ("h-new", hash);
  EXPECT_EQ("C2", cust);

  // The twin shares the newest time, so the last login is ambiguous: the call returns false and
  // logs it, yet still fills in a user. With no rows at all the user is emptied instead.
  ASSERT_EQ(0, db_.execute("insert into logins (username, passhash, customer_number, save_login, updated) "
                           "values ('twin', 'h-twin', 'C3', 1, '2021-01-01 00:00:00')"));
  EXPECT_FALSE(db_.getLastLogin(user, hash, cust));
  EXPECT_FALSE(user.empty());
  EXPECT_TRUE(logHas("Multiple login entries - getLastLogin"));

  ASSERT_EQ(0, db_.execute("delete from logins"));
  EXPECT_FALSE(db_.getLastLogin(user, hash, cust));
  EXPECT_EQ("", user);
}

TEST_F(DbLogin, CustomerNumberComesFromCustomerThenLogins) {
  std::string cust;
  EXPECT_FALSE(db_.getCustnum("", "h", cust));
  EXPECT_TRUE(logHas("username or passhash value was empty on getCustnum call..."));

  // With no customer row yet, the number has to come from logins. Once customer rows exist they
  // win, and the latest last_updated among them decides.
  ASSERT_EQ(0, db_.execute("insert into logins (username, passhash, customer_number, save_login) "
                           "values ('ann', 'h', 'FROM-LOGINS', 1)"));
  EXPECT_TRUE(db_.getCustnum("ann", "h", cust));
  EXPECT_EQ("FROM-LOGINS", cust);

  ASSERT_EQ(0, db_.execute("insert into customer (customer_number, username, password_hash, last_updated) "
                           "values ('OLDER', 'ann', 'h', '2020-01-01 00:00:00')"));
  ASSERT_EQ(0, db_.execute("insert into customer (customer_number, username, password_hash, last_updated) "
                           "values ('NEWER', 'ann', 'h', '2022-01-01 00:00:00')"));
  EXPECT_TRUE(db_.getCustnum("ann", "h", cust));
  EXPECT_EQ("NEWER", cust);

  // The hash must match as well as the name; a miss clears the number left by the previous call.
  EXPECT_FALSE(db_.getCustnum("ann", "wrong", cust));
  EXPECT_EQ("", cust);
}

TEST_F(DbLogin, StoredPassIsFoundByUserName) {
  // Starts with a leftover value to show that a failed lookup empties the output.
  std::string hash = "stale";
  EXPECT_FALSE(db_.getUserPass("ann", hash));
  EXPECT_EQ("", hash);
  EXPECT_TRUE(logHas("stored pass not found for user"));
  ASSERT_TRUE(db_.AddLogin("ann", "h-ann", "", "C1", true));
  EXPECT_TRUE(db_.getUserPass("ann", hash));
  EXPECT_EQ("h-ann", hash);
  EXPECT_FALSE(db_.getUserPass("", hash));
}

TEST_F(DbLogin, SessionsLiveSevenToEightDays) {
  // The middle row lies one second after midnight seven days ago and must survive at whatever time
  // of day the test runs. If now is the 10th at 15:00, it is dated the 3rd at 00:00:01 and stays,
  // while the last row, the 2nd at 14:59:59, goes.
  ASSERT_EQ(0, db_.execute("insert into sessions (username, authid, updated) values "
                           "('a', 'six', datetime('now', '-6 days')), "
                           "('a', 'seven', datetime(date('now', '-7 days'), '+1 second')), "
                           "('a', 'eight', datetime('now', '-8 days', '-1 second'))"));
  EXPECT_TRUE(db_.cleanSessions());
  EXPECT_EQ(2, count("sessions"));
  EXPECT_EQ(0, db_.getValue1<int>("select count(*) from sessions where authid = 'eight'"));
}
