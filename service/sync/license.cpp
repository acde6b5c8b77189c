/*
 * Looks up the pass hash stored for the tag, puts it with the licence type and version into a URL,
 * and sends one blocking GET whose return code decides the result.
 */
#include "license.h"

#include "LogMask.h"
#include "MakerEndpoints.h"
#include "httpcli.h"
#include "wispdb.h"
#include "wisplog.h"

namespace {

const char* typeText(license::licenseType type) {
  switch (type) {
    case license::software:
      return "software";
    case license::data:
      return "data";
  }
  // Reached by values cast to the enum, such as 2.
  return "undefined";
}

}  // namespace

license::license(const char* tag) : tag_(tag != nullptr ? tag : "") {}

license::~license() = default;

bool license::AcceptLicense(licenseType type, const char* version) {
  std::string passhash;
  if (!wispdb().getUserPass(tag_, passhash)) {
    wisplog::GetInstance()->Log(LL_ERROR, tag_.c_str(), "Failed to get user pass from cache");
    return false;
  }
  const std::string url = maker::MakerUrl(maker::Endpoint::ClickWrap)
                              .set("username", tag_)
                              .set("pwhash", passhash)
                              .set("tova_version", version != nullptr ? version : "")
                              .set("lic_type", typeText(type))
                              .str();
  // The default constructor makes the maker-service client, so a service stop ends this request
  // and the result is false.
  httpcli cli;
  std::string reply;
  const int rc = cli.get(url.c_str(), reply);
  wisplog::GetInstance()->LogFmt(LL_DBG3, tag_.c_str(), "clickwrap [%d] rq [%s] rs [%s]", rc,
                                 LogMask::maskUrl(url).c_str(), reply.c_str());
  // 0 is RC_OK, which get gives for status 200 or 206.
  return rc == 0;
}
