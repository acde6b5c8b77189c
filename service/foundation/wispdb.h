#pragma once

#include "sqlite3pp.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>

// A cheap handle on the one SQLite connection that the whole process shares
// (`wisp.dat` in the write directory). Make one on the stack, run statements
// through it, drop it; the connection stays open.
//
// Values always go in as bound parameters, never into the SQL text. Statements are
// logged with their placeholders only, so no bound value reaches the log.
//
// A transaction must be run through wispdb::transaction: it holds the connection's
// lock from "begin" to its end, so that statements of other threads neither join it
// nor see its rows half written; they wait until it ends.
class wispdb {
 public:
  class transaction;
  using Binder = std::function<int(sqlite3pp::statement&)>;
  using RowFn = std::function<void(const sqlite3pp::query::rows&)>;

  // Opens the shared connection when it is not open yet: on `dbpath`, or when that is
  // empty on the path of the last attempt, or the default `<home>/.wisp/wisp.dat`.
  wispdb();
  explicit wispdb(const std::string& dbpath);
  virtual ~wispdb() = default;

  // See the constructors. True when the connection is open afterwards.
  static bool open_wispdb(const std::string& path);
  // Closes the shared connection and marks it not open; the next wispdb opens again.
  // Fails (false, still open) while statements of the connection are unfinished.
  static bool close_wispdb();
  static std::string getDbPath();
  static bool isOpen() { return databaseissetup_.load(); }

  // A number that grows whenever the rows of the `configuration` table may have changed
  // through the shared connection (any statement, committed or rolled back) or the
  // connection was opened or closed. The configuration store keeps its cache by it.
  static uint64_t configGeneration() { return configGeneration_.load(std::memory_order_acquire); }

  // Where the file's WAL index stands: it changes with every transaction that any connection,
  // in any process, commits to the database. Read from the memory that SQLite shares between
  // connections, without a statement or the connection's lock.
  struct CommitStamp {
    uint32_t change = 0, frames = 0, salt1 = 0, salt2 = 0;
    bool operator==(const CommitStamp& o) const {
      return change == o.change && frames == o.frames && salt1 == o.salt1 && salt2 == o.salt2;
    }
  };
  // False when there is no such index to read (the file is not open or not in WAL mode).
  static bool commitStamp(CommitStamp& out);

  // Runs one statement to its end with the values bound to its placeholders in order.
  // Returns the SQLite result code: 0 done, 19 constraint violation (not logged as an
  // error), 5 still busy after the one retry, anything else a failure.
  template <class... Args>
  int execute(const std::string& sql, const Args&... args) {
    return executeBound(sql, binder(args...));
  }

  // Column 0 of the first row as int, long long or std::string; 0 or "" when there is
  // no row or the query fails (logged "Exception:'%s'").
  template <class T, class... Args>
  T getValue1(const std::string& sql, const Args&... args) {
    static_assert(std::is_same<T, int>::value || std::is_same<T, long long>::value ||
                      std::is_same<T, std::string>::value,
                  "getValue1 reads int, long long or std::string");
    T out{};
    firstRow(sql, binder(args...), [&out](const sqlite3pp::query::rows& r) { out = r.get<T>(0); });
    return out;
  }

  // False for 0; otherwise logs "sqlite db error code: %d" and gives true.
  static bool isError(int rc);
  // Doubles every single quote, for SQL text assembled from fixed names.
  static void EscapeText(std::string& s);
  // The first whole match of the (Perl-syntax) expression in the text, or "".
  static std::string rgxfind(const std::string& expr, const std::string& text);

