/*
 * Pins down how wispdb behaves on its one shared connection: what statements and readers return,
 * what reaches the log, and how threads and transactions take turns. The wispdb objects are light
 * handles; the connection is static, so a table made through one handle is there for the next, and
 * a test that needs a fresh open must call close_wispdb first. Failures come back as SQLite result
 * codes or empty values, while preparing a sqlite3pp query directly throws. The concurrency tests
 * count faults in threads and judge them after joining.
 */
#include "DbFixture.h"
#include "SqlNameToIndex.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class DbAccess : public DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    // This handle ends with SetUp, but the table stays reachable because the connection outlives
    // it.
    wispdb db;
    ASSERT_EQ(0, db.execute(
                     "create table t (id integer primary key, name varchar unique, n integer, big integer)"));
  }
};

// A second connection of the test itself, the way another process would hold the file.
class OtherConnection {
 public:
  explicit OtherConnection(const std::string& path) {
    // Opened without the create flag, so a wrong path fails instead of quietly making a new empty
    // file. EXPECT is used because a constructor cannot return early the way ASSERT demands.
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr));
  }
  ~OtherConnection() { sqlite3_close(db_); }
  int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
};

// Waits until `done` is set or the time is up; the time only bounds how long a
// correct implementation is given to show a fault, it decides no result.
bool awaitFlag(std::mutex& m, std::condition_variable& cv, bool& done, int ms) {
  std::unique_lock<std::mutex> lk(m);
  // The predicate covers a notification sent before the wait began as well as spurious wake-ups.
  // On a timeout the result is the flag's current state.
  return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return done; });
}

}  // namespace

TEST_F(DbAccess, QueryReadsTextNumbersAndNullsByColumnName) {
  wispdb db;
  // 5000000000 is beyond 32 bits, so it would come back changed if any step went through an int.
  ASSERT_EQ(0, db.execute("insert into t (name, n, big) values (?, ?, ?)", "alpha", 7, 5000000000LL));
  // Bound null pointers become SQL NULL, which the readers below turn into an empty string and
  // zeros.
  ASSERT_EQ(0, db.execute("insert into t (name, n, big) values (?, ?, ?)", nullptr, nullptr, nullptr));

  sqlite3pp::query q(wispdb::db_, "select name, n, big from t order by id");
  sql::SqlNameToIndex col(q);
  std::vector<std::string> names;
  std::vector<int> ns;
  std::vector<long long> bigs;
  for (auto it = q.begin(); it != q.end(); ++it) {
    names.push_back((*it).get<std::string>(col("name")));
    ns.push_back((*it).get<int>(col("n")));
    bigs.push_back((*it).get<long long>(col("big")));
  }
  EXPECT_EQ((std::vector<std::string>{"alpha", ""}), names);
  EXPECT_EQ((std::vector<int>{7, 0}), ns);
  EXPECT_EQ((std::vector<long long>{5000000000LL, 0}), bigs);

  // An unknown column gives index 0 and a log line rather than an exception.
  EXPECT_EQ(0, col("nosuchcolumn"));
  EXPECT_TRUE(logHas("Trying to access database column 'nosuchcolumn' that does not exist."));
}

TEST_F(DbAccess, PreparingBadSqlThrowsWithTheConnectionsMessage) {
  try {
    // The statement is prepared in the constructor, so the exception comes before any row is asked
    // for.
    sqlite3pp::query q(wispdb::db_, "select x from nowhere");
    FAIL() << "no exception";
  } catch (const sqlite3pp::database_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("no such table"));
    EXPECT_EQ(SQLITE_ERROR, e.code());
  }
}

