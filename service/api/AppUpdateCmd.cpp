/*
 * Compares the application version stored in the customer's service row with the running one and
 * answers with a small JSON object. The session gives the customer number, the customer's row
 * gives the version and notes, and the counts of that customer's services decide whether the
 * update is mandatory. Without a login, customer number or stored version the reply stays at
 * "app_update" "0". The handler writes its own status line and returns 0.
 */
#include "AppUpdateCmd.h"

#include "textcode.h"
#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/algorithm/string/replace.hpp>

#include <utility>
#include <vector>

namespace {

const char* const kAppServiceId = "1234";

// Members in ascending order of their names, as the JSON writer orders them.
std::string jsonObject(const std::vector<std::pair<const char*, std::string>>& members) {
  std::string out = "{";
  for (const auto& m : members) {
    // A length above 1 means a member already follows the opening brace, so the first member gets
    // no comma.
    if (out.size() > 1) out += ',';
    out += textcode::jsonQuote(m.first) + ':' + textcode::jsonQuote(m.second);
  }
  return out + "}";
}

}  // namespace

// With three service rows of which two have a why_disabled text, 3 - 2 is 1, and the result is
// true if exactly one row has the application's id. A NULL why_disabled counts as not disabled,
// because SQL does not take a comparison with NULL as true.
bool AppUpdateCmd::isMandatoryUpdate(wispdb& db, const std::string& custnum) {
  const int all = db.getValue1<int>("select count(*) from services where customer_number = ?", custnum);
  const int disabled = db.getValue1<int>(
      "select count(*) from services where customer_number = ? and why_disabled <> ''", custnum);
  const int updates =
      db.getValue1<int>("select count(*) from services where customer_number = ? and unique_service_id = ?",
                        custnum, std::string(kAppServiceId));
  const bool mandatory = all - disabled == 1 && updates == 1;
  wisplog::GetInstance()->LogFmt(
      LL_DBG2, "", "Application Update services_count:%d   whydisabled_count:%d   %s", all, disabled,
      mandatory ? "MANDATORY UPDATE CASE" : "regular application update case...");
  return mandatory;
}

int AppUpdateCmd::HandleRequest(const char* sessionId, const char*, QueryParams&, std::vector<HttpHdr>&,
                                std::string& respHeader, std::string& respBody) {
  std::vector<std::pair<const char*, std::string>> members = {{"app_update", "0"}};
  wispdb db;
  std::string user, passhash, custnum;
  if (db.getLogin(sessionId != nullptr ? sessionId : "", user, passhash, custnum) && !custnum.empty()) {
    const std::string version = db.getValue1<std::string>(
        "select version from services where customer_number = ? and unique_service_id = ?", custnum,
        std::string(kAppServiceId));
    if (!version.empty()) {
      // The customer's own row: no reply carries another customer's text.
      std::string notes = db.getValue1<std::string>(
          "select build_notes from services where customer_number = ? and unique_service_id = ?", custnum,
          std::string(kAppServiceId));
      wispdb::EscapeText(notes);
      const std::string mandatory = isMandatoryUpdate(db, custnum) ? "1" : "0";
      // Any difference between the two version texts offers the update; they are not ordered as
      // higher or lower. Equal texts keep the "0" and add only the mandatory flag.
      if (version != wispconfig().GetAppVersion())
        members = {{"app_unique_service_id", kAppServiceId},
                   {"app_update", "1"},
                   {"app_version", version},
                   {"build_notes", notes},
                   {"mandatory_update", mandatory}};
      else
        members.emplace_back("mandatory_update", mandatory);
    }
  }
  // The replacements below must follow the quoting, which has doubled each backslash of the notes
  // by then; their search text is two backslashes and a letter.
  respBody = jsonObject(members);
  // Line breaks kept in the notes as backslash and n (or r) reach the page as JSON escapes.
  boost::algorithm::replace_all(respBody, "\\\\n", "\\n");
  boost::algorithm::replace_all(respBody, "\\\\r", "\\r");
  respHeader =
      "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: "
      "inline\r\n";
  return 0;
}
