#include "wispdb.h"

#include "execUtil.h"
#include "homedir.h"
#include "wisplog.h"

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace fs = boost::filesystem;

sqlite3pp::database wispdb::db_;
std::string wispdb::def_dbpath_;
std::mutex wispdb::m_dbSetup;
std::atomic<bool> wispdb::databaseissetup_{false};
std::atomic<uint64_t> wispdb::configGeneration_{0};
std::atomic<bool> wispdb::configWritten_{false};

namespace {

const int kBusyTimeoutMs = 3000;
const int kBusyPauseMs = 50;
// The file and its companions hold pass hashes and the proxy password.
const mode_t kOwnerOnly = 0600;
const char* const kCompanions[] = {"-wal", "-shm", "-journal"};

wisplog* logger() { return wisplog::GetInstance(); }

// SQLite gives its companion files the mode of the database file, so the file is
// created owner-only before SQLite sees it; files left by older runs are tightened.
void secureDbFiles(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kOwnerOnly);
  if (fd >= 0) {
    ::fchmod(fd, kOwnerOnly);
    ::close(fd);
  }
  for (const char* suffix : kCompanions) ::chmod((path + suffix).c_str(), kOwnerOnly);
}

// Copies src to a new owner-only file dst; false when any step fails.
bool copyOwnerOnly(const std::string& src, const std::string& dst) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  return ok;
}

std::string defaultDbPath() {
  std::string exe;
  execUtil::getExecutablePathName(exe);
  return (fs::path(GetDefHomeDir(exe.c_str())) / "wisp.dat").string();
}

}  // namespace

// A second connection of our own on the file, whose only use is to reach the WAL index that
// SQLite maps for every connection of the process. The index header (first 48 bytes, see
// SQLite's WAL file format) holds a counter that each commit increments, the last valid frame
// and the salts that change when the log restarts; readers take them without SQLite's locks,
// as SQLite itself does before it checks them.
class wispdb::CommitProbe {
 public:
  // Null when the file is not in WAL mode or its index cannot be reached; `busy` tells that
  // the file was locked, so that asking again later may succeed. It never waits for a lock:
  // a reader of a setting may be the thread that holds it.
  static std::unique_ptr<CommitProbe> open(const std::string& path, bool& busy) {
    busy = false;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(h);
      return nullptr;
    }
    auto probe = std::make_unique<CommitProbe>(h);
    // A read maps the index; only then can it be asked for.
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(h, "PRAGMA journal_mode", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    const unsigned char* mode = rc == SQLITE_ROW ? sqlite3_column_text(st, 0) : nullptr;
    const bool wal = mode != nullptr && strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
    sqlite3_finalize(st);
    if (wal) rc = sqlite3_exec(h, "PRAGMA data_version", nullptr, nullptr, nullptr);
    busy = (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
    if (!wal || rc != SQLITE_OK) return nullptr;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(h, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)
      return nullptr;
    volatile void* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || region == nullptr) return nullptr;
    probe->header_ = static_cast<const uint32_t*>(const_cast<void*>(region));
    return probe;
  }
  explicit CommitProbe(sqlite3* h) : handle_(h) {}
  ~CommitProbe() { sqlite3_close(handle_); }
  CommitProbe(const CommitProbe&) = delete;
  CommitProbe& operator=(const CommitProbe&) = delete;

  CommitStamp read() const {
    CommitStamp s;
    s.change = __atomic_load_n(header_ + 2, __ATOMIC_ACQUIRE);
    s.frames = __atomic_load_n(header_ + 4, __ATOMIC_ACQUIRE);
    s.salt1 = __atomic_load_n(header_ + 8, __ATOMIC_ACQUIRE);
    s.salt2 = __atomic_load_n(header_ + 9, __ATOMIC_ACQUIRE);
    return s;
  }

 private:
  sqlite3* handle_;
  const uint32_t* header_ = nullptr;
};

