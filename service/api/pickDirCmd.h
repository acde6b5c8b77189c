#pragma once

#include "HttpCmd.h"

// "/pickDir": the folder tree of a medium, the folder to start from, and the folder chosen.
// One request at a time.
class pickDirCmd : public HttpCmd {
 public:
  pickDirCmd() : HttpCmd(true) {}
  // Always 0; 200 with the tree or the start folder, 500 with an empty body otherwise.
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
