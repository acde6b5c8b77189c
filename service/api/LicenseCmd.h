#pragma once

#include "HttpCmd.h"

// "/license": the user's answer to a licence agreement. An acceptance is
// reported to the maker's web service; a refusal ends the user's session.
class LicenseCmd : public HttpCmd {
 public:
  LicenseCmd() : HttpCmd(true) {}
  ~LicenseCmd() override {}

  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
