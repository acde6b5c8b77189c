/*
 * Passes the cleaned filter parameters and the customer number of the session's login to
 * getfilters, which fills the body and chooses the status.
 */
#include "GetFiltersCmd.h"

#include "JsonReply.h"
#include "QueryValue.h"
#include "SessionLogin.h"
#include "getfilters.h"
#include "wisplog.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace {

// Without the quotes and blanks a page may wrap a value in.
std::string trimmed(std::string value) {
  // Only the two ends are trimmed, in any mix of the three characters: '"A 320" ' becomes A 320
  // with its inner blank kept.
  boost::trim_if(value, boost::is_any_of("\"' "));
  return value;
}

}  // namespace

int GetFiltersCmd::HandleRequest(const char* sessionId, const char*, QueryParams& params,
                                 std::vector<HttpHdr>&, std::string& respHeader, std::string& respBody) {
  respBody.clear();
  // Stands unless the login can be read, so a session without one gets a 401 with the body cleared
  // above.
  int status = 401;
  SessionLogin login;
  if (login.read(sessionId)) {
    const std::string type = queryValue(params, "type");
    const std::string smartfolder = queryValue(params, "smartfolder");
    const std::string aircraft = queryValue(params, "aircraft");
    wisplog::GetInstance()->LogFmt(LL_DBG2, login.user.c_str(),
                                   "GetFiltersCmd  type:'%s' smartfolder:'%s' aircraft:'%s'", type.c_str(),
                                   smartfolder.c_str(), aircraft.c_str());
    status = getfilters().getFilter(login.custnum, trimmed(type), trimmed(smartfolder), respBody);
  }
  respHeader = jsonreply::header(status);
  return 0;
}
