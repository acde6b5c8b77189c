#pragma once

#include "HttpCmd.h"

// "/getDevices": offers the services of `id` (or, without it, the user's own
// lines) to every device, then lists the devices as drop targets.
class GetDevicesCmd : public HttpCmd {
 public:
  GetDevicesCmd() : HttpCmd(true) {}
  // 0 with {"Devices":[...]}; 500 without a device manager. A list of ids
  // the line-up refuses throws the text for the user.
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
