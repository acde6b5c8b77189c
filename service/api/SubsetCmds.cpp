/*
 * Serves the chart subset requests: reading the stored subset, sizing a proposed one, saving one
 * and listing airports. Each handler builds its subset from the request's values and the user name
 * and leaves the work to chartSubset. Sizing and saving read the same parameters through one
 * helper, so a size shown to the user belongs to the same selection that a save would store.
 */
#include "SubsetCmds.h"

#include "ChartSubsetRecord.h"
#include "QueryValue.h"
#include "stats.h"
#include "wispdb.h"

namespace {

std::string nameOf(const char* userName) { return userName != nullptr ? userName : ""; }

chartSubset::ChartSubset fromRequest(const QueryParams& params, const char* userName) {
  return chartSubset::ChartSubset(queryValue(params, "uid"), queryValue(params, "version"), nameOf(userName),
                                  queryValue(params, "x1"), queryValue(params, "y1"),
                                  queryValue(params, "x2"), queryValue(params, "y2"),
                                  queryValue(params, "rwylen"), queryValue(params, "icaos"));
}

}  // namespace

int GetSubsetCmd::HandleRequest(const char*, const char* userName, QueryParams& params, std::vector<HttpHdr>&,
                                std::string&, std::string& respBody) {
  // Built without corners, runway length or airports, unlike the subsets from fromRequest.
  chartSubset::ChartSubset subset(queryValue(params, "uid"), queryValue(params, "version"), nameOf(userName));
  respBody = subset.toJson();
  return 0;
}

int ApplySubsetCmd::HandleRequest(const char*, const char* userName, QueryParams& params,
                                  std::vector<HttpHdr>&, std::string&, std::string& respBody) {
  respBody = fromRequest(params, userName).jsonSize();
  return 0;
}

int SaveSubsetCmd::HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                                 std::vector<HttpHdr>&, std::string&, std::string&) {
  chartSubset::ChartSubset subset = fromRequest(params, userName);
  // The local save comes first. If the upload then fails, the reply is 204 rather than an error,
  // and no refresh event is raised.
  if (!subset.saveSubset()) return 500;
  if (!subset.uploadSubset()) return 204;
  std::string user, passhash, custnum;
  // Events are addressed by customer number, which the user name alone does not give. Without a
  // login the event is skipped and the reply is still 200.
  if (wispdb().getLogin(sessionId != nullptr ? sessionId : "", user, passhash, custnum))
    stats::Instance()->DoSetEvent(custnum, stats::EV_REFRESH_NEEDED, "", "", "", "", {}, false);
  return 200;
}

int GetAirportsCmd::HandleRequest(const char*, const char* userName, QueryParams& params,
                                  std::vector<HttpHdr>&, std::string&, std::string& respBody) {
  respBody =
      chartSubset::getAirportList(nameOf(userName), queryValue(params, "uid"), queryValue(params, "version"));
  // Gives the page a valid JSON object to parse even when there is no list.
  if (respBody.empty()) respBody = "{\"Airports\": []}";
  return 0;
}
