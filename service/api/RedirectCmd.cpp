/*
 * Builds the address of a licence text from the configured server, the command's name and the
 * client's details, then either returns that address or fetches the text itself. Both outcomes are
 * plain text; a failed fetch without a 2xx status becomes a 504.
 */
#include "RedirectCmd.h"

#include "QueryValue.h"
#include "httpcli.h"
#include "urlUtils.h"
#include "wispconfig.h"
#include "wisplog.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>

namespace {

const char* const kTextHeader = "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text\r\n";

}  // namespace

int RedirectCmd::HandleRequest(const char*, const char* userName, QueryParams& params, std::vector<HttpHdr>&,
                               std::string& respHeader, std::string& respBody) {
  const std::string type = queryValue(params, "license_type");
  wispconfig cfg;
  const std::string url =
      (boost::format("%s%s?client_type=%s&lic_type=%s&tova_version=%s") % cfg.GetWispServer() % name_ %
       cfg.GetClientType() % url_encode(type.c_str()) % cfg.GetAppVersion())
          .str();
  if (boost::iequals(queryValue(params, "link_only"), "yes")) {
    respHeader = kTextHeader;
    // A type of "data" in any case ends the address with "#Data"; every other type, an empty one
    // included, gives "#Software".
    respBody = url + "#" + (boost::iequals(type, "data") ? "Data" : "Software");
    return 0;
  }

  const char* tag = userName != nullptr ? userName : "";
  httpcli cli;
  std::string reply;
  const int rc = cli.get(url.c_str(), reply);
  wisplog* log = wisplog::GetInstance();
  log->LogFmt(LL_DBG2, tag, "kellicense [%s]: [%d] rq [%s]", name_.c_str(), rc, url.c_str());
  respBody.clear();
  if (rc == 0) {
    respHeader = kTextHeader;
    respBody = reply;
    return 0;
  }
  // The fetch can fail although the server answered with a 2xx status. The page then gets 200 with
  // an empty body, because whatever was read into `reply` is not passed on.
  const int64_t status = cli.GetHttpStatusCode();
  if (status < 200 || status > 299) {
    log->LogFmt(LL_ERROR, tag, "kellicense [%s] failed: [%d] rq [%s]", name_.c_str(), rc, url.c_str());
    respHeader =
        (boost::format("HTTP/1.1 %d %s\r\n%s") % 504 % GetHttpDesc(504) % GetDefaultCacheContentTypeHdr())
            .str();
  } else {
    respHeader = kTextHeader;
  }
  return 0;
}
