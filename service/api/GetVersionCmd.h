#pragma once

#include "HttpCmd.h"
#include "kelversion.h"

// "/getVersion": names the program; the single-instance probe looks for its label.
class GetVersionCmd : public HttpCmd {
 public:
  GetVersionCmd() : HttpCmd(false) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};

extern const char* const KEL_BUILD_DATE;
