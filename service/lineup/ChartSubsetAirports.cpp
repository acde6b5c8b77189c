#include "ActiveUserList.h"
#include "ChartAirports.h"
#include "ChartSubsetRecord.h"
#include "ServiceLine.h"
#include "wisplog.h"

namespace chartSubset {

std::string getAirportList(const std::string& user, const std::string& uid, const std::string& version) {
  wisplog* log = wisplog::GetInstance();
  if (uid.empty() || version.empty()) {
    log->LogFmt(LL_ERROR, "", "Missing airport data; %s  %s", uid.c_str(), version.c_str());
    return "";
  }
  // Only the requesting user's own line-up, found by name, never by customer number.
  boost::shared_ptr<ServiceLine> line;
  const boost::shared_ptr<User> owner = ActiveUserList::instance()->getUser(user);
  if (owner && owner->userName() == user) line = owner->getService(uid, version);
  if (!line) {
    log->LogFmt(LL_ERROR, "", "Airport list unable to find service %s %s", uid.c_str(), version.c_str());
    return "";
  }
  if (line->category != 8) {
    log->LogFmt(LL_ERROR, "", "Not a chart service %s", line->toString().c_str());
    return "";
  }
  return airportListJson(line->getChartMergeDirectory(), line->toString());
}

}  // namespace chartSubset
