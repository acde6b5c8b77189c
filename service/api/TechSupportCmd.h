#pragma once

#include "HttpCmd.h"

// "/TechSupport": `action` "clearcache" clears the downloaded data (the
// service stops; the next start removes the data), "put_logfile" uploads the
// log for a support case. One request at a time. The reply is a status line
// only; a successful clear-cache ends in the dispatcher's 202.
class TechSupportCmd : public HttpCmd {
 public:
  TechSupportCmd() : HttpCmd(true) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
