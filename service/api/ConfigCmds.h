#pragma once

#include "HttpCmd.h"

// "/getConfig": the values of the keys that the parameters' values name; the
// proxy password always reads as empty. No session needed.
class GetConfigCmd : public HttpCmd {
 public:
  GetConfigCmd() : HttpCmd(false) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};

// "/setConfig": stores each parameter as key and value. Answers 400 when a pair
// was refused: by the store's rules, or because its key is set only by an
// administrator (no session is needed here, so nothing that names a program or
// a folder to run, serve or write is set this way). The other pairs are stored.
class SetConfigCmd : public HttpCmd {
 public:
  SetConfigCmd() : HttpCmd(false) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
