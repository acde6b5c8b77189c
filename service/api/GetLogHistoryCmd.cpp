/*
 * Resolves the session to its login and returns that customer's log as JSON, with the request's
 * filters handed on as text.
 */
#include "GetLogHistoryCmd.h"

#include "JsonReply.h"
#include "QueryValue.h"
#include "SessionLogin.h"
#include "getloghistory.h"

int GetLogHistoryCmd::HandleRequest(const char* sessionId, const char*, QueryParams& params,
                                    std::vector<HttpHdr>&, std::string& respHeader, std::string& respBody) {
  SessionLogin login;
  if (!login.read(sessionId)) {
    respBody.clear();
    respHeader = jsonreply::statusLine(401);
    return 0;
  }
  // A login without a customer number gets an empty JSON array and 200, and the log is not
  // queried.
  respBody = login.custnum.empty()
                 ? "[]"
                 : getloghistory().getLog(login.user, login.custnum, queryValue(params, "date_begin"),
                                          queryValue(params, "uid"), queryValue(params, "version"));
  respHeader = jsonreply::header(200);
  return 0;
}
