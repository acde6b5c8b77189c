#include "wispconfig.h"

#include "SystemInfo.h"
#include "encode.h"
#include "kelversion.h"
#include "wispconfigkeys.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/filesystem/path.hpp>
#include <boost/lexical_cast.hpp>

#include <sys/utsname.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

// Base address of the maker's web service; a build may override it.
#ifndef KEL_WISP_SERVER
#define KEL_WISP_SERVER "https://services.quorvane.com/kel/"
#endif

namespace {

const size_t kMaxKeyLength = 100;
const size_t kMaxValueLength = 255;

wisplog* logger() { return wisplog::GetInstance(); }

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

bool isProxyUser(const std::string& key) { return key == cfgkey::proxy_user.name; }
bool isProxyPwd(const std::string& key) { return key == cfgkey::proxy_pwd.name; }
// Any page may set any key now, so a value under a password-like name stays out of the log too.
bool looksSecret(const std::string& key) {
  std::string lower;
  for (const char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("pwd") != std::string::npos || lower.find("password") != std::string::npos ||
         lower.find("passhash") != std::string::npos;
}

std::string toBase64(const std::string& s) {
  return encode::base64_encode(reinterpret_cast<const unsigned char*>(s.data()),
                               static_cast<unsigned>(s.size()));
}

std::string storedForm(const std::string& key, const std::string& value) {
  if (isProxyUser(key)) return toBase64(value);
  if (isProxyPwd(key)) return toBase64(encode::xorencript(value));
  return value;
}

std::string plainForm(const std::string& key, const std::string& stored) {
  if (isProxyUser(key)) return encode::base64_decode(stored);
  if (isProxyPwd(key)) return encode::xorencript(encode::base64_decode(stored));
  return stored;
}

// VERSION_ID of an os-release file, unquoted; "" when there is none.
std::string osReleaseVersion(const char* path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 11, "VERSION_ID=") != 0) continue;
    std::string v = line.substr(11);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return std::string();
}

// The configuration table held in memory, so that reading a setting costs neither a database
// round trip nor the shared connection's lock. A snapshot is immutable and tagged with what
// the database said just before it was read: the configuration generation (changes through
// our own connection, committed or not, and reopening) and the commit stamp (transactions
// committed by any connection, other processes included). When either has moved, the next
// reader goes back to the table. Without a commit stamp (a file not in WAL mode) every read
// does. Values are kept as stored, with SQLite's own integer reading.
class ConfigCache {
 public:
  struct Row {
    std::string value;
    long long asInt = 0;
  };
  struct Snapshot {
    uint64_t generation = 0;
    bool stamped = false;
    wispdb::CommitStamp stamp;
    std::unordered_map<std::string, Row> rows;
    bool current() const {
      if (!stamped || generation != wispdb::configGeneration()) return false;
      wispdb::CommitStamp now;
      return wispdb::commitStamp(now) && now == stamp;
    }
    const Row* find(const std::string& key) const {
      const auto it = rows.find(key);
      return it != rows.end() ? &it->second : nullptr;
    }
  };

  static ConfigCache& instance() {
    static ConfigCache cache;
    return cache;
  }

  // The current table, or null (logged) when it cannot be read.
  std::shared_ptr<const Snapshot> get(const std::string& dbpath) {
    {
      std::shared_lock<std::shared_mutex> l(mutex_);
      if (snapshot_ && snapshot_->current()) return snapshot_;
    }
    return load(dbpath);
  }

  // Reads the table again (opening the database when it is closed).
  std::shared_ptr<const Snapshot> load(const std::string& dbpath) {
    wispdb db(dbpath);
    auto fresh = std::make_shared<Snapshot>();
    // Taken before the rows are read: a change after this point makes the snapshot stale.
    const uint64_t generation = wispdb::configGeneration();
    fresh->generation = generation;
    fresh->stamped = wispdb::commitStamp(fresh->stamp);
    try {
      // Held for the whole read, so the rows are those of one moment between transactions.
      std::lock_guard<std::recursive_mutex> g(wispdb::db_.mutex());
      sqlite3pp::query q(wispdb::db_, "select parameter, value, cast(value as integer) from configuration");
      for (auto it = q.begin(); it != q.end(); ++it) {
        Row row;
        row.value = (*it).get<std::string>(1);
        row.asInt = (*it).get<long long>(2);
        fresh->rows.emplace((*it).get<std::string>(0), std::move(row));
      }
    } catch (const sqlite3pp::database_error& e) {
      logger()->LogFmt(LL_ERROR, "", "Exception:'%s'", e.what());
      return nullptr;
    }
    // Readers that loaded at the same time keep the newest.
    std::unique_lock<std::shared_mutex> l(mutex_);
    if (!snapshot_ || snapshot_->generation <= generation) snapshot_ = fresh;
    return fresh;
  }

