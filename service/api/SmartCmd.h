#pragma once

#include "HttpCmd.h"

// "/smartFolder": lists, adds, renames and deletes the customer's smart
// folders. One edit at a time; the maker's service is never waited for under
// that lock.
class SmartCmd : public HttpCmd {
 public:
  SmartCmd() : HttpCmd(true) {}
  // Always 0; the status line (200 when the action succeeded, else 400) is written here.
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
