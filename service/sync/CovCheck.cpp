#include "CovCheck.h"

#include "Md5Hash.h"

#include <cstdio>

#ifndef KEL_COV_CHECK_KEY
#error "KEL_COV_CHECK_KEY must be defined by the build"
#endif

namespace CovCheck {

namespace {
constexpr size_t kKeyLength = 7;
static_assert(sizeof(KEL_COV_CHECK_KEY) - 1 == kKeyLength, "the cov_check key has 7 characters");
}  // namespace

std::string dateText(std::time_t t) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", days[tm.tm_wday % 7], months[tm.tm_mon % 12],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

std::string digest(const std::string& dateText, const std::string& key) {
  const std::string text = dateText + key;
  return Md5Hash::Hash(text.data(), text.size());
}

const std::string& builtInKey() {
  static const std::string key(KEL_COV_CHECK_KEY);
  return key;
}

}  // namespace CovCheck