 private:
  std::shared_mutex mutex_;
  std::shared_ptr<const Snapshot> snapshot_;
};

}  // namespace

wispconfig::wispconfig()
    : overrideKey_(cfgkey::internet_ServerOverride.name), defaultServer_(KEL_WISP_SERVER) {}

bool wispconfig::isTrue(const std::string& value) {
  if (value.empty()) return false;
  const char c = value[0];
  return c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == '1';
}

std::string wispconfig::getValue(const std::string& key, const std::string& def) {
  if (key.empty()) {
    logger()->Log(LL_WARN, "", "Config value name not given.");
    return def;
  }
  const auto table = ConfigCache::instance().get(dbpath_);
  const ConfigCache::Row* row = table ? table->find(key) : nullptr;
  return row != nullptr ? plainForm(key, row->value) : def;
}

int wispconfig::getValueInt(const std::string& key, const std::string& def) {
  if (!key.empty()) {
    const auto table = ConfigCache::instance().get(dbpath_);
    const ConfigCache::Row* row = table ? table->find(key) : nullptr;
    if (row != nullptr) {
      // Beyond the int range SQLite gives a 64-bit number; clamp rather than wrap.
      const long long v = row->asInt;
      if (v > INT32_MAX) return INT32_MAX;
      if (v < INT32_MIN) return INT32_MIN;
      return static_cast<int>(v);
    }
  } else {
    logger()->Log(LL_WARN, "", "Config value name not given.");
  }
  try {
    return boost::lexical_cast<int>(def);
  } catch (const boost::bad_lexical_cast& e) {
    logger()->Log(LL_DBG1, "wispconfig", e.what());
    return 0;
  }
}

bool wispconfig::doesparamexist(wispdb& db, const std::string& key) {
  return db.getValue1<int>("select count(*) from configuration where parameter = ?", key) > 0;
}

bool wispconfig::isValidKey(const std::string& key) {
  return !key.empty() && key.size() <= kMaxKeyLength && key.find_first_of("'% ") == std::string::npos;
}

bool wispconfig::isAdministratorKey(const std::string& key) {
  // Each names a program to run, a folder that the service reads, writes, serves or cleans, or
  // the server that receives the customer's sign-in.
  static const char* const kKeys[] = {platform::kSystemInfoProgramKey,     "platform.MountRoots",
                                      cfgkey::kel_WriteDir.name,           cfgkey::kel_LogDir.name,
                                      cfgkey::kel_AppPathDir.name,         cfgkey::kel_InstallerDir.name,
                                      cfgkey::internet_ServerOverride.name};
  for (const char* k : kKeys)
    if (key == k) return true;
  return false;
}

bool wispconfig::setValue(const std::string& key, const std::string& value, const std::string& comment,
                          bool log) {
  if (key.empty() || key.size() > kMaxKeyLength || value.size() > kMaxValueLength) {
    logger()->Log(LL_INFO, "configuration", "configuration value rejected - length problem");
    return false;
  }
  if (key.find_first_of("'% ") != std::string::npos) {
    logger()->Log(LL_INFO, "configuration", "configuration value rejected - unacceptable characters");
    return false;
  }
  const std::string stored = storedForm(key, value);
  if (log) {
    const bool secret = isProxyUser(key) || isProxyPwd(key) || looksSecret(key);
    logger()->LogFmt(LL_INFO, "", "Setting cfg value [%s]=[%s]", key.c_str(),
                     secret ? "***" : stored.c_str());
  }
  wispdb db(dbpath_);
  // One transaction, so that two writers of a new key cannot both try to insert it.
  wispdb::transaction tx(db);
  bool ok = true;
  if (doesparamexist(db, key)) {
    if (!value.empty())
      ok = db.execute("update configuration set value = ? where parameter = ?", stored, key) == SQLITE_OK;
    if (!comment.empty())
      ok =
          db.execute("update configuration set comment = ? where parameter = ?", comment, key) == SQLITE_OK &&
          ok;
  } else if (comment.empty()) {
    ok = db.execute("insert into configuration (parameter, value) values (?, ?)", key, stored) == SQLITE_OK;
  } else {
    ok = db.execute("insert into configuration (parameter, value, comment) values (?, ?, ?)", key, stored,
                    comment) == SQLITE_OK;
  }
  if (!ok) {
    tx.rollback();
    return false;
  }
  if (tx.commit() != SQLITE_OK) return false;
  // The writer pays for the new snapshot, not the next reader.
  ConfigCache::instance().load(dbpath_);
  return true;
}

