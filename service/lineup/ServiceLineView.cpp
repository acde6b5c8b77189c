/*
 * Turns a service line into the texts and JSON that replies show, and decides which lines pass a
 * filter and how they sort. filter, jsonSvcsView and describe take the line's read lock
 * themselves; the other members take none here, so a caller that needs a steady view holds it. The
 * date code at the end uses no line state: dateFormat reads a text through strict helpers and
 * gives an empty string on failure.
 */
#include "ServiceLine.h"

#include "JsonText.h"
#include "User.h"
#include "wisplog.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <mutex>
#include <shared_mutex>

#include <cstdio>
#include <vector>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const char* yesNo(bool b) { return b ? "yes" : "no"; }

// Joins the last two and first two characters of a seven-character text: "ABCDEFG" becomes "FGAB".
// Other lengths come back unchanged.
std::string shortCycle(const std::string& dv) {
  if (dv.size() != 7) return dv;
  return dv.substr(5, 2) + dv.substr(0, 2);
}

}  // namespace

std::string jsonQuoted(const std::string& s) { return jsontext::quote(s); }

// An empty argument matches everything; a given one must match exactly. Category 2, no coverage or
// state 0 refuses the line whatever the arguments.
bool ServiceLine::filter(const std::string& smartFolder, const std::string& aircraft,
                         const std::string& avionics, const std::string& serviceType) {
  const auto lock = readLock();
  if (category == 2) return false;
  if (coverages_.empty()) {
    logger()->LogFmt(LL_DBG1, "", "Error: No coverage found for %s %d", toString().c_str(), state_.load());
    return false;
  }
  if (state_.load() == 0) return false;
  if (!avionics.empty() && avionics != avionics_desc) return false;
  if (!serviceType.empty() && serviceType != service_type) return false;
  if (!aircraft.empty() && aircraft != aircraftTailInfo()) return false;
  if (smartFolder.empty()) return true;
  // Asked with the line's lock held, which fits the lock order: the owner's smart-folder lock
  // comes last.
  return owner_.inSmartFolder(smartFolder, unique_service_id_);
}

// The aircraft leads the key, so sorted lines of one aircraft stand together; User::toTailJson
// needs that to open one group per aircraft.
std::string ServiceLine::sortKey() const {
  return aircraftTailInfo() + avionics_desc + unique_service_id_ + next_display_version;
}

bool ServiceLine::operator<(const ServiceLine& other) const {
  // std::string compares through char_traits<char>, which orders bytes as unsigned.
  return sortKey() < other.sortKey();
}

bool serviceSort(const boost::shared_ptr<ServiceLine>& a, const boost::shared_ptr<ServiceLine>& b) {
  return *a < *b;
}

// The fallback text applies only when all three parts are empty, so a line with a model but no
// tail number still gets its own key.
std::string ServiceLine::aircraftTailInfo() const {
  const std::string key = oracle_aircraft_tail_number + oracle_aircraft_manufacturer + oracle_aircraft_model;
  return key.empty() ? tailNotAssignedString() : key;
}

// Leaves the object and its details array open; the caller appends the services and then
// jsonTailViewEnd.
std::string ServiceLine::jsonTailViewStart() const {
  const std::string tail =
      oracle_aircraft_tail_number.empty() ? tailNotAssignedString() : oracle_aircraft_tail_number;
  return "{\"internal_only\":" + jsontext::quote(aircraftTailInfo()) +
         ",\"oracle_aircraft_tail_number\":" + jsontext::quote(tail) +
         ",\"oracle_aircraft_manufacturer\":" + jsontext::quote(oracle_aircraft_manufacturer) +
         ",\"oracle_aircraft_model\":" + jsontext::quote(oracle_aircraft_model) + ",\"details\":[";
}

