#include "ActiveUserList.h"
#include "ChartAirports.h"
#include "ChartSubsetRecord.h"
#include "MergeSetLock.h"
#include "MergeSetMark.h"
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
  // Read under the line's lock, which a refresh rewrites them under; the list
  // itself is read without it.
  int category = 0;
  std::string text;
  boost::filesystem::path set;
  {
    const auto lineLock = line->readLock();
    category = line->category;
    text = line->toString();
    if (category == 8) set = line->getChartMergeDirectory();
  }
  if (category != 8) {
    log->LogFmt(LL_ERROR, "", "Not a chart service %s", text.c_str());
    return "";
  }
  // A merge or a transfer holds the set, maybe for minutes: the request is not
  // held as long, and a half-merged set is no list.
  const MergeSetLock turn(set, std::try_to_lock);
  if (!turn.owns_lock() || mergeset::unfinished(set)) {
    log->LogFmt(LL_ERROR, "", "Chart data busy or unfinished at %s for %s", set.string().c_str(),
                text.c_str());
    return "";
  }
  return airportListJson(set, text);
}

}  // namespace chartSubset
