/*
 * Keeps settings as text in one map shared by all wispconfig objects, under a single mutex. A
 * value set through one object is therefore seen by the others, and the typed getters build on
 * getValue with their own defaults.
 */
#include "wispconfig.h"

#include <map>
#include <mutex>

namespace {
std::mutex g_mutex;
std::map<std::string, std::string>& values() {
  static std::map<std::string, std::string> v;
  return v;
}
// Only the first character decides: "Yes", "true" and "1" are on, while "0", "on" and "" are off.
bool flag(const std::string& v) { return !v.empty() && std::string("TtYy1").find(v[0]) != std::string::npos; }
}  // namespace

std::string wispconfig::getValue(const std::string& key, const std::string& def) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = values().find(key);
  return it == values().end() ? def : it->second;
}

bool wispconfig::setValue(const std::string& key, const std::string& value, const std::string&, bool) {
  std::lock_guard<std::mutex> lock(g_mutex);
  values()[key] = value;
  return true;
}

bool wispconfig::delValue(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  values().erase(key);
  return true;
}

bool wispconfig::GetProxyConfig(PROXY_CONFIG& cfg) {
  cfg.enabled = flag(getValue("proxy.enabled", "0"));
  cfg.auth = flag(getValue("proxy.auth", "0"));
  cfg.proxy = getValue("proxy.proxy", "");
  cfg.user = getValue("proxy.user", "");
  cfg.password = getValue("proxy.pwd", "");
  return true;
}

std::string wispconfig::GetWispServer() {
  std::string base = getValue("internet.ServerOverride", "https://services.quorvane.invalid/kel/");
  // An override without a scheme is replaced by the default address. This also catches an empty
  // one, so back() below has a character to read.
  if (base.find("://") == std::string::npos) base = "https://services.quorvane.invalid/kel/";
  if (base.back() != '/') base += '/';
  return base;
}

std::string wispconfig::GetClientType() {
  const std::string t = getValue("client_type", "");
  return t.empty() ? "riri_apple" : t;
}