// Takes the read lock, so the caller must not hold it already. Every value is written as a string:
// three coverages give "coverage_count":"3". Without coverage the result is empty, and front()
// below relies on that early return.
std::string ServiceLine::jsonSvcsView() {
  const auto lock = readLock();
  if (coverages_.empty()) {
    logger()->LogFmt(LL_DBG1, "", "Error: Zero coverage found for %s %d", toString().c_str(), state_.load());
    return "";
  }
  // Members in ascending byte order of their names.
  std::vector<std::pair<const char*, std::string>> m;
  m.emplace_back("avionics", avionics_desc);
  m.emplace_back("can_subset", yesNo(can_subset));
  m.emplace_back("coverage_count", std::to_string(coverages_.size()));
  m.emplace_back("coverage_desc", coverages_.front().coverage_desc);
  m.emplace_back("data_revision", yesNo(data_revision));
  if (!date_label_override.empty()) m.emplace_back("date_label_override", date_label_override);
  m.emplace_back("display_version", display_version);
  m.emplace_back("downloaded", yesNo(downloaded_.load()));
  m.emplace_back("enabled", yesNo(enabled()));
  m.emplace_back("has_history", yesNo(history_.load()));
  m.emplace_back("id", getID());
  if (hasCustomProcess("oem_user_pick_dir")) m.emplace_back("oem_user_pick_dir", "1");
  if (hasCustomProcess("oem_rockwell_200_chartfilter_fix")) m.emplace_back("rw200charts", rw200Airports());
  if (!serial_number.empty()) m.emplace_back("serial_number", serial_number);
  m.emplace_back("service_type", service_type);
  m.emplace_back("status", why_disabled.empty() ? stateString() : why_disabled);
  m.emplace_back("unique_service_id", unique_service_id_);
  m.emplace_back("use_subset", yesNo(subset_.load()));
  m.emplace_back("version", version);
  m.emplace_back("version_end_date", displayEndDate_);
  m.emplace_back("version_start_date", displayStartDate_);
  std::string out = "{";
  for (size_t i = 0; i < m.size(); ++i) {
    if (i) out += ",";
    out += jsontext::quote(m[i].first) + ":" + jsontext::quote(m[i].second);
  }
  return out + "}\n";
}

// Names the first coverage and counts the rest, so three coverages end in "+2". Takes no lock,
// because filter and jsonSvcsView call it with theirs held.
std::string ServiceLine::toString() const {
  std::string cov;
  if (!coverages_.empty()) {
    cov = coverages_.front().coverage_desc;
    if (coverages_.size() > 1) cov += "+" + std::to_string(coverages_.size() - 1);
  }
  return avionics_desc + " " + service_type + " (" + product_item + ") " + cov;
}

std::string ServiceLine::describe() {
  const auto lock = readLock();
  return toString();
}

std::string ServiceLine::getAllCoveragesDesc() const {
  std::string out;
  for (const auto& c : coverages_) {
    if (!out.empty()) out += ", ";
    out += c.coverage_desc;
  }
  return out;
}

// The first match wins, so the order matters for a line with several of these processes.
std::string ServiceLine::oemName() const {
  if (hasCustomProcess("oem_honeywell") && category == 8) return "honeywell";
  if (hasCustomProcess("oem_proline21")) return "rockwell";
  if (hasCustomProcess("oem_qs2_charts")) return "qs2universal";
  if (hasCustomProcess("oem_garmin_sff_enabled") && category == 8) return "Garmin";
  return oem_package_name;
}

// For display version "ABCDEFG" the first case gives "UCDWFGAB" and the second "FGABRXTP"; the
// other two keep the version whole.
std::string ServiceLine::cdLabel() const {
  if (hasCustomProcess("oem_qs2_charts")) return "UCDW" + shortCycle(display_version);
  if (hasCustomProcess("oem_ras231")) return shortCycle(display_version) + "RXTP";
  if (hasCustomProcess("oem_honeywell")) return "EPIC_" + display_version;
  return "QS_" + display_version;
}

