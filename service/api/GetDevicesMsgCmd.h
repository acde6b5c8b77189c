#pragma once

#include "HttpCmd.h"

// "/getDropTargetMsg": why a device refused a service at the last offer.
class GetDevicesMsgCmd : public HttpCmd {
 public:
  GetDevicesMsgCmd() : HttpCmd(true) {}
  // 0 with {"reason":"<text>"}, or an empty body when nothing was recorded.
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
