/*
 * Resolves the session's customer and has the lookup fill the body and return the status, from
 * which the header is then built.
 */
#include "GetServiceDetailCmd.h"

#include "JsonReply.h"
#include "QueryValue.h"
#include "SessionLogin.h"
#include "getservicedetail.h"

int GetServiceDetailCmd::HandleRequest(const char* sessionId, const char*, QueryParams& params,
                                       std::vector<HttpHdr>&, std::string& respHeader,
                                       std::string& respBody) {
  const std::string uid = queryValue(params, "uid");
  const std::string version = queryValue(params, "version");
  respBody.clear();
  // Stands when the session has no login: the lookup is skipped and the body stays empty.
  int status = 401;
  SessionLogin login;
  if (login.read(sessionId))
    status = getservicedetail().getServiceDetail(login.custnum, uid, version, respBody);
  respHeader = jsonreply::headerUnlessFailed(status);
  return 0;
}