namespace {

const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kMonthNames[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                   "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};

// Keeps empty pieces: "a--b" cut at "-" gives "a", "" and "b". An empty text gives one empty
// piece.
std::vector<std::string> split(const std::string& s, const std::string& seps) {
  std::vector<std::string> parts;
  std::string cur;
  for (const char ch : s) {
    if (seps.find(ch) != std::string::npos) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  parts.push_back(cur);
  return parts;
}

// Accepts one to nine digits and no sign; nine digits still fit a 32-bit long. After a failure out
// may hold a partial value.
bool wholeNumber(const std::string& s, long& out) {
  if (s.empty() || s.size() > 9) return false;
  out = 0;
  for (const char ch : s) {
    if (ch < '0' || ch > '9') return false;
    out = out * 10 + (ch - '0');
  }
  return true;
}

// Raised for a date or time that cannot be read or is out of range.
struct DateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads "7", "jul" and "July" as 7. A number is returned unchecked, even 0 or 13; readDate tests
// the range.
int monthOf(const std::string& text) {
  long n;
  if (wholeNumber(text, n)) return static_cast<int>(n);
  const std::string up = boost::algorithm::to_upper_copy(text);
  for (int i = 0; i < 12; ++i) {
    if (up == kMonths[i] || up == kMonthNames[i]) return i + 1;
  }
  throw DateError("bad month: " + text);
}

// Expects year, month, day. The checks come before the Boost constructor, so bad values raise
// DateError instead of Boost's own exceptions. 2023-02-29 fails because that month has 28 days.
boost::gregorian::date readDate(const std::string& text) {
  const auto parts = split(text, ",-./ ");
  long y, d;
  if (parts.size() != 3 || !wholeNumber(parts[0], y) || !wholeNumber(parts[2], d))
    throw DateError("unreadable date: " + text);
  const int m = monthOf(parts[1]);
  if (y < 1400 || y > 9999) throw DateError("year is out of valid range: 1400..9999");
  if (m < 1 || m > 12) throw DateError("month number is out of range 1..12");
  if (d < 1 || d > boost::gregorian::gregorian_calendar::end_of_month_day(y, m))
    throw DateError("day of month is not valid for year");
  return boost::gregorian::date(static_cast<unsigned short>(y), static_cast<unsigned short>(m),
                                static_cast<unsigned short>(d));
}

// Parts left out count as zero, so "08:30" has no seconds. Ranges are not checked: "25:00" is
// accepted as 25 hours.
boost::posix_time::time_duration readTime(const std::string& text) {
  // Not a DateError, so dateFormat logs a missing time at debug level and a malformed one as a
  // warning.
  if (text.empty()) throw std::runtime_error("empty time");
  std::string body = text;
  const bool negative = body[0] == '-';
  // The sign goes before the split: '-' is also a separator and would leave an empty first piece,
  // which wholeNumber rejects.
  if (negative) body = body.substr(1);
  const auto parts = split(body, "-:,.");
  if (parts.size() < 1 || parts.size() > 4) throw DateError("unreadable time: " + text);
  long v[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!wholeNumber(parts[i], v[i])) throw DateError("unreadable time: " + text);
  }
  long fracUs = 0;
  if (parts.size() == 4) {
    // Padded or cut to six digits to give microseconds: a fraction of "5" becomes 500000.
    std::string f = parts[3].substr(0, 6);
    while (f.size() < 6) f += '0';
    wholeNumber(f, fracUs);
  }
  boost::posix_time::time_duration t = boost::posix_time::hours(v[0]) + boost::posix_time::minutes(v[1]) +
                                       boost::posix_time::seconds(v[2]) +
                                       boost::posix_time::microseconds(fracUs);
  return negative ? t.invert_sign() : t;
}

}  // namespace

// "2024-07-05 08:30:00" becomes "05 JUL 2024". A text without a time part gives an empty string.
std::string dateFormat(const std::string& date) {
  const size_t space = date.find(' ');
  const std::string datePart = date.substr(0, space);
  const std::string timePart = space == std::string::npos ? "" : date.substr(space + 1);
  try {
    const boost::posix_time::ptime when(readDate(datePart), readTime(timePart));
    // Read back after the time is added, so "2024-07-05 25:00" gives 06 JUL 2024 and "2024-07-05
    // -01:00" gives 04 JUL 2024.
    const boost::gregorian::date d = when.date();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d %s %04d", static_cast<int>(d.day()), kMonths[d.month() - 1],
                  static_cast<int>(d.year()));
    return buf;
  } catch (const DateError& e) {
    logger()->LogFmt(LL_WARN, "ServiceLine dateFormat()", "Date format error %s to %s. %s", date.c_str(), "",
                     e.what());
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_DBG1, "ServiceLine dateFormat()", "Date format error %s to %s. %s", date.c_str(), "",
                     e.what());
  }
  return "";
}
