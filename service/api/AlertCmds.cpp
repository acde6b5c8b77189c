/*
 * Answers three page requests about a customer's alerts through the user object that
 * ActiveUserList holds for the request's user name. Each handler refuses an empty name with 400
 * before it looks the user up. The two readers treat an unknown user as one without alerts and
 * still answer 200 with an empty result. The writer answers 400 unless the user, the status word
 * and the alert row all pass their checks, and only then changes the alert's state.
 */
#include "AlertCmds.h"

#include "ActiveUserList.h"
#include "QueryValue.h"
#include "WorkerLoop.h"
#include "wispdb.h"
#include "wisplog.h"

#include <algorithm>

namespace {
// A std::string must not be built from a null pointer, so a null name becomes the empty one that
// the handlers refuse.
std::string text(const char* s) { return s != nullptr ? s : ""; }
}  // namespace

int GetAlertList::HandleRequest(const char*, const char* userName, QueryParams& params, std::vector<HttpHdr>&,
                                std::string&, std::string& respBody) {
  wisplog* log = wisplog::GetInstance();
  const std::string user = text(userName);
  if (user.empty()) {
    log->Log(LL_ERROR, "GetAlertList", "No user name in get alert list");
    return 400;
  }
  if (queryValue(params, "forceupdate") == "true") {
    log->LogFmt(LL_INFO, user.c_str(), "force update of alerts list for %s", user.c_str());
    runUpdateAlerts();
  }
  log->LogFmt(LL_DBG2, user.c_str(), "get alert list for %s", user.c_str());
  if (const auto u = ActiveUserList::instance()->getUser(user)) {
    respBody = u->getAlertsJson();
  } else {
    log->LogFmt(LL_WARN, user.c_str(), "Unable to find user (%s) in get alert list.", user.c_str());
  }
  // Covers an unknown user as well as a user whose list came back as empty text, so the page can
  // parse the reply in both cases.
  if (respBody.empty()) respBody = "{\"Alerts\":[]}";
  return 200;
}

int SetAlertViewed::HandleRequest(const char*, const char* userName, QueryParams& params,
                                  std::vector<HttpHdr>&, std::string&, std::string&) {
  wisplog* log = wisplog::GetInstance();
  const std::string id = queryValue(params, "id");
  const std::string viewed = queryValue(params, "viewed");
  const std::string user = text(userName);
  if (user.empty()) {
    log->Log(LL_ERROR, "SetAlertList", "No user name in SetAlertViewed");
    return 400;
  }
  log->LogFmt(LL_INFO, user.c_str(), "set alert viewed for %s", user.c_str());
  const auto u = ActiveUserList::instance()->getUser(user);
  // A request that stores nothing is not answered as done.
  if (!u) {
    log->LogFmt(LL_WARN, user.c_str(), "Unable to find user (%s) in set alert viewed.", user.c_str());
    return 400;
  }
  if (viewed != "yes" && viewed != "no") {
    log->LogFmt(LL_WARN, user.c_str(), "Not a valid alert status (%s).", viewed.c_str());
    return 400;
  }
  wispdb db;
  // The count is tied to the user's own customer number, so the id of another customer's alert
  // counts 0 and is refused before anything is stored.
  if (db.getValue1<int>("select count(*) from alerts where customer_number = ? and id = ?", u->custnum(),
                        id) == 0) {
    log->LogFmt(LL_WARN, user.c_str(), "No alert (%s) to set viewed.", id.c_str());
    return 400;
  }
  if (viewed == "yes") {
    u->setAlertRead(id);
  } else {
    u->setAlertUnread(id);
  }
  return 200;
}

int GetAlertCount::HandleRequest(const char*, const char* userName, QueryParams&, std::vector<HttpHdr>&,
                                 std::string&, std::string& respBody) {
  wisplog* log = wisplog::GetInstance();
  const std::string user = text(userName);
  if (user.empty()) {
    log->Log(LL_ERROR, "GetAlertCount", "No user name in GetAlertCount");
    return 400;
  }
  log->LogFmt(LL_INFO, user.c_str(), "get alert count of %s", user.c_str());
  if (const auto u = ActiveUserList::instance()->getUser(user)) {
    respBody = u->unreadAlerts();
  } else {
    log->LogFmt(LL_WARN, user.c_str(), "Unable to find user (%s); in get alert count.", user.c_str());
  }
  if (respBody.empty()) respBody = "{\"count\":0}";
  // std::remove moves the kept characters forward and erase cuts the leftover tail, so a count
  // text that ends in a line feed comes out as {"count":3} alone.
  respBody.erase(std::remove(respBody.begin(), respBody.end(), '\n'), respBody.end());
  return 200;
}
