/*
 * Takes the customer number from the session's login, never from the parameters, and returns the
 * coverage text found for it.
 */
#include "GetCoverageDetailsCmd.h"

#include "JsonReply.h"
#include "QueryValue.h"
#include "SessionLogin.h"
#include "getcoveragedetails.h"

int GetCoverageDetailsCmd::HandleRequest(const char* sessionId, const char*, QueryParams& params,
                                         std::vector<HttpHdr>&, std::string& respHeader,
                                         std::string& respBody) {
  SessionLogin login;
  if (!login.read(sessionId)) {
    respBody.clear();
    respHeader = jsonreply::statusLine(401);
    return 0;
  }
  respBody = getcoveragedetails().getCovDetails(login.custnum, queryValue(params, "uid"),
                                                queryValue(params, "version"));
  // An empty text is the sign that nothing could be answered, and it alone turns the status into
  // 406.
  respHeader = jsonreply::headerAlwaysJson(respBody.empty() ? 406 : 200);
  return 0;
}
