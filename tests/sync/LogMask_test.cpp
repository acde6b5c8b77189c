#include "LogMask.h"

#include <gtest/gtest.h>

namespace {

TEST(LogMask, MasksSecretQueryValuesOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://h/verifylogin.php?username=u&pwhash=abc%2B&tova_version=3",
       "https://h/verifylogin.php?username=u&pwhash=***&tova_version=3"},
      {"https://h/x?pwhash=abc", "https://h/x?pwhash=***"},
      {"https://h/x?PwHash=abc&cov_check=0123&password=p&pwd=q",
       "https://h/x?PwHash=***&cov_check=***&password=***&pwd=***"},
      {"https://h/x?pwhash=", "https://h/x?pwhash=***"},
      {"https://h/x?mypwhash=abc&pwhash", "https://h/x?mypwhash=abc&pwhash"},
      {"https://h/x?pwhash=abc#frag", "https://h/x?pwhash=***#frag"},
      {"https://h/x", "https://h/x"},
      {"http://user:secret@proxy:8080", "http://user:***@proxy:8080"},
      {"user:secret@proxy:8080", "user:***@proxy:8080"},
      {"proxy:8080", "proxy:8080"},
      {"verifylogin.php?username=a:b@c", "verifylogin.php?username=a:b@c"},
      {"https://user@h/x?a=1", "https://user@h/x?a=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, LogMask::maskUrl(c.in)) << c.in;
}

TEST(LogMask, MasksCookieAndAuthorizationHeaders) {
  EXPECT_EQ("Set-Cookie: ***\r\n", LogMask::maskHeaderLine("Set-Cookie: session=abc; Path=/\r\n"));
  EXPECT_EQ("cookie: ***", LogMask::maskHeaderLine("cookie: a=b"));
  EXPECT_EQ("Proxy-Authorization: ***\r\n", LogMask::maskHeaderLine("Proxy-Authorization: Basic eA==\r\n"));
  EXPECT_EQ("Content-Length: 12\r\n", LogMask::maskHeaderLine("Content-Length: 12\r\n"));
  EXPECT_EQ("HTTP/1.1 200 OK\r\n", LogMask::maskHeaderLine("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ("Location: https://h/f?username=u&pwhash=***&cov_check=***\r\n",
            LogMask::maskHeaderLine("Location: https://h/f?username=u&pwhash=S3cr3t&cov_check=0a1b\r\n"));
  EXPECT_EQ("content-location:/f?pwhash=***", LogMask::maskHeaderLine("content-location:/f?pwhash=S3cr3t"));
}

}  // namespace
