/*
 * Signs a user in and prepares everything the later requests depend on. The pass hash is derived
 * first, then verified online or against the local store, and a session is opened only after a
 * positive verdict. The login is recorded under the new session id before the reply is built, and
 * the user's line-up and device data are refreshed last. Each failure returns early, and the
 * cookies sent with it decide whether the page can try an offline sign-in.
 */
#include "LoginUserCmd.h"

#include "ActiveUserList.h"
#include "QueryValue.h"
#include "SessionMgr.h"
#include "WorkerLoop.h"
#include "encode.h"
#include "getdevices.h"
#include "urlUtils.h"
#include "userlogin.h"
#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>

const char* const LoginUserCmd::kSavedPasswordPlaceholder = "7e1becfc765fb15ccb99ac2d58da361a";

namespace {

const char* const kSameSite = "; SameSite=Strict";

// A value that cannot end its Set-Cookie line or add an attribute to it.
bool fitsInCookie(const std::string& value) {
  // A CR or LF would end the header line and a semicolon would start an attribute. The unsigned
  // type matters: with a signed char, bytes from 0x80 up would be negative and fail the test
  // against 0x20, so names with UTF-8 letters would be refused.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F || c == ';' || c == ',') return false;
  }
  return true;
}

std::string setCookie(const std::string& nameValue) {
  return "Set-Cookie: " + nameValue + kSameSite + "\r\n";
}

std::string statusLine(int code, const char* reason) {
  return (boost::format("HTTP/1.1 %d %s\r\n%s") % code % reason % HttpCmd::GetDefaultCacheContentTypeHdr())
      .str();
}

// An online failure other than 401 leaves the name and the pass hash in the
// browser, so that the page can offer an offline attempt.
std::string onlineFailure(int code, const std::string& user, const std::string& passhash) {
  return statusLine(code, HttpCmd::GetHttpDesc(code)) + setCookie("kelxuser=" + user) +
         setCookie("offlined=" + passhash);
}

// A max-age of 0 makes the browser drop the cookie at once, so a failed offline attempt clears the
// name, the offline mark and the pass hash.
std::string offlineFailure(int code) {
  return statusLine(code, "Offline login failed") + setCookie("kelxuser=; max-age=0") +
         setCookie("offline=; max-age=0") + setCookie("offlined=; max-age=0");
}

const char* yesNo(bool b) { return b ? "yes" : "no"; }

}  // namespace

unsigned char LoginUserCmd::c2b(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 0;
}

std::string LoginUserCmd::ConvertUserPass(const std::string& text) const {
  if (text.size() != 32) return "";
  unsigned char bytes[16];
  // Two hex digits make one byte, the high half first: "a3" gives 10 * 16 + 3 = 163.
  for (size_t i = 0; i < 16; ++i)
    bytes[i] = static_cast<unsigned char>(c2b(text[2 * i]) * 16 + c2b(text[2 * i + 1]));
  // Sixteen bytes give 24 Base64 characters ending in "==". Base64 may also hold '+' and '/',
  // hence the encoding.
  return url_encode(encode::base64_encode(bytes, sizeof bytes).c_str());
}

bool LoginUserCmd::GetPass(const std::string& user, std::string& password, bool remember) const {
  // Both conditions are needed: without `remember` the placeholder is converted below like any
  // other input, and the store is not asked.
  if (remember && boost::iequals(password, kSavedPasswordPlaceholder)) {
    std::string stored;
    if (!wispdb().getUserPass(user, stored)) {
      wisplog::GetInstance()->Log(LL_ERROR, user.c_str(), "Failed to get user pass from cache");
      return false;
    }
    password = stored;
    return true;
  }
  // Input that is not 32 characters long becomes an empty hash here, yet the result is still true;
  // the refusal is left to the verification.
  password = ConvertUserPass(password);
  return true;
}

