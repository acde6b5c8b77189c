#pragma once

#include "HttpCmd.h"

// "/getLogHistory": the signed-in customer's recorded service activity, newest first,
// narrowed by `date_begin`, `uid` and `version`. The customer is always the session's;
// a `cust` value is not used.
class GetLogHistoryCmd : public HttpCmd {
 public:
  GetLogHistoryCmd() : HttpCmd(true) {}
  // Always 0; writes its own status line: 200, or 401 when the session has no login. A
  // store error escapes to the dispatcher.
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
