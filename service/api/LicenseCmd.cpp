#include "LicenseCmd.h"

#include "QueryValue.h"
#include "SessionMgr.h"
#include "license.h"
#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/algorithm/string/predicate.hpp>

int LicenseCmd::HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                              std::vector<HttpHdr>&, std::string&, std::string&) {
  const std::string user = userName != nullptr ? userName : "";
  const std::string agree = queryValue(params, "agree");
  const std::string type = queryValue(params, "licensetype");
  wisplog* log = wisplog::GetInstance();

  if (!boost::iequals(agree, "yes")) {
    // Without the agreement the user may not go on working. Like a sign-out, a login
    // that was not to be remembered goes with the session (offline sign-in, syncs).
    if (SessionMgr::GetInstance()->RemoveSession(user, sessionId != nullptr ? sessionId : ""))
      wispdb().endLogin(user);
    log->Log(LL_WARN, user, "User " + type + " license NOT accepted");
    return 0;
  }
  int kind = 2;
  if (boost::iequals(type, "data")) {
    kind = license::data;
  } else if (boost::iequals(type, "software")) {
    kind = license::software;
  }
  license(user.c_str())
      .AcceptLicense(static_cast<license::licenseType>(kind), wispconfig().GetAppVersion().c_str());
  log->Log(LL_INFO, user, "User " + type + " license accepted");
  return 0;
}
