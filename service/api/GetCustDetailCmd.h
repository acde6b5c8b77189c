#pragma once

#include "HttpCmd.h"

// "/getCustDetail": the customer record of the signed-in user.
class GetCustDetailCmd : public HttpCmd {
 public:
  GetCustDetailCmd() : HttpCmd(true) {}
  // Always 0; writes its own status line (401 when the session has no login).
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