std::unique_ptr<wispdb::CommitProbe> wispdb::commitProbe_;
std::string wispdb::commitProbePath_;
bool wispdb::commitProbeTried_ = true;
std::shared_mutex wispdb::commitProbeMutex_;

bool wispdb::commitStamp(CommitStamp& out) {
  {
    std::shared_lock<std::shared_mutex> l(commitProbeMutex_);
    if (commitProbe_) {
      out = commitProbe_->read();
      return true;
    }
    if (commitProbeTried_) return false;
  }
  std::unique_lock<std::shared_mutex> l(commitProbeMutex_);
  if (!commitProbe_ && !commitProbeTried_) {
    bool busy = false;
    commitProbe_ = CommitProbe::open(commitProbePath_, busy);
    commitProbeTried_ = !busy;
  }
  if (!commitProbe_) return false;
  out = commitProbe_->read();
  return true;
}

void wispdb::setCommitProbe(const std::string& path) {
  std::unique_lock<std::shared_mutex> l(commitProbeMutex_);
  commitProbe_.reset();
  commitProbePath_ = path;
  commitProbeTried_ = path.empty();
}

// Every change of the configuration table through the connection advances the generation:
// row changes as they happen (a reader on the connection cannot run in between), a statement
// that may write the table when it is prepared and again when its transaction commits (a
// delete of all rows or a drop makes no row callback), and a rollback afterwards.
void wispdb::watchConfiguration(sqlite3* handle) {
  static const char* const kTable = "configuration";
  sqlite3_update_hook(
      handle,
      [](void*, int, const char*, const char* table, sqlite3_int64) {
        if (table != nullptr && strcmp(table, kTable) == 0) configChanged();
      },
      nullptr);
  sqlite3_rollback_hook(
      handle, [](void*) { configChanged(); }, nullptr);
  sqlite3_commit_hook(
      handle,
      [](void*) {
        if (configWritten_.exchange(false)) configChanged();
        return 0;
      },
      nullptr);
  sqlite3_set_authorizer(
      handle,
      [](void*, int action, const char* a1, const char* a2, const char*, const char*) {
        const char* table = nullptr;
        if (action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE ||
            action == SQLITE_DROP_TABLE)
          table = a1;
        else if (action == SQLITE_ALTER_TABLE)
          table = a2;
        if (table != nullptr && strcmp(table, kTable) == 0) {
          configWritten_ = true;
          configChanged();
        }
        return SQLITE_OK;
      },
      nullptr);
}

wispdb::wispdb() {
  if (!databaseissetup_) open_wispdb("");
}

wispdb::wispdb(const std::string& dbpath) {
  if (!databaseissetup_) open_wispdb(dbpath);
}

bool wispdb::open_wispdb(const std::string& path) {
  std::lock_guard<std::mutex> setup(m_dbSetup);
  if (databaseissetup_) return true;
  std::string target = path;
  // A retry after a failed open keeps to the file that was asked for first.
  if (target.empty()) target = def_dbpath_;
  if (target.empty()) {
    try {
      target = defaultDbPath();
    } catch (const std::exception& e) {
      logger()->LogFmt(LL_ERROR, "", "caught exception: %s", e.what());
      return false;
    }
  }
  if (!openLocked(target)) return false;
  setCommitProbe(target);
  return true;
}

bool wispdb::openLocked(const std::string& path) {
  std::lock_guard<std::recursive_mutex> g(db_.mutex());
  def_dbpath_ = path;
  if (db_.handle() != nullptr && db_.disconnect() != SQLITE_OK) {
    logger()->LogFmt(LL_ERROR, "", "db connect failed(%s): %s", path.c_str(),
                     "earlier handle cannot be closed");
    return false;
  }
  secureDbFiles(path);
  const int rc = db_.connect(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    logger()->LogFmt(LL_ERROR, "", "db connect failed(%s): %s", path.c_str(), db_.error_msg().c_str());
    return false;
  }
  db_.set_busy_timeout(kBusyTimeoutMs);
  watchConfiguration(db_.handle());
  configChanged();
  databaseissetup_ = true;
  return true;
}

