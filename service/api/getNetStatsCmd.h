#pragma once

#include "HttpCmd.h"

// "/getNetStats": the computer's running IPv4 interfaces as JSON, or null.
class getNetStatsCmd : public HttpCmd {
 public:
  getNetStatsCmd() : HttpCmd(true) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