TEST_F(DbAccess, ExecuteReturnsCodesAndLogsOnlyRealFailures) {
  wispdb db;
  const std::string secret = "s3cr3t-bound-value";
  EXPECT_EQ(0, db.execute("insert into t (name) values (?)", secret));
  // The same name a second time breaks the unique rule. That is reported through the code and
  // logged, but without the word ERROR, which is kept for failures such as the missing table
  // below.
  EXPECT_EQ(SQLITE_CONSTRAINT, db.execute("insert into t (name) values (?)", secret));
  std::string log = logText();
  EXPECT_THAT(log, HasSubstr("UNIQUE constraint failed"));
  EXPECT_THAT(log, Not(HasSubstr("ERROR")));

  EXPECT_EQ(SQLITE_ERROR, db.execute("insert into nosuchtable values (?)", secret));
  log = logText();
  EXPECT_THAT(log, HasSubstr("ERROR"));
  EXPECT_THAT(
      log, HasSubstr("db execute failed [no such table: nosuchtable]:[insert into nosuchtable values (?)]"));
  EXPECT_THAT(log, HasSubstr("returning [1]:[insert into nosuchtable values (?)]"));
  // The statement is logged with its placeholder, so bound values stay out of the log even when it
  // fails.
  EXPECT_THAT(log, Not(HasSubstr(secret)));

  // More values than placeholders is a failure, not a silent partial bind.
  EXPECT_EQ(SQLITE_RANGE, db.execute("insert into t (name) values (?)", "a", "b"));
}

TEST_F(DbAccess, GetValue1GivesFirstColumnOrEmpty) {
  wispdb db;
  ASSERT_EQ(0, db.execute("insert into t (name, n, big) values ('x', 3, 9000000000)"));
  ASSERT_EQ(0, db.execute("insert into t (name, n) values ('y', NULL)"));
  EXPECT_EQ(3, db.getValue1<int>("select n from t where name = ?", "x"));
  EXPECT_EQ(9000000000LL, db.getValue1<long long>("select big from t where name = ?", "x"));
  EXPECT_EQ(0, db.getValue1<int>("select n from t where name = ?", "none"));
  // A row holding NULL and no row at all look the same to the caller: an empty string, or 0 for
  // numbers.
  EXPECT_EQ("", db.getValue1<std::string>("select n from t where name = ?", "y"));
  EXPECT_EQ("", db.getValue1<std::string>("select name from t where name = ?", "none"));
  // A failing statement gives 0 as well, and only the log tells it from a real zero.
  EXPECT_EQ(0, db.getValue1<int>("select n from nosuchtable"));
  EXPECT_TRUE(logHas("Exception:'no such table: nosuchtable'"));
}

TEST_F(DbAccess, BusyDatabaseIsRetriedOnceThenReported) {
  wispdb db;
  EXPECT_EQ(3000, db.getValue1<int>("PRAGMA busy_timeout"));
  // The default wait would only make the test slow; the retry logic is the same.
  wispdb::db_.set_busy_timeout(10);

  OtherConnection other(dbPath());
  // Holds the write lock from a separate connection, so each attempt below runs into its busy
  // timeout.
  ASSERT_EQ(SQLITE_OK, other.exec("BEGIN EXCLUSIVE"));
  EXPECT_EQ(SQLITE_BUSY, db.execute("insert into t (name) values (?)", "late"));
  const std::string log = logText();
  EXPECT_THAT(log, HasSubstr("warning - locked database on wispdb::execute (retry 2 additional times)"));
  EXPECT_THAT(log, HasSubstr("warning - locked database on wispdb::execute (retry 1 additional times)"));
  EXPECT_THAT(log, HasSubstr("db execute failed [database is locked]"));

  ASSERT_EQ(SQLITE_OK, other.exec("COMMIT"));
  // Success here also proves that the failed attempts stored nothing, since name is unique and a
  // leftover "late" would be refused.
  EXPECT_EQ(0, db.execute("insert into t (name) values (?)", "late"));
}

