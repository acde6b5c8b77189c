#include "wispconfig.h"

#include "encode.h"
#include "kelversion.h"
#include "wispconfigkeys.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/filesystem/path.hpp>
#include <boost/lexical_cast.hpp>

#include <sys/utsname.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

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
  wispdb db(dbpath_);
  bool found = false;
  std::string value;
  try {
    sqlite3pp::query q(wispdb::db_, "select value from configuration where parameter = ?");
    q.bind(1, key);
    auto it = q.begin();
    if (it != q.end()) {
      found = true;
      value = (*it).get<std::string>(0);
    }
  } catch (const sqlite3pp::database_error& e) {
    logger()->LogFmt(LL_ERROR, "", "Exception:'%s'", e.what());
    return def;
  }
  return found ? plainForm(key, value) : def;
}

int wispconfig::getValueInt(const std::string& key, const std::string& def) {
  if (!key.empty()) {
    wispdb db(dbpath_);
    try {
      sqlite3pp::query q(wispdb::db_, "select cast(value as integer) from configuration where parameter = ?");
      q.bind(1, key);
      auto it = q.begin();
      if (it != q.end()) {
        // Beyond the int range SQLite gives a 64-bit number; clamp rather than wrap.
        const long long v = (*it).get<long long>(0);
        if (v > INT32_MAX) return INT32_MAX;
        if (v < INT32_MIN) return INT32_MIN;
        return static_cast<int>(v);
      }
    } catch (const sqlite3pp::database_error& e) {
      logger()->LogFmt(LL_ERROR, "", "Exception:'%s'", e.what());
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
    const bool secret = isProxyUser(key) || isProxyPwd(key);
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
  return tx.commit() == SQLITE_OK;
}

bool wispconfig::delValue(const std::string& key) {
  wispdb db(dbpath_);
  return db.execute("delete from configuration where parameter = ?", key) == SQLITE_OK;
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
