/*
 * Starts a kel process in a temporary home on a free port and checks that /listen answers 401 both
 * without a cookie and with an unknown session.
 */
#include "KelProcess.h"

#include <gtest/gtest.h>

TEST(ListenThroughKel, NeedsASession) {
  testsupport::TempDir dir;
  kelproc::Kel kel(dir / "home", kelproc::freePort());
  ASSERT_TRUE(kel.waitReady()) << kel.output();
  const std::string unauthorized =
      "HTTP/1.1 401 Unauthorized\r\nCache: no-cache\r\nContent-Type: text/plain\r\nContent-Length: "
      "0\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(unauthorized, kelproc::get(kel.port(), "/listen"));
  EXPECT_EQ(unauthorized, kelproc::get(kel.port(), "/listen", "Cookie: session=0123; kelxuser=pilot\r\n"));
}
