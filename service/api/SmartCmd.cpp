#include "SmartCmd.h"

#include "CritSect.h"
#include "QueryValue.h"
#include "SyncNeighbours.h"
#include "smart.h"
#include "wispdb.h"

#include <boost/algorithm/string/case_conv.hpp>

#include <cstdio>

namespace {

CritSect s_cs;

}  // namespace

int SmartCmd::HandleRequest(const char* sessionId, const char*, QueryParams& params, std::vector<HttpHdr>&,
                            std::string& respHeader, std::string& respBody) {
  CritSectLock hold(s_cs);
  int status = 200;
  std::string user, pwhash, custnum;
  if (wispdb().getLogin(sessionId != nullptr ? sessionId : "", user, pwhash, custnum)) {
    const std::string action = boost::to_lower_copy(queryValue(params, "action"));
    smart* folders = smart::Instance();
    bool done = false;
    if (action == "add") {
      done = folders->addSF(custnum, queryValue(params, "name"), queryValue(params, "uids"));
    } else if (action == "delete") {
      done = folders->delSF(custnum, user, pwhash, queryValue(params, "name"), queryValue(params, "uids"));
    } else if (action == "rename") {
      done = folders->renSF(custnum, queryValue(params, "from"), queryValue(params, "to"));
    } else {
      done = folders->getSF(custnum, respBody);
    }
    SyncNeighbours::current().updateUserSmartFolders(user);
    status = done ? 200 : 400;
  }
  char line[64];
  std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\n", status, GetHttpDesc(status));
  respHeader = line;
  if (respBody.empty()) respHeader += "Cache: no-cache\r\n";
  return 0;
}
