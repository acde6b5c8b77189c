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
  int status = 200;
  std::string user, pwhash, custnum;
  if (wispdb().getLogin(sessionId != nullptr ? sessionId : "", user, pwhash, custnum)) {
    const std::string action = boost::to_lower_copy(queryValue(params, "action"));
    smart* folders = smart::Instance();
    bool done = false;
    bool lastFolderGone = false;
    {
      // Serialises the folder edits, whose checks and writes span several
      // statements; the maker's service is called after it is released.
      CritSectLock hold(s_cs);
      if (action == "add") {
        done = folders->addSF(custnum, queryValue(params, "name"), queryValue(params, "uids"));
      } else if (action == "delete") {
        done = folders->delLocalSF(custnum, queryValue(params, "name"), queryValue(params, "uids"),
                                   lastFolderGone);
      } else if (action == "rename") {
        done = folders->renSF(custnum, queryValue(params, "from"), queryValue(params, "to"));
      } else {
        done = folders->getSF(custnum, respBody);
      }
    }
    // Also after an edit that failed half way; before the maker is called, which may take long.
    SyncNeighbours::current().updateUserSmartFolders(user);
    if (lastFolderGone) folders->remote_delallsf(user, pwhash);
    status = done ? 200 : 400;
  }
  char line[64];
  std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\n", status, GetHttpDesc(status));
  respHeader = line;
  if (respBody.empty()) respHeader += "Cache: no-cache\r\n";
  return 0;
}
