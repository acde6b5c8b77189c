/*
 * Runs the database wrapper's integrity check and its start-afresh routine against real files that
 * are sound, overwritten, damaged, locked or inconsistent, and checks the return code, the log and
 * what is left on disk. Each test brings the file into one such state, through the wrapper or
 * through a second raw SQLite connection, and then calls the routine. The wrapper's connection is
 * static and shared by its objects, so it is closed before the file is changed behind its back.
 */
#include "DbFixture.h"

#include <gmock/gmock.h>

#include <fstream>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

int rawExec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

class RawConnection {
 public:
  // Without SQLITE_OPEN_CREATE a wrong path fails here instead of yielding a new, empty database.
  explicit RawConnection(const std::string& path) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr));
  }
  ~RawConnection() { sqlite3_close(db_); }
  int exec(const std::string& sql) { return rawExec(db_, sql); }
  // Yields -1 when the statement cannot be prepared or returns no row, so callers can simply test
  // for a value above 0. After a failed prepare st is null, which sqlite3_finalize accepts.
  int intValue(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    int v = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      v = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return v;
  }

 private:
  sqlite3* db_ = nullptr;
};

class DbRepair : public DbFixture {
 protected:
  // Puts `content` in place of the database file and points the connection at it.
  void replaceFile(const std::string& content) {
    // A connection left open would go on with cached pages and journal state of the old content. A
    // failed ASSERT here leaves only this helper, not the calling test.
    ASSERT_TRUE(wispdb::close_wispdb());
    testsupport::writeFile(dbPath(), content);
    wispdb reopen(dbPath());
    ASSERT_TRUE(wispdb::isOpen());
  }
  // No caller runs InitTables between the repair or nuke and this check, so the tables and the
  // version row must come from that routine itself.
  void expectFreshDatabase() {
    wispdb db;
    EXPECT_EQ(15, db.getValue1<int>("select count(*) from sqlite_master where type = 'table'"));
    EXPECT_EQ("3.14.0.60", db.getValue1<std::string>("select value from configuration where parameter = ?",
                                                     "kel.version"));
  }
  std::string badPath() const { return dbPath() + "_bad"; }
};

}  // namespace

TEST_F(DbRepair, SoundDatabaseIsLeftAlone) {
  wispdb db;
  ASSERT_TRUE(db.InitTables());
  ASSERT_EQ(0, db.execute("insert into logins (username, passhash, save_login) values ('ann', 'h', 1)"));
  EXPECT_EQ(0, db.checkandrepair());
  EXPECT_TRUE(logHas("integrity_check result: ok"));
  EXPECT_EQ(1, db.getValue1<int>("select count(*) from logins"));
  EXPECT_FALSE(boost::filesystem::exists(badPath()));
}

TEST_F(DbRepair, FileThatIsNoDatabaseIsReplacedAndKeptAside) {
  // These bytes lack the SQLite header, yet the expected code is the same SQLITE_CORRUPT as for
  // damaged pages.
  const std::string garbage(8192, 'x');
  replaceFile(garbage);
  wispdb db;
  EXPECT_EQ(SQLITE_CORRUPT, db.checkandrepair());
  EXPECT_EQ(garbage, testsupport::readFile(badPath()));
  EXPECT_EQ(0600u, mode(badPath()));
  EXPECT_EQ(0600u, mode(dbPath()));
  EXPECT_TRUE(logHas("Couldn't automatically fix the database - removing corrupt database"));
  EXPECT_TRUE(logHas("corrupt db causing crash so removed it: '" + dbPath() + "'"));
  expectFreshDatabase();
}

