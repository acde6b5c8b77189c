#pragma once

#include "HttpCmd.h"

#include <json/value.h>
#include <boost/shared_ptr.hpp>

class Device;

// "/getDeviceDetails": one medium with the services programmed onto it for
// the signed-in customer and whether each is current; with `showmeta`, the
// medium's raw metadata document.
class GetDeviceDetailsCmd : public HttpCmd {
 public:
  GetDeviceDetailsCmd() : HttpCmd(true) {}
  // 200 with a body, 204 without, 500 without a device manager.
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
  // Appends one entry per service of the customer recorded on the device.
  void GetProgrammed(const std::string& userName, const boost::shared_ptr<Device>& device,
                     const std::string& custnum, Json::Value& entries);
};
