// The customer record over a real store whose customer table allows several rows of one
// number, as a store written by an earlier version may.
#include "getcustdetail.h"
#include "../sync/ConfigDb.h"
#include "FileHelpers.h"
#include "SessionLogin.h"
#include "TempDir.h"
#include "wispdb.h"
#include "wisplog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// timesLogged() looks for this text as an exact substring of the log, so rewording the service's
// message turns the count into 0 and fails the test.
const char* const kMoreThanOne =
    "More than one customer found with same login credentials, deleting oldest entries...";

class CustomerRecord : public ::testing::Test {
 protected:
  // The log goes into the temporary folder, where timesLogged() reads it back. Renaming the real
  // table first frees the name "customer" for the copy, and WHERE 0 selects no rows, so each test
  // starts with an empty table.
  void SetUp() override {
    ASSERT_EQ(0, wisplog::GetInstance()->Init((dir_ / "wisp.log").c_str(), LL_DBG4, 0));
    wispdb db;
    ASSERT_EQ(0, db.execute("ALTER TABLE customer RENAME TO customer_unique"));
    // The copy has the columns without their constraints.
    ASSERT_EQ(0, db.execute("CREATE TABLE customer AS SELECT * FROM customer_unique WHERE 0"));
    ASSERT_EQ(0, db.execute("DROP TABLE customer_unique"));
  }
  // Every row gets the password hash 'h', which the SessionLogin values of the test repeat. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void add(const char* custnum, const char* user, const char* stamp, const char* name) {
    ASSERT_EQ(0, wispdb().execute("INSERT INTO customer (customer_number, username, password_hash, "
                                  "last_updated, customer_name) VALUES (?, ?, 'h', ?, ?)",
                                  custnum, user, stamp, name));
  }
  // Gives "number|name" for each row in rowid order, which here is the order of the add() calls,
  // so the survivors can be compared as one list.
  static std::vector<std::string> rows() {
    std::vector<std::string> out;
    sqlite3pp::query q(wispdb::db_,
                       "SELECT customer_number || '|' || customer_name FROM customer ORDER BY rowid");
    for (const auto& row : q) out.push_back(row.get<std::string>(0));
    return out;
  }
  size_t timesLogged(const std::string& text) {
    const std::string log = testsupport::readFile(dir_ / "wisp.log");
    size_t n = 0;
    // The search resumes one character after each hit, so it ends once the last hit is passed.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // Declared before db_, so the folder exists when the store is opened in it and outlives the
  // store.
  testsupport::TempDir dir_;
  ConfigDb db_{dir_.path()};
};

TEST_F(CustomerRecord, OnlyTheNewestRowsOfTheNumberStay) {
  add("C1", "ann", "2024-01-01 00:00:00", "oldest");
  add("C1", "ann", "2024-03-01 00:00:00", "newest");
  add("C1", "ann", "2024-02-01 00:00:00", "older");
  add("C1", "ann", "2024-03-01 00:00:00", "newest too");
  // The two rows below are older than the newest C1 row of ann but differ in number or login. They
  // show that the deletion is bound to both: of six rows only "oldest" and "older" go, which
  // leaves four.
  add("C0", "ann", "2020-01-01 00:00:00", "another number");
  add("C1", "bob", "2019-01-01 00:00:00", "another login");
  const SessionLogin ann{"ann", "h", "C1"};
  std::string reply;
  ASSERT_EQ(200, getcustdetail().getcustdetailList(ann, reply));
  EXPECT_NE(std::string::npos, reply.find("\"last_updated\":\"2024-03-01 00:00:00\"")) << reply;
  EXPECT_EQ((std::vector<std::string>{"C1|newest", "C1|newest too", "C0|another number", "C1|another login"}),
            rows());
  // Counted before the later calls, so the number covers the first call alone.
  EXPECT_EQ(1u, timesLogged(kMoreThanOne));

  // Rows written in the same second both stay.
  ASSERT_EQ(200, getcustdetail().getcustdetailList(ann, reply));
  EXPECT_EQ(4u, rows().size());
  // The login bob has a single row under C1. Asking for it must not touch the two newer rows that
  // ann has under the same number.
  const SessionLogin bob{"bob", "h", "C1"};
  ASSERT_EQ(200, getcustdetail().getcustdetailList(bob, reply));
  EXPECT_EQ(4u, rows().size());
}

}  // namespace
