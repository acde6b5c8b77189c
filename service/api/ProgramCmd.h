#pragma once

#include "HttpCmd.h"

// "/program": queues the listed lines of the signed-in user for a transfer
// onto the device `target`; the transfer thread does the work.
class ProgramCmd : public HttpCmd {
 public:
  ProgramCmd() : HttpCmd(true) {}
  // 200 when queued; 202 with the text for the user on a refusal; 272 when
  // the user must first agree to overwrite the medium.
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