bool wispdb::close_wispdb() {
  std::lock_guard<std::mutex> setup(m_dbSetup);
  // The probe's connection goes first, so that the shared one closes the file last (and
  // folds the write-ahead log back into it).
  setCommitProbe("");
  std::unique_lock<std::recursive_mutex> g(db_.mutex());
  if (db_.disconnect() != SQLITE_OK) {
    g.unlock();
    if (databaseissetup_) setCommitProbe(def_dbpath_);
    return false;
  }
  databaseissetup_ = false;
  configChanged();
  return true;
}

std::string wispdb::getDbPath() {
  std::lock_guard<std::recursive_mutex> g(db_.mutex());
  return def_dbpath_;
}

int wispdb::runOnce(const std::string& sql, const Binder& bind, std::string& err) {
  // One lock for prepare, step and the error text, so the text is this statement's.
  std::lock_guard<std::recursive_mutex> g(db_.mutex());
  sqlite3pp::statement st(db_);
  int rc = st.prepare(sql.c_str());
  if (rc == SQLITE_OK && bind) rc = bind(st);
  if (rc == SQLITE_OK) {
    do {
      rc = st.step();
    } while (rc == SQLITE_ROW);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) err = st.error_msg();
  return rc & 0xff;
}

int wispdb::executeBound(const std::string& sql, const Binder& bind, bool quiet, std::string* errOut) {
  wisplog* log = logger();
  std::string err;
  int rc = SQLITE_OK;
  for (int attempt = 1;; ++attempt) {
    err.clear();
    rc = runOnce(sql, bind, err);
    if (rc != SQLITE_BUSY) break;
    if (!quiet)
      log->LogFmt(LL_DBG2, "", "warning - locked database on wispdb::execute (retry %d additional times)",
                  3 - attempt);
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
    if (attempt >= 2) break;
  }
  if (errOut != nullptr) *errOut = err;
  if (rc == SQLITE_CONSTRAINT) {
    if (!quiet) log->LogFmt(LL_DBG3, "", "db execute failed [%s]:[%s]", err.c_str(), sql.c_str());
    return rc;
  }
  if (quiet) return rc;
  if (rc != SQLITE_OK) log->LogFmt(LL_ERROR, "", "db execute failed [%s]:[%s]", err.c_str(), sql.c_str());
  log->LogFmt(LL_DBG3, "db.execute", "returning [%d]:[%s]", rc, sql.c_str());
  return rc;
}

bool wispdb::firstRow(const std::string& sql, const Binder& bind, const RowFn& take) {
  try {
    std::lock_guard<std::recursive_mutex> g(db_.mutex());
    sqlite3pp::query q(db_, sql);
    if (bind) {
      const int rc = bind(q);
      if (rc != SQLITE_OK) throw sqlite3pp::database_error(q.error_msg(), rc);
    }
    auto it = q.begin();
    if (it == q.end()) return false;
    const int ec = db_.error_code();
    if (ec != SQLITE_OK && ec != SQLITE_ROW) return false;
    take(*it);
    return true;
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, "", "Exception:'%s'", e.what());
    return false;
  }
}

int wispdb::readRows(const std::string& sql, const Binder& bind, const RowFn& each) {
  try {
    std::lock_guard<std::recursive_mutex> g(db_.mutex());
    sqlite3pp::query q(db_, sql);
    if (bind) {
      const int rc = bind(q);
      if (rc != SQLITE_OK) throw sqlite3pp::database_error(q.error_msg(), rc);
    }
    for (auto it = q.begin(); it != q.end(); ++it) each(*it);
    return SQLITE_OK;
  } catch (const sqlite3pp::database_error& e) {
    logger()->LogFmt(LL_ERROR, "", "Exception:'%s'", e.what());
    return e.code() != SQLITE_OK ? e.code() : SQLITE_ERROR;
  }
}

