/*
 * Builds one JSON object that identifies the running program from its title, configured version
 * and build date.
 */
#include "GetVersionCmd.h"

#include "wispconfig.h"

#include <json/json.h>

const char* const KEL_BUILD_DATE = "Dec  7 2022";

int GetVersionCmd::HandleRequest(const char*, const char*, QueryParams&, std::vector<HttpHdr>&, std::string&,
                                 std::string& respBody) {
  Json::Value v(Json::objectValue);
  v["label"] = KEL_PRODUCT_TITLE;
  v["version"] = wispconfig().GetAppVersion();
  v["builddate"] = KEL_BUILD_DATE;
  const std::string clientType = wispconfig().getValue("client_type", "");
  // Without a configured client type the member is left out, not sent empty.
  if (!clientType.empty()) v["client_type"] = clientType;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  respBody = Json::writeString(builder, v);
  return 0;
}
