// The configuration store reads from memory; these tests change the table every way the
// system or a neighbour can and check that the next read gives what the table holds.
#include "DbFixture.h"
#include "wispconfig.h"

#include <gmock/gmock.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using ::testing::HasSubstr;

namespace {

const char* const kKeys[] = {"alpha", "beta", "gamma", "delta"};

class ConfigCache : public DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    ASSERT_TRUE(db_.InitTables());
    // "delta" starts without a row.
    for (const char* k : {"alpha", "beta", "gamma"})
      ASSERT_TRUE(cfg_.setValue(k, std::string(k) + "-1", "", false));
  }
  // What the table holds, read with a statement of its own; "<none>" without a row.
  std::string stored(const std::string& key) {
    if (db_.getValue1<int>("select count(*) from configuration where parameter = ?", key) == 0)
      return "<none>";
    return db_.getValue1<std::string>("select value from configuration where parameter = ?", key);
  }
  int storedInt(const std::string& key) {
    return db_.getValue1<int>("select cast(value as integer) from configuration where parameter = ?", key);
  }
  // Every key read through the store agrees with the table.
  void expectStoreMatchesTable(const std::string& what) {
    for (const char* k : kKeys) {
      EXPECT_EQ(stored(k), cfg_.getValue(k, "<none>")) << what << ": " << k;
      if (stored(k) != "<none>") {
        EXPECT_EQ(storedInt(k), cfg_.getValueInt(k, "-99")) << what << ": " << k;
      }
    }
  }

  wispdb db_;
  wispconfig cfg_;
};

// A second connection of the test itself, as another part of the process (or another
// process) would hold the file.
class OtherConnection {
 public:
  explicit OtherConnection(const std::string& path) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr));
  }
  ~OtherConnection() { sqlite3_close(db_); }
  int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

// Statements of other code on the shared connection: the store is not their only writer.
TEST_F(ConfigCache, WritesOfOtherCodeOnTheConnectionAreSeenAtOnce) {
  const std::vector<std::pair<const char*, const char*>> statements = {
      {"update", "update configuration set value = '42 apples' where parameter = 'alpha'"},
      {"insert", "insert into configuration (parameter, value) values ('delta', '-7')"},
      {"delete one", "delete from configuration where parameter = 'beta'"},
      {"insert or replace", "insert or replace into configuration (parameter, value) values ('gamma', 'x9')"},
      {"delete all", "delete from configuration"},
      {"insert again", "insert into configuration (parameter, value) values ('alpha', '5')"},
  };
  expectStoreMatchesTable("before");
  for (const auto& s : statements) {
    ASSERT_EQ(0, db_.execute(s.second)) << s.first;
    expectStoreMatchesTable(s.first);
  }
}

TEST_F(ConfigCache, ARolledBackTransactionLeavesTheOldValues) {
  expectStoreMatchesTable("before");
  {
    wispdb::transaction tx(db_);
    ASSERT_EQ(0, db_.execute("update configuration set value = 'uncommitted' where parameter = 'alpha'"));
    ASSERT_EQ(0, db_.execute("delete from configuration where parameter = 'beta'"));
    // Inside the transaction its own connection sees its rows, as before.
    EXPECT_EQ("uncommitted", cfg_.getValue("alpha", ""));
    EXPECT_EQ("none", cfg_.getValue("beta", "none"));
    // Emptied at once, the table gives no row callbacks.
    ASSERT_EQ(0, db_.execute("delete from configuration"));
    EXPECT_EQ("none", cfg_.getValue("alpha", "none"));
    ASSERT_EQ(0, tx.rollback());
  }
  EXPECT_EQ("alpha-1", cfg_.getValue("alpha", ""));
  EXPECT_EQ("beta-1", cfg_.getValue("beta", ""));
  expectStoreMatchesTable("after the rollback");
}

