/*
 * Compares request headers, without regard to case, with the two loopback names and the bound
 * port.
 */
#include "RequestGuard.h"

#include <strings.h>

namespace {
bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}
}  // namespace

bool isAllowedHost(const char* host, int port) {
  if (host == nullptr) return true;
  const std::string p = ":" + std::to_string(port);
  const std::string h = host;
  // The port is required: for 8080, "LOCALHOST:8080" passes and "localhost" doesn't.
  return equalsNoCase(h, "127.0.0.1" + p) || equalsNoCase(h, "localhost" + p);
}

bool isCrossSiteRequest(const char* secFetchSite, const char* origin, int port) {
  if (secFetchSite != nullptr) {
    const std::string s = secFetchSite;
    if (equalsNoCase(s, "cross-site") || equalsNoCase(s, "same-site")) return true;
  }
  // Checked even when Sec-Fetch-Site raised no objection; an Origin of "null" also counts as
  // foreign.
  if (origin != nullptr) {
    const std::string p = ":" + std::to_string(port);
    const std::string o = origin;
    if (!equalsNoCase(o, "http://127.0.0.1" + p) && !equalsNoCase(o, "http://localhost" + p)) return true;
  }
  return false;
}
