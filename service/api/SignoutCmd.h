#pragma once

#include "HttpCmd.h"

// "/signout": ends the user's session when the id is the current one, with
// its stored rows and, unless the user is remembered, the stored login.
class SignoutCmd : public HttpCmd {
 public:
  SignoutCmd() : HttpCmd(false) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
