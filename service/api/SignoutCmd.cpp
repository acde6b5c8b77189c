#include "SignoutCmd.h"

#include "SessionMgr.h"

int SignoutCmd::HandleRequest(const char* sessionId, const char* userName, QueryParams&,
                              std::vector<HttpHdr>&, std::string&, std::string&) {
  SessionMgr::GetInstance()->RemoveSession(userName != nullptr ? userName : "",
                                           sessionId != nullptr ? sessionId : "");
  return 0;
}
