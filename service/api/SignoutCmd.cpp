#include "SignoutCmd.h"

#include "SessionMgr.h"
#include "wispdb.h"

int SignoutCmd::HandleRequest(const char* sessionId, const char* userName, QueryParams&,
                              std::vector<HttpHdr>&, std::string&, std::string&) {
  const std::string user = userName != nullptr ? userName : "";
  // The stored rows go too: a login that was not to be remembered must not
  // outlive its sign-out (offline sign-in, background syncs).
  if (SessionMgr::GetInstance()->RemoveSession(user, sessionId != nullptr ? sessionId : ""))
    wispdb().endLogin(user);
  return 0;
}