  // Login and session records.
  bool AddLogin(const std::string& user, const std::string& passhash, const std::string& sessionid,
                const std::string& custnum, bool save);
  bool getLogin(const std::string& sessionid, std::string& user, std::string& passhash, std::string& custnum);
  bool getLastLogin(std::string& user, std::string& passhash, std::string& custnum);
  bool getCustnum(const std::string& user, const std::string& passhash, std::string& custnum);
  bool getUserPass(const std::string& user, std::string& passhash);
  // Deletes the logins of users who did not ask to be remembered. With
  // `keepSignedIn` the logins of users that hold a session are spared.
  bool cleanLogins(bool keepSignedIn = false);
  // Deletes sessions recorded before the day seven days ago.
  bool cleanSessions();
  // A sign-out: deletes the user's session rows and, unless the user asked to
  // be remembered, the user's login with its pass hash.
  bool endLogin(const std::string& user);

  // Replaces a damaged database file by a new one with all tables; with `keepCopy`
  // the old bytes are kept beside it as "<file>_bad" (owner-only, like the database).
  bool nukedb(bool keepCopy);

  // Schema: creates and migrates every table and the view, loads the default rows.
  bool InitTables();
  bool CreateTable(const std::string& name, bool isView);
  void UpdateSchema(const std::string& name);
  void loadtabledefaults();
  // Deletes a customer's rows of one of the schema's tables (and, for `services`, the
  // program's own update service). Returns the code of the last delete.
  int RemoveTableData(const std::string& table, const std::string& custnum);
  // Vacuum, integrity check and reindex; replaces the file only when SQLite reports it
  // damaged or not a database. 0 when sound.
  int checkandrepair();
  // The creating statement of a table or view of the schema, "" for any other name.
  static std::string getCreateTableSQL(const std::string& name);

  // The shared connection. Readers prepare their own sqlite3pp::query on it.
  static sqlite3pp::database db_;

 private:
  template <class... Args>
  static Binder binder(const Args&... args) {
    if constexpr (sizeof...(Args) == 0)
      return Binder();
    else
      return [&args...](sqlite3pp::statement& st) {
        int idx = 0;
        int rc = 0;
        ((rc = (rc != 0 ? rc : st.bind(++idx, args))), ...);
        return rc;
      };
  }

  static bool openLocked(const std::string& path);
  int executeBound(const std::string& sql, const Binder& bind, bool quiet = false,
                   std::string* err = nullptr);
  static int runOnce(const std::string& sql, const Binder& bind, std::string& err);
  bool firstRow(const std::string& sql, const Binder& bind, const RowFn& take);
  // Reads every row; 0 or the failing code (logged "Exception:'%s'").
  int readRows(const std::string& sql, const Binder& bind, const RowFn& each);
  void integrityPass(int& rc);
  static bool isSchemaTable(const std::string& name);

  class CommitProbe;
  static void watchConfiguration(sqlite3* handle);
  // Drops the probe of commitStamp; with a path, the next call sets one up on that file.
  // Never called with the connection's lock held, so the two locks are never taken the
  // other way round.
  static void setCommitProbe(const std::string& path);
  static void configChanged() { configGeneration_.fetch_add(1, std::memory_order_acq_rel); }

  static std::string def_dbpath_;
  static std::mutex m_dbSetup;
  static std::atomic<bool> databaseissetup_;
  static std::atomic<uint64_t> configGeneration_;
  static std::atomic<bool> configWritten_;
  static std::unique_ptr<CommitProbe> commitProbe_;
  static std::string commitProbePath_;
  static bool commitProbeTried_;
  static std::shared_mutex commitProbeMutex_;
};

// Holds the shared connection's lock from "begin" until commit, rollback or
// destruction; a transaction that is destroyed open is rolled back. Nesting on one
// thread is allowed: the inner object then neither begins nor ends anything.
class wispdb::transaction {
 public:
  explicit transaction(wispdb& db, bool quiet = false);
  ~transaction();
  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;

  // True while this object's "begin" is open.
  bool active() const { return active_; }
  int begin_result() const { return begin_rc_; }
  // A failed commit rolls back, so nothing stays open; returns the commit's code.
  int commit();
  int rollback();

 private:
  wispdb& owner_;
  std::unique_lock<std::recursive_mutex> lock_;
  bool quiet_;
  bool active_ = false;
  int begin_rc_ = 0;
};
