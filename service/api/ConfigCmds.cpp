/*
 * Reads and writes configuration values named by the request's parameters. The reader takes the
 * key from each parameter's value and ignores the parameter's name, while the writer takes the
 * name as the key and the value as what to store.
 */
#include "ConfigCmds.h"

#include "wispconfig.h"
#include "wispconfigkeys.h"
#include "wisplog.h"

#include <json/json.h>

namespace {
const char* tagOf(const char* userName) { return userName != nullptr && *userName != '\0' ? userName : "-"; }
}  // namespace

int GetConfigCmd::HandleRequest(const char*, const char* userName, QueryParams& params, std::vector<HttpHdr>&,
                                std::string&, std::string& respBody) {
  wispconfig config;
  // Without parameters this stays a JSON null, so the body is then the text null and not an empty
  // object.
  Json::Value reply;
  for (const auto& p : params) {
    const std::string& key = p.second;
    std::string value;
    // A key that is not valid still gets its member in the reply, with an empty value.
    if (wispconfig::isValidKey(key) && key != cfgkey::proxy_pwd.name) value = config.getValue(key, "");
    reply[key] = value;
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  respBody = Json::writeString(builder, reply);
  wisplog::GetInstance()->LogFmt(LL_DBG3, tagOf(userName), "getconfig RS: [%s]", respBody.c_str());
  return 0;
}

int SetConfigCmd::HandleRequest(const char*, const char* userName, QueryParams& params, std::vector<HttpHdr>&,
                                std::string&, std::string& respBody) {
  wispconfig config;
  bool refused = false;
  for (const auto& p : params) {
    if (wispconfig::isAdministratorKey(p.first)) {
      wisplog::GetInstance()->LogFmt(LL_WARN, tagOf(userName),
                                     "configuration key [%s] is set only by an administrator",
                                     p.first.c_str());
      refused = true;
      // Only this pair is skipped; the loop goes on, so a 400 can follow a request that was partly
      // stored.
      continue;
    }
    if (!config.setValue(p.first, p.second, "", true)) refused = true;
  }
  respBody.clear();
  return refused ? 400 : 0;
}
