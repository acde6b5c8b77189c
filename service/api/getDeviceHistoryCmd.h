#pragma once

#include "HttpCmd.h"

// "/getDeviceHistory": the entries of the devices log. `media_id` is read but does not
// narrow the list; the log has no customer column.
class getDeviceHistoryCmd : public HttpCmd {
 public:
  getDeviceHistoryCmd() : HttpCmd(true) {}
  // Always 0 with status 200; a devices log that cannot be read escapes to the dispatcher.
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
