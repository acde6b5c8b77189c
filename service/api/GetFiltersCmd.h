#pragma once

#include "HttpCmd.h"

// "/getFilters": the choices of one filter of the services view (`type`) for the
// signed-in customer; `smartfolder` narrows the aircraft list.
class GetFiltersCmd : public HttpCmd {
 public:
  GetFiltersCmd() : HttpCmd(true) {}
  // Always 0; writes its own status line (401 when the session has no login).
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