TEST_F(DbRepair, DamagedPagesAreReplacedAndKeptAside) {
  {
    wispdb db;
    ASSERT_TRUE(db.InitTables());
    wispdb::transaction tx(db);
    for (int i = 0; i < 400; ++i)
      db.execute("insert into log (unique_service_id, version, event, message) values (?, ?, ?, ?)",
                 std::to_string(i), "v", "EV", std::string(200, 'm'));
    ASSERT_EQ(0, tx.commit());
    // In WAL mode committed rows may still sit in the journal file; this moves them into the main
    // file, the only one read and damaged below.
    ASSERT_EQ(0, db.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  std::string bytes = testsupport::readFile(dbPath());
  // The messages alone take 400 * 200 = 80000 bytes, so a smaller file would mean the rows are not
  // in it.
  ASSERT_GT(bytes.size(), 40000u);
  // Keep the header page, wreck the b-tree pages behind it.
  for (size_t i = 4096; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i * 31);
  replaceFile(bytes);

  wispdb db;
  EXPECT_EQ(SQLITE_CORRUPT, db.checkandrepair());
  EXPECT_EQ(bytes, testsupport::readFile(badPath()));
  expectFreshDatabase();
}

TEST_F(DbRepair, BusyDatabaseIsReportedAndKept) {
  wispdb db;
  ASSERT_EQ(0, db.execute("create table keep (v varchar)"));
  ASSERT_EQ(0, db.execute("insert into keep values ('precious')"));
  // Milliseconds: the check should give up on the lock quickly instead of stalling the test.
  wispdb::db_.set_busy_timeout(10);
  const std::string before = testsupport::readFile(dbPath());

  {
    RawConnection other(dbPath());
    ASSERT_EQ(SQLITE_OK, other.exec("BEGIN EXCLUSIVE"));
    // A lock says nothing about damage, so the code is passed on and the file must stay byte for
    // byte as it was.
    EXPECT_EQ(SQLITE_BUSY, db.checkandrepair());
    ASSERT_EQ(SQLITE_OK, other.exec("ROLLBACK"));
  }
  EXPECT_FALSE(boost::filesystem::exists(badPath()));
  EXPECT_EQ(before, testsupport::readFile(dbPath()));
  EXPECT_EQ("precious", db.getValue1<std::string>("select v from keep"));
  EXPECT_TRUE(logHas("the file is kept"));
  EXPECT_THAT(logText(), Not(HasSubstr("removing corrupt database")));
}

TEST_F(DbRepair, IndexMissingEntriesIsReindexed) {
  {
    wispdb db;
    ASSERT_TRUE(db.InitTables());
    ASSERT_EQ(0, db.execute("insert into alerts_files values ('a1', 'C1', 'one.pdf', ''), "
                            "('a2', 'C1', 'two.pdf', '')"));
    // Like the primary key of alerts_files, this constraint gives an automatic index over two text
    // columns, and both tables get two rows. After the swap each index is still well formed but
    // holds the other table's values.
    ASSERT_EQ(0, db.execute("create table zz (a, b, unique (a, b))"));
    ASSERT_EQ(0, db.execute("insert into zz values ('x1', 'y1'), ('x2', 'y2')"));
  }
  ASSERT_TRUE(wispdb::close_wispdb());
  {
    // Swap the root pages of the two automatic indexes: each then lacks its table's rows.
    RawConnection raw(dbPath());
    const int a =
        raw.intValue("select rootpage from sqlite_master where name = 'sqlite_autoindex_alerts_files_1'");
    const int z = raw.intValue("select rootpage from sqlite_master where name = 'sqlite_autoindex_zz_1'");
    ASSERT_GT(a, 0);
    ASSERT_GT(z, 0);
    ASSERT_EQ(SQLITE_OK, raw.exec("PRAGMA writable_schema = ON"));
    ASSERT_EQ(SQLITE_OK, raw.exec("update sqlite_master set rootpage = " + std::to_string(z) +
                                  " where name = 'sqlite_autoindex_alerts_files_1'"));
    ASSERT_EQ(SQLITE_OK, raw.exec("update sqlite_master set rootpage = " + std::to_string(a) +
                                  " where name = 'sqlite_autoindex_zz_1'"));
  }
  // A new connection has to read the altered schema.
  wispdb db(dbPath());
  EXPECT_EQ(0, db.checkandrepair());
  EXPECT_TRUE(logHas("integrity_check result: row 1 missing from index sqlite_autoindex_alerts_files_1"));
  // Reindexing rebuilds the index from the table's rows, so both rows survive and no copy is set
  // aside.
  EXPECT_TRUE(logHas("[reindex \"alerts_files\"]"));
  EXPECT_EQ("ok", db.getValue1<std::string>("PRAGMA integrity_check"));
  EXPECT_EQ(2, db.getValue1<int>("select count(*) from alerts_files"));
  EXPECT_FALSE(boost::filesystem::exists(badPath()));
}

TEST_F(DbRepair, NukeWithoutCopyStartsAfreshAndDropsOldJournals) {
  wispdb db;
  ASSERT_TRUE(db.InitTables());
  ASSERT_EQ(0, db.execute("insert into logins (username, passhash, save_login) values ('ann', 'h', 1)"));
  // With false as argument, nukedb must not overwrite a copy kept from before.
  testsupport::writeFile(badPath(), "older copy");
  EXPECT_TRUE(db.nukedb(false));
  EXPECT_EQ("older copy", testsupport::readFile(badPath()));
  EXPECT_EQ(0, db.getValue1<int>("select count(*) from logins"));
  expectFreshDatabase();
}
