#include "TechSupportCmd.h"

#include "CritSect.h"
#include "techsupport.h"
#include "wispdb.h"

#include <boost/format.hpp>

namespace {
// Serialises /TechSupport alone, for the whole of each request.
CritSect s_cs;
}  // namespace

int TechSupportCmd::HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                                  std::vector<HttpHdr>&, std::string& respHeader, std::string& respBody) {
  CritSectLock lock(s_cs);
  int status = 500;
  respBody.clear();
  std::string loginUser, passhash, custnum;
  if (wispdb().getLogin(sessionId != nullptr ? sessionId : "", loginUser, passhash, custnum)) {
    const std::string user = userName != nullptr ? userName : "";
    const auto it = params.find("action");
    const std::string action = it == params.end() ? "" : it->second;
    techsupport support;
    if (action == "clearcache") {
      status = support.clearcache(user, custnum);
    } else if (action == "put_logfile") {
      status = support.uploadlog(user, passhash, custnum);
    }
  }
  // The failed log copy has a code of its own, which is no reply status.
  if (!HttpCmd::IsHttpCode(status)) status = 500;
  respHeader = (boost::format("HTTP/1.1 %d %s\r\n") % status % HttpCmd::GetHttpDesc(status)).str();
  if (status >= 200 && status <= 299) respHeader += "Cache: no-cache\r\n";
  return 0;
}
