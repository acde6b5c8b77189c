/*
 * Replies with the device log as JSON. The header is set after the log was read, so an exception
 * leaves it unset.
 */
#include "getDeviceHistoryCmd.h"

#include "JsonReply.h"
#include "QueryValue.h"
#include "getdevicehistory.h"

int getDeviceHistoryCmd::HandleRequest(const char*, const char*, QueryParams& params, std::vector<HttpHdr>&,
                                       std::string& respHeader, std::string& respBody) {
  respBody = getdevicehistory().getLog(queryValue(params, "media_id"), 0, 0);
  respHeader = jsonreply::header(200);
  return 0;
}
