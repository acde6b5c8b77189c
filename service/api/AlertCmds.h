#pragma once

#include "HttpCmd.h"

// The alert commands of the web pages. They reach the alerts through the
// signed-in user of the request's user name; members of the dispatcher.

// "/getAlertList": the customer's alerts; `forceupdate` "true" first asks the
// worker loop for a refresh, without waiting for it.
class GetAlertList : public HttpCmd {
 public:
  GetAlertList() : HttpCmd(true) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};

// "/setAlertViewed": `viewed` "yes" marks the alert `id` read, "no" unread.
class SetAlertViewed : public HttpCmd {
 public:
  SetAlertViewed() : HttpCmd(true) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};

// "/getAlertCount": {"count":N} of the unread alerts, without a line feed.
class GetAlertCount : public HttpCmd {
 public:
  GetAlertCount() : HttpCmd(true) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