TEST_F(DbAccess, ManyThreadsOpenOneConnection) {
  // The connection must be closed first, so that the 16 threads really compete to open it. A set
  // with a single handle afterwards means that one open served them all.
  ASSERT_TRUE(wispdb::close_wispdb());
  std::vector<std::thread> threads;
  std::mutex m;
  std::set<sqlite3*> handles;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      wispdb db(dbPath());
      std::lock_guard<std::mutex> lk(m);
      handles.insert(wispdb::db_.handle());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(1u, handles.size());
  EXPECT_NE(nullptr, *handles.begin());
  EXPECT_EQ(dbPath(), wispdb::getDbPath());
}

TEST_F(DbAccess, DatabaseFilesAreOwnerOnly) {
  wispdb db;
  ASSERT_TRUE(db.InitTables());
  // A write makes sure the side files exist. They carry database content too, so they need the
  // same mode, and they are checked while the connection is still open.
  ASSERT_EQ(0, db.execute("insert into t (name) values ('x')"));
  EXPECT_EQ(0600u, mode(dbPath()));
  EXPECT_EQ(0600u, mode(dbPath() + "-wal"));
  EXPECT_EQ(0600u, mode(dbPath() + "-shm"));
}

TEST_F(DbAccess, ExistingLooseFileIsTightenedWhenOpened) {
  ASSERT_TRUE(wispdb::close_wispdb());
  const std::string other = (dir_ / "old.dat").string();
  // SQLite takes an empty file for a new database, so this one can be opened although it already
  // exists with mode 0644.
  testsupport::writeFile(other, "");
  ASSERT_EQ(0, ::chmod(other.c_str(), 0644));
  wispdb db(other);
  EXPECT_EQ(0600u, mode(other));
}

TEST_F(DbAccess, FailedOpenIsRetriedOnTheSamePath) {
  ASSERT_TRUE(wispdb::close_wispdb());
  // The folder does not exist yet, and SQLite creates files but not folders, so the first open
  // must fail.
  const std::string path = (dir_ / "later" / "wisp.dat").string();
  { wispdb db(path); }
  EXPECT_FALSE(wispdb::isOpen());
  EXPECT_TRUE(logHas("db connect failed(" + path + ")"));
  wispdb db;
  // Without an open connection a statement is answered with SQLITE_MISUSE.
  EXPECT_EQ(SQLITE_MISUSE, db.execute("select 1"));

  boost::filesystem::create_directories(dir_ / "later");
  // A later handle without a path must not fall back to the home folder's file.
  wispdb again;
  EXPECT_TRUE(wispdb::isOpen());
  EXPECT_EQ(path, wispdb::getDbPath());
}

// The text is changed in place and only its quotes are doubled; no surrounding quotes are added.
// The three quotes in 'a'b' become six.
TEST(DbText, EscapeTextDoublesQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"plain", "plain"}, {"o'neil", "o''neil"}, {"''", "''''"}, {"'a'b'", "''a''b''"}};
  for (const auto& c : cases) {
    std::string s = c.first;
    wispdb::EscapeText(s);
    EXPECT_EQ(c.second, s) << c.first;
  }
}

