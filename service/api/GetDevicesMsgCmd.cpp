/*
 * Looks up the reason a device recorded against a service, which the page names either by the id
 * of a line or by uid and version. An id takes precedence and replaces both other values with
 * those of the user's line.
 */
#include "GetDevicesMsgCmd.h"

#include "ActiveUserList.h"
#include "QueryValue.h"
#include "getdevices.h"
#include "metaData.h"

#include <mutex>
#include <shared_mutex>

int GetDevicesMsgCmd::HandleRequest(const char*, const char* userName, QueryParams& params,
                                    std::vector<HttpHdr>&, std::string&, std::string& respBody) {
  const std::string id = queryValue(params, "id");
  std::string uid = queryValue(params, "uid");
  std::string version = queryValue(params, "version");
  const std::string mediaId = queryValue(params, "media_id");
  if (!id.empty()) {
    // Only the session user's own line, as everywhere a request names one.
    const boost::shared_ptr<User> user = ActiveUserList::instance()->getUser(userName ? userName : "");
    const boost::shared_ptr<ServiceLine> line =
        user ? user->getService(id) : boost::shared_ptr<ServiceLine>();
    // An id that is not among the user's lines ends with an empty body, even if uid and version
    // were given too.
    if (!line) return 0;
    // One shared lock covers both reads, so uid and version belong to the same state of the line;
    // it ends with this block, before the device is asked.
    std::shared_lock<std::shared_mutex> lock(line->lineLock());
    uid = line->unique_service_id();
    version = line->version;
  }
  getdevices* devices = getdevices::Instance();
  // A missing device manager and an unknown medium both end as an empty reason, and so as an empty
  // body.
  const boost::shared_ptr<Device> device = devices ? devices->getById(mediaId) : boost::shared_ptr<Device>();
  const std::string reason = device ? device->getTargetErrorMsgs(uid, version) : std::string();
  if (reason.empty()) return 0;
  // The reasons quote paths and values from outside: written as a JSON string.
  Json::Value body(Json::objectValue);
  body["reason"] = reason;
  respBody = metaData::toCompactJson(body);
  return 0;
}
