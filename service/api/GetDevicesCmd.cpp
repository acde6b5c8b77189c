/*
 * Offers services to the devices first and lists the devices afterwards, so the listing follows
 * the targets that were just reset.
 */
#include "GetDevicesCmd.h"

#include "QueryValue.h"
#include "getdevices.h"
#include "wisplog.h"

int GetDevicesCmd::HandleRequest(const char*, const char* userName, QueryParams& params,
                                 std::vector<HttpHdr>&, std::string&, std::string& respBody) {
  const std::string ids = queryValue(params, "id");
  const std::string user = userName ? userName : "";
  getdevices* devices = getdevices::Instance();
  if (devices == nullptr) {
    wisplog::GetInstance()->Log(LL_ERROR, "", "Failed to initialize devices manager class");
    return 500;
  }
  if (!ids.empty()) {
    // The ids are resolved before resetTargets is entered, so a refused id throws while the
    // earlier targets still stand.
    devices->resetTargets(user, getServicePtrs(ids, user));
    respBody = devices->getJson();
    return 0;
  }
  devices->resetTargets(user, {});
  respBody = devices->getJson();
  wisplog::GetInstance()->Log(LL_DBG3, "GetDevicesCmd", "output from getJson call: '" + respBody + "'");
  return 0;
}
