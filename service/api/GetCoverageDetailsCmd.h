#pragma once

#include "HttpCmd.h"

// "/getCoverageDetails": the coverages of one service version (`uid`, `version`) of
// the signed-in customer.
class GetCoverageDetailsCmd : public HttpCmd {
 public:
  GetCoverageDetailsCmd() : HttpCmd(true) {}
  // Always 0; writes its own status line: 200, 406 without `uid` or `version`, 401
  // when the session has no login. A store error escapes to the dispatcher.
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
