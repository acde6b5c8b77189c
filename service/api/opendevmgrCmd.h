#pragma once

#include "HttpCmd.h"
#include "exec_stream.h"

#include <mutex>

// "/opendevmgr": opens the system-information program. The handle keeps the
// program started last, so a second request while it is still open fails
// with the handle's text (the dispatcher's 202) and starts nothing.
class opendevmgrCmd : public HttpCmd {
 public:
  opendevmgrCmd() : HttpCmd(false) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;

 private:
  // Requests run on several server threads; the handle serves one at a time.
  std::mutex mutex_;
  exec_stream_t child_;
};
