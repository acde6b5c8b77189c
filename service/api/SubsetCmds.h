#pragma once

#include "HttpCmd.h"

// The chart subset commands of the web pages. Each works only on a subscription of the
// signed-in user of the request's user name; a subscription of another user is not found and
// the dispatcher answers 202 with the thrown text.

// "/getSubset": the stored subset of the service `uid`, `version` with its estimate, the
// subscription's totals and its coverages.
class GetSubsetCmd : public HttpCmd {
 public:
  GetSubsetCmd() : HttpCmd(true) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};

// "/applySubset": the estimate of the subset given by `x1`, `y1`, `x2`, `y2`, `rwylen` and
// `icaos`; nothing is stored.
class ApplySubsetCmd : public HttpCmd {
 public:
  ApplySubsetCmd() : HttpCmd(true) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};

// "/saveSubset": stores the subset given as for /applySubset and sends it to the maker's
// service. 500 when it cannot be stored, 204 when it was stored but not sent, else 200 after
// asking the pages to reload their lists; the body stays empty.
class SaveSubsetCmd : public HttpCmd {
 public:
  SaveSubsetCmd() : HttpCmd(true) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};

// "/getAirports": the airports of the chart service `uid`, `version`; {"Airports": []} when
// the list cannot be made.
class GetAirportsCmd : public HttpCmd {
 public:
  GetAirportsCmd() : HttpCmd(true) {}
  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;
};
