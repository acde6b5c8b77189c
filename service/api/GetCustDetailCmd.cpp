/*
 * Reads the session's login and lets getcustdetail fill the body and choose the status, which
 * stays 401 when there is no login.
 */
#include "GetCustDetailCmd.h"

#include "JsonReply.h"
#include "SessionLogin.h"
#include "getcustdetail.h"

int GetCustDetailCmd::HandleRequest(const char* sessionId, const char*, QueryParams&, std::vector<HttpHdr>&,
                                    std::string& respHeader, std::string& respBody) {
  respBody.clear();
  int status = 401;
  SessionLogin login;
  if (login.read(sessionId)) status = getcustdetail().getcustdetailList(login, respBody);
  respHeader = jsonreply::header(status);
  return 0;
}
