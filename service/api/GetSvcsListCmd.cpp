#include "GetSvcsListCmd.h"

#include "ActiveUserList.h"
#include "QueryValue.h"
#include "User.h"
#include "getservices.h"
#include "stats.h"
#include "urlUtils.h"
#include "wispdb.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/format.hpp>

namespace {

// Without the quotes and blanks a page may wrap a value in.
std::string trimmed(std::string value) {
  boost::trim_if(value, boost::is_any_of("\"' "));
  return value;
}

std::string decodedFilter(const QueryParams& params, const char* key) {
  const std::string raw = queryValue(params, key);
  std::string out(raw.size() + 1, '\0');
  out.resize(urlUtils().url_decode(raw.c_str(), raw.size(), &out[0], out.size()));
  return trimmed(out);
}

}  // namespace

int GetSvcsListCmd::HandleRequest(const char* sessionId, const char*, QueryParams& params,
                                  std::vector<HttpHdr>&, std::string& respHeader, std::string& respBody) {
  // No lock of its own: the registry, the user and each line guard what is
  // read, a forced sync runs on a thread of its own, and one request waiting
  // for a busy line must not hold up the others.
  int status = 204;
  std::string user, passhash, custnum;
  getservices* services = getservices::Instance();
  if (services != nullptr &&
      wispdb().getLogin(sessionId != nullptr ? sessionId : "", user, passhash, custnum)) {
    const std::string uid = queryValue(params, "uid");
    const std::string version = queryValue(params, "version");
    const std::string force = boost::to_lower_copy(trimmed(queryValue(params, "forceupdate")));
    if (force == "true") {
      services->forceupdate(user, passhash);
    } else if (const boost::shared_ptr<User> owner = ActiveUserList::instance()->getUser(custnum)) {
      if (!uid.empty() && !version.empty()) {
        respBody = owner->toTailJsonService(uid, version);
      } else {
        respBody = owner->toTailJson(decodedFilter(params, "smartfolder"), decodedFilter(params, "aircraft"),
                                     decodedFilter(params, "avionics"), decodedFilter(params, "servicetype"));
      }
      status = owner->lineCount() != 0 ? 200 : 205;
      if (stats* hub = stats::Instance()) hub->resendProgBar(custnum);
    }
  }
  if (respBody.empty()) status = 204;
  respHeader = (boost::format("HTTP/1.1 %d %s\r\n") % status % GetHttpDesc(status)).str();
  if (status >= 200 && status <= 299)
    respHeader += "Cache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: inline\r\n";
  return 0;
}
