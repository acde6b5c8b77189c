#pragma once

#include "HttpCmd.h"

#include <string>

// "/redirect/<name>": fetches a licence agreement's text from the maker's web
// service for the page, or hands the page only the agreement's address.
class RedirectCmd : public HttpCmd {
 public:
  // The name is also the last segment of the maker's address.
  explicit RedirectCmd(std::string name) : HttpCmd(false), name_(std::move(name)) {}
  ~RedirectCmd() override {}

  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;

 private:
  const std::string name_;
};
