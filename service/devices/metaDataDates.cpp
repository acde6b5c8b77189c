/*
 * Decides whether a recorded service is still current from its version, its start and end dates
 * and a clock. isServiceCurrent supplies the system time and leaves the decision to
 * isServiceCurrentAt, which turns both dates into seconds with parseDateTime. A date that cannot
 * be read becomes 0, so with a present-day clock such an end date never counts as up to date.
 */
#include "metaData.h"

#include "wisplog.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <ctime>
#include <stdexcept>

namespace metaData {

int64_t parseDateTime(const std::string& text) {
  namespace pt = boost::posix_time;
  namespace gr = boost::gregorian;
  try {
    const std::string::size_type blank = text.find(' ');
    // Without a blank, find gives npos, the whole text is the date and the time stays midnight.
    // "1970-01-02 01:00:00" gives 86400 + 3600 = 90000.
    const std::string datePart = text.substr(0, blank);
    if (datePart.empty()) throw std::invalid_argument("no date given");
    // The gregorian parser takes the separators "-/.," and month numbers or English names.
    const gr::date date = gr::from_simple_string(datePart);
    pt::time_duration time(0, 0, 0);
    if (blank != std::string::npos) time = pt::duration_from_string(text.substr(blank + 1));
    const pt::ptime when(date, time);
    if (when.is_special()) throw std::invalid_argument("not a date: " + text);
    return (when - pt::ptime(gr::date(1970, 1, 1))).total_seconds();
  } catch (const std::exception& e) {
    wisplog::GetInstance()->Log(LL_ERROR, "metaData",
                                std::string("caught an exception while calculating dates: ") + e.what());
  }
  return 0;
}

bool isServiceCurrentAt(const ServiceMetaData& svc, const std::string& currentVersion, bool checkFuture,
                        metaStatus& status, std::string& statusText, int64_t now) {
  statusText.clear();
  const int64_t end = parseDateTime(svc.ved);
  const int64_t start = parseDateTime(svc.vsd);
  const bool sameVersion = currentVersion == svc.v;
  // Tested before the end date, which would otherwise report a coming cycle as up to date. With
  // start 200 and end 300, a clock of 100 gives the future cycle, 250 up to date and 300 out of
  // date.
  if (checkFuture && sameVersion && now < start) {
    status = FUTURE_CYCLE;
    statusText = "Future Cycle";
    return true;
  }
  if (sameVersion && now < end) {
    status = UP_TO_DATE;
    statusText = "Up To Date";
    return true;
  }
  status = OUT_OF_DATE;
  statusText = "Out Of Date";
  return false;
}

bool isServiceCurrent(const ServiceMetaData& svc, const std::string& currentVersion, bool checkFuture,
                      metaStatus& status, std::string& statusText) {
  return isServiceCurrentAt(svc, currentVersion, checkFuture, status, statusText,
                            static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace metaData
