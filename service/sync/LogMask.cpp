#include "LogMask.h"

#include <strings.h>

#include <array>
#include <cstring>

namespace LogMask {

const char* const kMask = "***";

namespace {

bool isSecretKey(const std::string& key) {
  static const std::array<const char*, 6> secret = {"pwhash", "password", "passwd",
                                                    "pwd",    "passhash", "cov_check"};
  for (const char* s : secret) {
    if (strcasecmp(key.c_str(), s) == 0) return true;
  }
  return false;
}

// "scheme://user:secret@host" -> "scheme://user:***@host"; a proxy text may
// carry "user:secret@host:port" without a scheme.
std::string maskUserInfo(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = url.find_first_of("/?#", start);
  const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return url;
  const size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + kMask + url.substr(at);
}

}  // namespace

std::string maskUrl(const std::string& url) {
  std::string text = maskUserInfo(url);
  const size_t q = text.find('?');
  if (q == std::string::npos) return text;
  std::string out = text.substr(0, q + 1);
  size_t pos = q + 1;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("&#", pos);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(pos, end - pos);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos && isSecretKey(pair.substr(0, eq))) {
      out += pair.substr(0, eq + 1) + kMask;
    } else {
      out += pair;
    }
    if (end >= text.size()) break;
    if (text[end] == '#') {
      out += text.substr(end);
      break;
    }
    out += '&';
    pos = end + 1;
  }
  return out;
}

std::string maskHeaderLine(const std::string& line) {
  static const std::array<const char*, 4> secret = {"set-cookie", "cookie", "authorization",
                                                    "proxy-authorization"};
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return line;
  std::string name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  for (const char* s : secret) {
    if (strcasecmp(name.c_str(), s) == 0) {
      const bool crlf = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0;
      return line.substr(0, colon + 1) + " " + kMask + (crlf ? "\r\n" : "");
    }
  }
  // A redirect of a maker-service request may point at a URL that repeats its query.
  if (strcasecmp(name.c_str(), "location") == 0 || strcasecmp(name.c_str(), "content-location") == 0) {
    size_t start = colon + 1;
    size_t end = line.size();
    while (end > start && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
    while (start < end && (line[start] == ' ' || line[start] == '\t')) ++start;
    return line.substr(0, start) + maskUrl(line.substr(start, end - start)) + line.substr(end);
  }
  return line;
}

}  // namespace LogMask
