#pragma once

#include "HttpCmd.h"

// "/eject": ejects the medium; its removal reaches the page as a device event.
class ejectCmd : public HttpCmd {
 public:
  ejectCmd() : HttpCmd(true) {}
  // Always 200 with the JSON header and an empty body.
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