bool wispconfig::delValue(const std::string& key) {
  wispdb db(dbpath_);
  if (db.execute("delete from configuration where parameter = ?", key) != SQLITE_OK) return false;
  ConfigCache::instance().load(dbpath_);
  return true;
}

std::string wispconfig::GetClientType() {
  const std::string type = getValue(cfgkey::client_type.name, cfgkey::client_type.def);
  return type.empty() ? "riri_apple" : type;
}

void wispconfig::setClientType(const std::string& type) {
  if (type.empty()) return;
  logger()->LogFmt(LL_DBG1, "", "client type set as:'%s'", type.c_str());
  setValue(cfgkey::client_type.name, type, "", true);
}

std::string wispconfig::GetAppVersion() { return KEL_APP_VERSION; }

std::string wispconfig::GetOSVersion() {
  // This platform names its release in os-release rather than through a command.
  std::string v = osReleaseVersion("/etc/os-release");
  if (v.empty()) v = osReleaseVersion("/usr/lib/os-release");
  std::string out;
  for (char c : v)
    if (c != ' ' && c != '\r' && c != '\n') out += c;
  return out;
}

std::string wispconfig::GetOSPlatform() {
  const std::string p = getValue(cfgkey::show_all_services.name, cfgkey::show_all_services.def);
  return p.empty() ? "Apple" : p;
}

std::string wispconfig::GetCPUType() {
  std::string arch = envValue("HOSTTYPE") + envValue("MACHTYPE");
  // Shells seldom export these two; the kernel's machine name says the same.
  if (arch.empty()) {
    utsname u{};
    if (uname(&u) == 0) arch = u.machine;
  }
  for (const char* amd64 : {"x86_64", "AMD64", "Intel64"})
    if (arch.find(amd64) != std::string::npos) return "amd64";
  return "x86";
}

void wispconfig::logSysInfo() {
  const char* os = std::getenv("OSTYPE");
  const char* host = std::getenv("HOSTTYPE");
  const char* mach = std::getenv("MACHTYPE");
  if (os == nullptr && host == nullptr && mach == nullptr) return;
  logger()->LogFmt(LL_INFO, "", "system info:'%s' arch:'%s' proc_ident:'%s'", os ? os : "", host ? host : "",
                   mach ? mach : "");
}

std::string wispconfig::getUserHomeDir() {
  std::string home = envValue("HOME");
  if (home.empty()) home = envValue("HOMEPATH");
  return home.empty() ? "." : home;
}

std::string wispconfig::GetWispServer() {
  std::string base = getValue(overrideKey_, defaultServer_);
  if (base.empty() || base.find("://") == std::string::npos) base = defaultServer_;
  if (base.back() != '/') base += '/';
  return base;
}

bool wispconfig::GetProxyConfig(PROXY_CONFIG& cfg) {
  cfg.enabled = isTrue(getValue(cfgkey::proxy_enabled.name, cfgkey::proxy_enabled.def));
  cfg.auth = isTrue(getValue(cfgkey::proxy_auth.name, cfgkey::proxy_auth.def));
  cfg.proxy = getValue(cfgkey::proxy_proxy.name, cfgkey::proxy_proxy.def);
  cfg.user = getValue(cfgkey::proxy_user.name, cfgkey::proxy_user.def);
  cfg.password = getValue(cfgkey::proxy_pwd.name, cfgkey::proxy_pwd.def);
  return true;
}

std::string wispconfig::GetDeviceLogPath() {
  const std::string dir = getValue(cfgkey::kel_WriteDir.name, cfgkey::kel_WriteDir.def);
  if (dir.empty()) {
    logger()->Log(LL_ERROR, "GetDeviceLogPath",
                  "WriteDir was not found - devices logging consequently disabled.");
    return std::string();
  }
  return dir + "/log/deviceslog.db";
}

void wispconfig::SetWriteDir(const std::string& dir) { setValue(cfgkey::kel_WriteDir.name, dir, "", true); }

void wispconfig::SetLogDir(const std::string& dir) { setValue(cfgkey::kel_LogDir.name, dir, "", true); }

void wispconfig::SetAppPath(const std::string& exePath) {
  logger()->LogFmt(LL_INFO, "", "SetAppPath:'%s'", exePath.c_str());
  if (exePath.empty()) return;
  setValue(cfgkey::kel_AppPathDir.name, boost::filesystem::path(exePath).parent_path().string(), "", true);
}