TEST_F(ConfigCache, CommitsOfOtherConnectionsAndProcessesAreSeen) {
  expectStoreMatchesTable("before");
  OtherConnection other(dbPath());
  ASSERT_EQ(SQLITE_OK, other.exec("update configuration set value = 'other' where parameter = 'alpha'"));
  expectStoreMatchesTable("other connection");
  ASSERT_EQ(SQLITE_OK,
            other.exec("begin; delete from configuration where parameter = 'gamma'; "
                       "insert into configuration (parameter, value) values ('delta', '12'); commit"));
  expectStoreMatchesTable("other connection's transaction");

  // A child process of its own writes, and is gone before the store is read.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(dbPath().c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
      rc = sqlite3_exec(h, "update configuration set value = 'child' where parameter = 'beta'", nullptr,
                        nullptr, nullptr);
    sqlite3_close(h);
    _exit(rc == SQLITE_OK ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ("child", cfg_.getValue("beta", ""));
  expectStoreMatchesTable("child process");
}

TEST_F(ConfigCache, AnotherFileOrARebuiltOneIsReadAfresh) {
  EXPECT_EQ("alpha-1", cfg_.getValue("alpha", ""));
  // The connection moves to another file.
  const std::string second = (dir_ / "second.dat").string();
  ASSERT_TRUE(wispdb::close_wispdb());
  {
    wispdb other(second);
    ASSERT_TRUE(other.InitTables());
    ASSERT_EQ(0, other.execute("insert into configuration (parameter, value) values ('alpha', 'second')"));
  }
  EXPECT_EQ("second", cfg_.getValue("alpha", ""));
  EXPECT_EQ("none", cfg_.getValue("beta", "none"));
  // A damaged file replaced by a new one has none of the old rows.
  ASSERT_TRUE(db_.nukedb(false));
  EXPECT_EQ("none", cfg_.getValue("alpha", "none"));
  EXPECT_TRUE(cfg_.setValue("alpha", "rebuilt", "", false));
  EXPECT_EQ("rebuilt", cfg_.getValue("alpha", ""));
}

TEST_F(ConfigCache, WithoutTheTableEveryReadGivesTheDefaultAgain) {
  EXPECT_EQ("alpha-1", cfg_.getValue("alpha", ""));
  ASSERT_EQ(0, db_.execute("drop table configuration"));
  EXPECT_EQ("dflt", cfg_.getValue("alpha", "dflt"));
  EXPECT_EQ(-3, cfg_.getValueInt("alpha", "-3"));
  EXPECT_THAT(logText(), HasSubstr("Exception:'no such table: configuration'"));
  ASSERT_TRUE(db_.InitTables());
  EXPECT_EQ("dflt", cfg_.getValue("alpha", "dflt"));
  EXPECT_TRUE(cfg_.setValue("alpha", "back", "", false));
  EXPECT_EQ("back", cfg_.getValue("alpha", ""));
}

// A transaction of another thread holds the shared connection; a setting is still read.
TEST_F(ConfigCache, AReadDoesNotWaitForTheSharedConnection) {
  EXPECT_EQ("alpha-1", cfg_.getValue("alpha", ""));
  wispdb::transaction tx(db_);
  ASSERT_TRUE(tx.active());
  auto read = std::async(std::launch::async, [] { return wispconfig().getValue("alpha", ""); });
  // The time only bounds how long a correct store is given; a store that waits for the
  // connection would wait until the commit below.
  const bool done = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  tx.commit();
  EXPECT_TRUE(done);
  EXPECT_EQ("alpha-1", read.get());
}

// Readers racing a writer see the old or the new value, never anything else, and once the
// writer is done every reader sees its last value.
TEST_F(ConfigCache, ReadersRacingAWriterSeeOldOrNewValues) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      wispconfig cfg;
      while (!stop) {
        const std::string v = cfg.getValue("alpha", "<none>");
        if (v != "alpha-1" && v.compare(0, 6, "write-") != 0) ++bad;
        if (cfg.getValue("beta", "<none>") != "beta-1") ++bad;
      }
    });
  }
  wispconfig writer;
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(writer.setValue("alpha", "write-" + std::to_string(i), "", false));
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(0, bad.load());
  std::vector<std::string> seen(4);
  std::vector<std::thread> late;
  for (size_t t = 0; t < seen.size(); ++t)
    late.emplace_back([&seen, t] { seen[t] = wispconfig().getValue("alpha", ""); });
  for (auto& l : late) l.join();
  for (const std::string& s : seen) EXPECT_EQ("write-199", s);
}
