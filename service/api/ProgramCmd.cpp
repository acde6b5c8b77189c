/*
 * Checks a transfer request and starts each requested line on the target device. The lines are
 * collected first, from an id list or from one uid and version, then the device, the consent to
 * overwrite and the chosen folder are checked. No line is started until all these checks have
 * passed, and a refusal puts its text for the user in the body.
 */
#include "ProgramCmd.h"

#include <boost/make_shared.hpp>

#include "ActiveUserList.h"
#include "Device.h"
#include "QueryValue.h"
#include "ServiceLine.h"
#include "getdevices.h"
#include "urlUtils.h"
#include "wisplog.h"

int ProgramCmd::HandleRequest(const char*, const char* userName, QueryParams& params, std::vector<HttpHdr>&,
                              std::string&, std::string& respBody) {
  wisplog* log = wisplog::GetInstance();
  const std::string user = userName != nullptr ? userName : "";
  const std::string target = queryValue(params, "target");
  const std::string rel = urlUtils().url_decode(queryValue(params, "rel"));
  const boost::shared_ptr<Device> device = getdevices::Instance()->getById(target);

  std::vector<boost::shared_ptr<ServiceLine>> lines;
  const std::string ids = queryValue(params, "id");
  if (!ids.empty()) {
    lines = getServicePtrs(ids, user);
  } else {
    const std::string uid = queryValue(params, "uid"), version = queryValue(params, "version");
    // Only the session user's own line.
    const auto line = ActiveUserList::instance()->getService(user, uid, version);
    if (!line) {
      log->LogFmt(LL_ERROR, "", "Transfer command unable to find service %s_%s.", uid.c_str(),
                  version.c_str());
      respBody = "Service not available.";
      return 202;
    }
    lines.push_back(line);
  }

  // One line of category 2 may go ahead without a device. Two such lines, or one of another
  // category, need a device.
  const bool appUpdateAlone = lines.size() == 1 && lines.front()->category == 2;
  if (!device && !appUpdateAlone) {
    // The device list is refreshed, but the target is not looked up again, so this request is
    // still refused.
    getdevices::Instance()->update();
    log->LogFmt(LL_WARN, "", "Transfer command unable to find device id %s", target.c_str());
    respBody = "Unable to find device.";
    return 202;
  }
  // Asked before any line is started; the page repeats the request with erase=1 once the user has
  // agreed.
  if (device && device->writeIsDestructive() && queryValue(params, "erase") != "1") return 272;

  // One counter, starting at 0, is shared by all lines of this request. Shared ownership lets it
  // outlive this call.
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  // A card has no folders. The pick travels with each queued line, so a later
  // request cannot move the folder of a transfer already waiting.
  const std::string pick = device && device->deviceType == Device::DT_FILESYSTEM ? rel : std::string();
  if (device) {
    // A volume builds its staging folder on the pick; one outside it is refused.
    if (!pick.empty() && !device->getRootPath().empty() && device->stageDirFor(pick).empty()) {
      respBody = "The selected folder is not on the device.";
      return 202;
    }
    log->LogFmt(LL_INFO, "", "Transferring to: '%s' '%s' freesize:%s totalsize:%s",
                device->getDisplayLabel().c_str(), device->getDeviceTypeString().c_str(),
                device->getFreeSizeString().c_str(), device->getTotalSizeString().c_str());
  }
  const std::string keep = queryValue(params, "keep");
  for (const auto& line : lines) {
    // The first refusal ends the loop. Lines before it have already been started and are not taken
    // back here.
    const std::string refusal = line->programStart(target, counter, keep, pick);
    if (!refusal.empty()) {
      respBody = refusal;
      return 202;
    }
  }
  return 0;
}