bool wispdb::isError(int rc) {
  if (rc == SQLITE_OK) return false;
  logger()->LogFmt(LL_ERROR, "", "sqlite db error code: %d", rc);
  return true;
}

void wispdb::EscapeText(std::string& s) {
  for (size_t pos = s.find('\''); pos != std::string::npos; pos = s.find('\'', pos + 2))
    s.insert(pos, 1, '\'');
}

std::string wispdb::rgxfind(const std::string& expr, const std::string& text) {
  try {
    const boost::regex re(expr, boost::regex::perl);
    boost::smatch m;
    if (boost::regex_search(text, m, re)) return m.str(0);
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, "", "caught exception: %s", e.what());
  }
  return std::string();
}

// ---- logins and sessions ----

bool wispdb::AddLogin(const std::string& user, const std::string& passhash, const std::string& sessionid,
                      const std::string& custnum, bool save) {
  if (user.empty() || passhash.empty()) {
    logger()->Log(LL_ERROR, "", "AddLogin called with invalid argument.");
    return false;
  }
  cleanSessions();
  // Users who are signed in keep their record until they sign out or the service
  // restarts, so another user's sign-in does not cut off their session.
  cleanLogins(true);
  bool ok = true;
  if (!custnum.empty()) {
    ok = execute(
             "insert or replace into logins (username, passhash, customer_number, save_login) "
             "values (?, ?, ?, ?)",
             user, passhash, custnum, save ? 1 : 0) == SQLITE_OK;
  }
  if (!sessionid.empty()) {
    if (execute("insert into sessions (username, authid) values (?, ?)", user, sessionid) != SQLITE_OK) {
      cleanSessions();
      return false;
    }
  }
  return ok;
}

bool wispdb::getLogin(const std::string& sessionid, std::string& user, std::string& passhash,
                      std::string& custnum) {
  if (sessionid.empty()) return false;
  bool found = false;
  readRows("select username, passhash, customer_number from view_logsession where authid = ?",
           binder(sessionid), [&](const sqlite3pp::query::rows& r) {
             if (found) return;
             found = true;
             user = r.get<std::string>(0);
             passhash = r.get<std::string>(1);
             const std::string cn = r.get<std::string>(2);
             if (!cn.empty()) custnum = cn;
           });
  return found && !user.empty() && !passhash.empty();
}

bool wispdb::getLastLogin(std::string& user, std::string& passhash, std::string& custnum) {
  static const char* const kSql =
      "select username, passhash, customer_number from logins "
      "where updated = (select max(updated) from logins)";
  user.clear();
  passhash.clear();
  custnum.clear();
  int rows = 0;
  readRows(kSql, Binder(), [&](const sqlite3pp::query::rows& r) {
    ++rows;
    user = r.get<std::string>(0);
    passhash = r.get<std::string>(1);
    custnum = r.get<std::string>(2);
  });
  if (rows > 1) {
    logger()->Log(LL_WARN, "", "Multiple login entries - getLastLogin");
    logger()->LogFmt(LL_DBG2, "", "Multiple login entries for getLastLogin sql: '%s'", kSql);
    return false;
  }
  if (user.empty() || passhash.empty()) {
    logger()->Log(LL_DBG1, "",
                  "The last login information was not found so service updates won't occur until customer "
                  "login occurs...");
    return false;
  }
  return true;
}

bool wispdb::getCustnum(const std::string& user, const std::string& passhash, std::string& custnum) {
  custnum.clear();
  if (user.empty() || passhash.empty()) {
    logger()->Log(LL_ERROR, "", "username or passhash value was empty on getCustnum call...");
    return false;
  }
  custnum = getValue1<std::string>(
      "select customer_number from customer where username = ? and password_hash = ? "
      "order by last_updated desc limit 1",
      user, passhash);
  if (custnum.empty()) {
    custnum = getValue1<std::string>(
        "select customer_number from logins where username = ? and passhash = ? "
        "order by updated desc limit 1",
        user, passhash);
  }
  return !custnum.empty();
}

