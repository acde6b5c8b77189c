#pragma once

#include "HttpCmd.h"

#include <string>

class wispdb;

// "/getAppUpdate": whether an update of this program waits for the signed-in
// customer (the service row 1234), and whether it is the only service left.
class AppUpdateCmd : public HttpCmd {
 public:
  AppUpdateCmd() : HttpCmd(true) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;

  // True when the update is the customer's only service without a reason to be disabled.
  bool isMandatoryUpdate(wispdb& db, const std::string& custnum);
};
