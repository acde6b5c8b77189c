#pragma once

#include "HttpCmd.h"

// "/getServicesList": the signed-in customer's line-up as JSON, narrowed by
// the page's filters or to one service, or a fresh sync of the services list
// from the maker's service.
class GetSvcsListCmd : public HttpCmd {
 public:
  GetSvcsListCmd() : HttpCmd(true) {}
  // Always 0; writes its own status line: 200, 205 for an empty line-up, 204 without a body.
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