TEST(DbText, RgxfindGivesFirstWholeMatch) {
  // The lookbehind and lookahead test the surroundings without joining the match. \w+ first takes
  // "alerts_files_1" whole, then gives back "_1" to satisfy the lookahead, leaving "alerts_files".
  // A pattern that does not compile, like "(", gives an empty result.
  const std::string autoindex = "(?<=missing from index sqlite_autoindex_)\\w+(?=_\\d)";
  const struct {
    std::string expr, text, want;
  } cases[] = {
      {autoindex, "row 1 missing from index sqlite_autoindex_alerts_files_1", "alerts_files"},
      {autoindex, "row 12 missing from index sqlite_autoindex_coverage_1", "coverage"},
      {autoindex, "wrong # of entries in index sqlite_autoindex_alerts_files_1", ""},
      {autoindex, "ok", ""},
      {"[0-9]+", "ab 12 34", "12"},
      {"(", "unbalanced", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, wispdb::rgxfind(c.expr, c.text)) << c.text;
}

TEST_F(DbAccess, OtherThreadsNeverSeeOrJoinAnOpenTransaction) {
  wispdb db;
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  bool done = false;
  int seen = -1;
  int insertRc = -1;

  // Declared outside the block because it may only be joined after the transaction has ended: the
  // other thread waits for that end, so joining inside would never return.
  std::thread other;
  {
    wispdb::transaction tx(db);
    ASSERT_TRUE(tx.active());
    ASSERT_EQ(0, db.execute("insert into t (name) values ('inside-1')"));
    other = std::thread([&] {
      {
        std::lock_guard<std::mutex> lk(m);
        started = true;
      }
      cv.notify_all();
      wispdb mine;
      seen = mine.getValue1<int>("select count(*) from t");
      insertRc = mine.execute("insert into t (name) values ('outside')");
      {
        std::lock_guard<std::mutex> lk(m);
        done = true;
      }
      cv.notify_all();
    });
    awaitFlag(m, cv, started, 5000);
    // Without the lock the other thread would read one row and write into this
    // transaction now; with it, it waits until the rollback.
    EXPECT_FALSE(awaitFlag(m, cv, done, 200));
    // The owning thread can go on writing while the other one is held back.
    ASSERT_EQ(0, db.execute("insert into t (name) values ('inside-2')"));
    EXPECT_EQ(0, tx.rollback());
  }
  other.join();
  // Zero means the count ran after the rollback; 1 or 2 would be uncommitted rows showing through.
  // Reading seen and insertRc without the mutex is fine once the thread is joined.
  EXPECT_EQ(0, seen);
  EXPECT_EQ(0, insertRc);
  EXPECT_EQ(1, db.getValue1<int>("select count(*) from t"));
  EXPECT_EQ(1, db.getValue1<int>("select count(*) from t where name = 'outside'"));
}

TEST_F(DbAccess, TransactionCommitsOrRollsBackWhenLeftOpen) {
  wispdb db;
  {
    wispdb::transaction tx(db);
    db.execute("insert into t (name) values ('kept')");
    {
      // Nested on the same thread: joins the outer transaction, ends nothing.
      wispdb::transaction inner(db);
      EXPECT_FALSE(inner.active());
      db.execute("insert into t (name) values ('kept-inner')");
      // Reports success without committing; the outer transaction is still active afterwards and
      // decides for both rows.
      EXPECT_EQ(0, inner.commit());
    }
    EXPECT_TRUE(tx.active());
    EXPECT_EQ(0, tx.commit());
  }
  try {
    wispdb::transaction tx(db);
    db.execute("insert into t (name) values ('dropped')");
    // Unwinding destroys tx without a commit, which must roll the insert back.
    throw std::runtime_error("interrupted");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(2, db.getValue1<int>("select count(*) from t"));
  EXPECT_EQ(0, db.getValue1<int>("select count(*) from t where name = 'dropped'"));
  // A non-zero answer means that no transaction is left open on the shared connection.
  EXPECT_EQ(1, sqlite3_get_autocommit(wispdb::db_.handle()));
}

TEST_F(DbAccess, ManyThreadsWriteAndReadTogether) {
  const int kThreads = 8;
  const int kRows = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRows; ++i) {
        wispdb db;
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        // Every tenth row goes through an explicit transaction, six per thread, so both ways of
        // writing are mixed across threads.
        if (i % 10 == 0) {
          wispdb::transaction tx(db);
          if (db.execute("insert into t (name, n) values (?, ?)", name, t) != 0) ++failures;
          if (tx.commit() != 0) ++failures;
        } else if (db.execute("insert into t (name, n) values (?, ?)", name, t) != 0) {
          ++failures;
        }
        if (db.getValue1<int>("select n from t where name = ?", name) != t) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  wispdb db;
  EXPECT_EQ(0, failures.load());
  // 8 threads with 60 rows each must leave 480. Names such as "3-17" are unique, so no insert can
  // fail over a duplicate.
  EXPECT_EQ(kThreads * kRows, db.getValue1<int>("select count(*) from t"));
}
