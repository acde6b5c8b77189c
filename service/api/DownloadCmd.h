#pragma once

#include "HttpCmd.h"

// "/download": starts, pauses or cancels the downloads of the listed lines of
// the signed-in user. The lines' queues do the work; this answers at once.
class DownloadCmd : public HttpCmd {
 public:
  DownloadCmd() : HttpCmd(true) {}
  // 0 when done; 202 with the text for the user when a line refuses to start
  // or the action is unknown.
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
