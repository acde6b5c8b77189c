#pragma once

#include "HttpCmd.h"

// "/getServiceDetail": the detail record of one service version (`uid`, `version`) of
// the signed-in customer, with the description of the medium it needs.
class GetServiceDetailCmd : public HttpCmd {
 public:
  GetServiceDetailCmd() : HttpCmd(true) {}
  // Always 0; writes its own status line (401 when the session has no login).
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