bool wispdb::getUserPass(const std::string& user, std::string& passhash) {
  passhash.clear();
  if (user.empty()) return false;
  bool found = false;
  readRows("select passhash from logins where username = ?", binder(user),
           [&](const sqlite3pp::query::rows& r) {
             found = true;
             passhash = r.get<std::string>(0);
           });
  if (!found) logger()->Log(LL_DBG1, "", "stored pass not found for user");
  return found;
}

bool wispdb::cleanLogins(bool keepSignedIn) {
  if (keepSignedIn)
    return execute(
               "delete from logins where save_login = 0 and username not in (select username from "
               "sessions)") == SQLITE_OK;
  return execute("delete from logins where save_login = 0") == SQLITE_OK;
}

bool wispdb::cleanSessions() {
  logger()->Log(LL_DBG2, "", "cleanSessions called...");
  return execute("delete from sessions where updated < date('now', '-7 days')") == SQLITE_OK;
}

bool wispdb::endLogin(const std::string& user) {
  if (user.empty()) return false;
  // Earlier session rows of the user belong to sessions that a later sign-in
  // already ended; none of them may keep the login alive.
  return execute("delete from sessions where username = ?", user) == SQLITE_OK &&
         execute("delete from logins where username = ? and save_login = 0", user) == SQLITE_OK;
}

// ---- replacing a damaged file ----

bool wispdb::nukedb(bool keepCopy) {
  std::string path;
  bool closed = false;
  {
    std::lock_guard<std::mutex> setup(m_dbSetup);
    setCommitProbe("");
    std::lock_guard<std::recursive_mutex> g(db_.mutex());
    path = def_dbpath_;
    const int rc = db_.disconnect();
    if (rc != SQLITE_OK) {
      // Statements still hold the file; deleting it under them would lose more than it saves.
      logger()->LogFmt(LL_ERROR, "", "unable to close the database to replace it [%d]: '%s'", rc,
                       path.c_str());
    } else {
      closed = true;
      databaseissetup_ = false;
      configChanged();
      if (keepCopy) {
        const std::string bad = path + "_bad";
        ::unlink(bad.c_str());
        if (!copyOwnerOnly(path, bad))
          logger()->LogFmt(LL_ERROR, "", "unable to keep a copy of the database: '%s'", bad.c_str());
      }
      ::unlink(path.c_str());
      // A journal left beside the old file would be replayed into the new one.
      for (const char* suffix : kCompanions) ::unlink((path + suffix).c_str());
      openLocked(path);
    }
  }
  if (!closed) {
    setCommitProbe(path);
    return false;
  }
  InitTables();
  logger()->LogFmt(LL_ERROR, "", "corrupt db causing crash so removed it: '%s'", path.c_str());
  return isOpen();
}

// ---- transactions ----

wispdb::transaction::transaction(wispdb& db, bool quiet)
    : owner_(db), lock_(wispdb::db_.mutex()), quiet_(quiet) {
  sqlite3* h = wispdb::db_.handle();
  if (h == nullptr) {
    begin_rc_ = SQLITE_MISUSE;
    return;
  }
  // Already inside a transaction on this thread (we hold the lock): join it.
  if (sqlite3_get_autocommit(h) == 0) return;
  begin_rc_ = owner_.executeBound("begin", Binder(), quiet_);
  active_ = begin_rc_ == SQLITE_OK;
}

wispdb::transaction::~transaction() {
  if (active_) rollback();
}

int wispdb::transaction::commit() {
  if (!active_) return begin_rc_;
  const int rc = owner_.executeBound("commit", Binder(), quiet_);
  if (rc != SQLITE_OK) owner_.executeBound("rollback", Binder(), quiet_);
  active_ = false;
  return rc;
}

int wispdb::transaction::rollback() {
  if (!active_) return begin_rc_;
  active_ = false;
  return owner_.executeBound("rollback", Binder(), quiet_);
}
