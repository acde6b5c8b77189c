/*
 * Decides from the headers alone whether a request is accepted and how much of its body is read;
 * it keeps no state.
 */
#include "RequestChecks.h"

#include <cctype>
#include <cstring>

namespace requestchecks {

bool isFromLocalService(const char* host, const char* origin, const char* secFetchSite, int port) {
  // An exact comparison: "localhost:8006" is refused even when the port is right.
  if (host == nullptr || std::string(host) != "127.0.0.1:" + std::to_string(port)) return false;
  if (origin != nullptr) return false;
  if (secFetchSite != nullptr && std::strcmp(secFetchSite, "none") != 0 &&
      std::strcmp(secFetchSite, "same-origin") != 0)
    return false;
  return true;
}

bool bodyLength(const char* contentLength, std::size_t& length) {
  if (contentLength == nullptr) {
    length = kBodyWithoutLength;
    return true;
  }
  const char* p = contentLength;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  unsigned long long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    // Checked after every digit, so value is at most 65536 before the next multiplication and
    // cannot overflow however long the header is.
    if (value > kMaxBody) return false;
  }
  // "-0" passes as 0, and "12abc" gives 12.
  if (negative && value != 0) return false;
  length = static_cast<std::size_t>(value);
  return true;
}

std::string cutForLog(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  return text.substr(0, limit) + "...";
}

}  // namespace requestchecks