int LoginUserCmd::HandleRequest(const char*, const char* userName, QueryParams& params, std::vector<HttpHdr>&,
                                std::string& respHeader, std::string& respBody) {
  wisplog* log = wisplog::GetInstance();
  const std::string userParam = queryValue(params, "user");
  const bool remember = queryValue(params, "checksave") == "checked";
  const bool offline = queryValue(params, "offline") == "1";
  // Offline the name comes from the kelxuser cookie, online from the query.
  const std::string user = offline ? (userName != nullptr ? userName : "") : userParam;
  // Online both names are the same. Offline the query's name, if there is one, is used for the
  // customer lookup and the line-up, while the session is opened for the cookie's name.
  const std::string lineupUser = userParam.empty() ? user : userParam;
  const char* tag = user.c_str();

  std::string passhash = queryValue(params, "password");
  // Offline the value is used as sent, with no conversion: the offlined cookie from onlineFailure
  // already holds the converted hash.
  if (!offline) {
    if (IsHashFreeKey(passhash)) {
      passhash = GetHashFreeKey(passhash);
    } else if (!GetPass(user, passhash, remember)) {
      return 401;
    }
  }
  // Both go back to the browser in Set-Cookie lines.
  if (!fitsInCookie(user) || !fitsInCookie(passhash)) {
    log->Log(LL_WARN, "", "Sign-in refused: the user name or pass hash cannot be carried in a cookie");
    return 400;
  }

  userlogin verifier(user.c_str());
  bool valid = false, dataLicense = false, softwareLicense = false, newToClient = false;
  std::string custnum;
  if (!offline) {
    const int rc = verifier.VerifyLogin(passhash.c_str(), &valid, &dataLicense, &softwareLicense,
                                        &newToClient, custnum, wispconfig().GetAppVersion().c_str());
    // A nonzero result means there was no verdict, so the reply carries the cookies for an offline
    // attempt. A verdict of not valid is final and sets no cookies.
    if (rc != 0) {
      log->Log(LL_ERROR, tag, "Failed to get user auth response");
      respHeader = onlineFailure(504, user, passhash);
      return 504;
    }
    if (!valid) {
      log->Log(LL_WARN, tag, "User auth failed");
      respHeader = statusLine(401, GetHttpDesc(401));
      return 401;
    }
  } else {
    // Fills only `valid`: the licence flags stay false and are reported as "no", and the customer
    // number is still empty when the login is recorded.
    const int rc = verifier.VerifyLocal(passhash.c_str(), &valid);
    log->LogFmt(LL_DBG1, tag, "Authentication with cache: [%s][%d]", valid ? "OK" : "FAIL", rc);
    if (rc != 0) {
      log->Log(LL_ERROR, tag, "Offline login attempt failed");
      respHeader = offlineFailure(503);
      return 503;
    }
    if (!valid) {
      log->Log(LL_WARN, tag, "User auth failed");
      respHeader = offlineFailure(401);
      return 401;
    }
  }

  SessionMgr* sessions = SessionMgr::GetInstance();
  std::string sid;
  if (!sessions->GetNewSession(user, sid)) {
    log->Log(LL_ERROR, tag, "Failed to get new user session");
    respHeader = offline ? offlineFailure(500) : onlineFailure(500, user, passhash);
    return 500;
  }
  wispdb db;
  // Later requests find the login by this session id, so it has to be stored before the cookie
  // goes out.
  db.AddLogin(user, passhash, sid, custnum, remember);

  respHeader = "HTTP/1.1 200 OK\r\nCache: no-cache\r\n" +
               setCookie((boost::format("session=%s; max-age=%d") % sid % sessions->GetTtl()).str()) +
               setCookie("kelxuser=" + user) + "Content-Type: application/json\r\n";
  // After an offline success the browser is marked as offline and the hash cookie, no longer
  // needed, is dropped.
  if (offline) respHeader += setCookie("offline=1") + setCookie("offlined=; max-age=0");
  respBody =
      (boost::format("{\"data_license\": \"%s\", \"app_license\": \"%s\", \"new_to_client\": \"%s\" }") %
       yesNo(dataLicense) % yesNo(softwareLicense) % yesNo(newToClient))
          .str();

  // Has to come before the calls below, which are keyed by the customer number. It fills the gap
  // left by an offline sign-in.
  if (custnum.empty()) db.getCustnum(lineupUser, passhash, custnum);
  ActiveUserList::instance()->addUser(custnum, lineupUser, passhash);
  runUpdateAlerts();
  getdevices* devices = getdevices::Instance();
  devices->updateDeviceMetaData(custnum);
  devices->sendUpdateDataNeeded(custnum);
  return 0;
}
