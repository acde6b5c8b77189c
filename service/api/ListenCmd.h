#pragma once

#include "HttpCmd.h"

// /listen: the page's long poll for events and progress of its customer.
class ListenCmd : public HttpCmd {
 public:
  ListenCmd() : HttpCmd(true) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
  // Ends every waiting poll; later ones answer 204 at once.
  static void Shutdown();
};
