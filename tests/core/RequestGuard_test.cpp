/*
 * Checks with two tables which requests are accepted for port 8082: the Host header must name the
 * local address, and the browser's origin headers must not point to another site.
 */
#include "RequestGuard.h"

#include <gtest/gtest.h>

// A missing header is allowed, an empty one is not. The whole text is compared, port included, so
// a longer name that merely begins with "localhost:8082" fails.
TEST(RequestGuard, HostMustBeTheBoundAddress) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {nullptr, true},
      {"127.0.0.1:8082", true},
      {"localhost:8082", true},
      {"LOCALHOST:8082", true},
      {"127.0.0.1:8083", false},
      {"127.0.0.1", false},
      {"evil.example:8082", false},
      {"localhost:8082.evil.example", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.allowed, isAllowedHost(c.host, 8082)) << (c.host ? c.host : "(none)");
}

TEST(RequestGuard, CrossSiteMarksAreRefused) {
  struct Case {
    const char* fetchSite;
    const char* origin;
    bool crossSite;
  } cases[] = {
      {nullptr, nullptr, false},
      {"same-origin", nullptr, false},
      {"none", nullptr, false},
      {"cross-site", nullptr, true},
      {"same-site", nullptr, true},
      {nullptr, "http://127.0.0.1:8082", false},
      {nullptr, "http://localhost:8082", false},
      {nullptr, "http://127.0.0.1:9999", true},
      {nullptr, "https://evil.example", true},
      {nullptr, "null", true},
      {"same-origin", "http://evil.example", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.crossSite, isCrossSiteRequest(c.fetchSite, c.origin, 8082))
        << (c.fetchSite ? c.fetchSite : "-") << " " << (c.origin ? c.origin : "-");
  }
}
