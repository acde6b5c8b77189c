/*
 * Verifies a user's name and pass hash, either by asking the maker's web service or by comparing
 * with the locally stored hash. VerifyLogin sends the request, lets ProcessLoginRS turn the XML
 * reply into local flags and copies them to the caller's pointers once the reply proved readable.
 * A successful online login also triggers an update of the background services list. VerifyLocal
 * needs no network and reads the stored hash from the database.
 */
#include "userlogin.h"

#include "LogMask.h"
#include "MakerEndpoints.h"
#include "getservices.h"
#include "httpcli.h"
#include "wispdb.h"
#include "wisplog.h"

#include <tinyxml.h>

#include <boost/algorithm/string/predicate.hpp>

#include <cstdlib>

namespace {

// Null both for a missing element and for one without text, so callers treat an empty element as
// absent.
const char* textOf(const TiXmlElement* parent, const char* name) {
  const TiXmlElement* e = parent->FirstChildElement(name);
  return e != nullptr ? e->GetText() : nullptr;
}

// A missing element leaves the flag alone; text that is no number reads as 0.
void readFlag(const TiXmlElement* parent, const char* name, bool& flag) {
  if (const char* t = textOf(parent, name)) flag = std::atoi(t) != 0;
}

}  // namespace

userlogin::userlogin(const char* username) : username_(username != nullptr ? username : "") {}

userlogin::~userlogin() = default;

int userlogin::VerifyLogin(const char* passhash, bool* valid, bool* dataLicense, bool* softwareLicense,
                           bool* newToClient, std::string& custnum, const char* appVersion) {
  bool v = false, data = false, software = false;
  // Starts from the caller's value, which therefore survives a reply without new_to_client.
  bool fresh = newToClient != nullptr && *newToClient;
  // Cleared before the request, so a failed one cannot leave an earlier verdict standing.
  if (valid != nullptr) *valid = false;
  if (dataLicense != nullptr) *dataLicense = false;
  if (softwareLicense != nullptr) *softwareLicense = false;

  const std::string hash = passhash != nullptr ? passhash : "";
  const std::string url = maker::MakerUrl(maker::Endpoint::VerifyLogin)
                              .set("username", username_)
                              .set("pwhash", hash)
                              .set("tova_version", appVersion != nullptr ? appVersion : "")
                              .str();
  httpcli cli;
  std::string reply;
  const int rc = cli.get(url.c_str(), reply);
  // The URL carries the pass hash, hence the masking before it is logged.
  wisplog::GetInstance()->LogFmt(LL_DBG3, username_.c_str(), "verifylogin [%d] rq [%s] rs [%s]", rc,
                                 LogMask::maskUrl(url).c_str(), reply.c_str());
  if (rc != 0) return rc;

  // custnum is handed through directly, so unlike the flags it can change even when the reply is
  // then rejected.
  if (!ProcessLoginRS(reply.c_str(), v, data, software, fresh, custnum)) return -1;
  if (valid != nullptr) *valid = v;
  if (dataLicense != nullptr) *dataLicense = data;
  if (softwareLicense != nullptr) *softwareLicense = software;
  if (newToClient != nullptr) *newToClient = fresh;

  if (v) {
    wisplog::GetInstance()->Log(
        LL_DBG3, username_.c_str(),
        "forcing background services list update due too successful verifylogin call.");
    getservices::Instance()->forceupdate(username_, hash);
  }
  return 0;
}

bool userlogin::ProcessLoginRS(const char* reply, bool& valid, bool& dataLicense, bool& softwareLicense,
                               bool& newToClient, std::string& custnum) {
  valid = false;
  dataLicense = false;
  softwareLicense = false;
  wisplog* log = wisplog::GetInstance();
  const char* text = reply != nullptr ? reply : "";

  TiXmlDocument doc;
  doc.Parse(text);
  if (doc.Error()) {
    log->LogFmt(LL_ERROR, username_.c_str(), "Failed to parse verify rs [%s], err [%s]", text,
                doc.ErrorDesc());
    return false;
  }
  const TiXmlElement* root = doc.FirstChildElement("verify_login");
  bool result = false;
  if (root != nullptr) {
    // The presence of this text makes the reply usable; its value decides the verdict. "true" and
    // "TRUE" are accepted, while "1" counts as a refused login.
    if (const char* v = textOf(root, "login_valid")) {
      result = true;
      valid = boost::iequals(v, "TRUE");
    }
    if (const char* c = textOf(root, "customer_number")) custnum = c;
  }
  if (!result) {
    log->LogFmt(LL_ERROR, username_.c_str(), "Unexpected verify response [%s]", text);
    return false;
  }
  // A refused login is still a readable reply: the licence flags stay false and newToClient keeps
  // its value.
  if (!valid) return true;

  readFlag(root, "disp_software_lic", softwareLicense);
  readFlag(root, "disp_data_lic", dataLicense);
  // The click-wrap agreement stands for both others when the service sends it.
  if (const char* c = textOf(root, "disp_click_wrap")) {
    // Must follow the two licence flags because it overrides them: software 1, data 0 and
    // click-wrap 1 give data true and software false.
    dataLicense = std::atoi(c) != 0;
    softwareLicense = false;
  }
  readFlag(root, "new_to_client", newToClient);
  return true;
}

int userlogin::VerifyLocal(const char* passhash, bool* match) {
  if (match != nullptr) *match = false;
  std::string stored;
  if (!wispdb().getUserPass(username_, stored)) {
    wisplog::GetInstance()->Log(LL_ERROR, username_.c_str(), "Failed to get user pass from cache");
    return -1;
  }
  // A null hash is compared as the empty string.
  if (match != nullptr) *match = stored == (passhash != nullptr ? passhash : "");
  return 0;
}
