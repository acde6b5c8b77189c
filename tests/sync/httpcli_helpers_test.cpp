/*
 * Covers the parts of httpcli that need no server: percent encoding, look-ups in raw header lines,
 * and the refusal of bad arguments before anything is sent.
 */
#include "httpcli.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpcliEncoding, EncodesAllButUnreservedAndDecodesBack) {
  EXPECT_EQ("aZ09-._~", httpcli::url_encode("aZ09-._~"));
  EXPECT_EQ("a%26b%3Dc%2Bd%20e%21%27%28%29%2A", httpcli::url_encode("a&b=c+d e!'()*"));
  // The explicit length is needed because the text starts with a null byte, which would otherwise
  // end it at once.
  EXPECT_EQ("%00%E9", httpcli::url_encode(std::string("\0\xE9", 2)));
  EXPECT_EQ("", httpcli::url_encode(""));

  // A plus sign stays a plus sign; a space is written as %20 in both directions.
  EXPECT_EQ("a+b c", httpcli::url_decode("a+b%20c"));
  EXPECT_EQ(std::string("x\0y", 3), httpcli::url_decode("x%00y"));
  EXPECT_EQ("AJ", httpcli::url_decode("%41%4a"));
}

TEST(HttpcliHeaders, GetHeaderValFindsFirstLineOfNameInAnyCase) {
  // Two responses in a row, as after a redirect. A look-up runs across both, so location is found
  // in the first and content-length in the second.
  const std::vector<std::string> lines = {"HTTP/1.1 302 Found\r\n",
                                          "Location: /b\r\n",
                                          "\r\n",
                                          "HTTP/1.1 200 OK\r\n",
                                          "Content-Length: 123\r\n",
                                          "Content-Type: text/xml; charset=utf-8\r\n",
                                          "X-Empty:\r\n",
                                          "X-Bare\r\n"};
  struct Case {
    const char* name;
    bool found;
    const char* value;
  } cases[] = {{"content-length", true, "123"},
               {"Content-Type", true, "text/xml"},
               {"location", true, "/b"},
               {"X-Empty", true, ""},
               {"X-Bare", true, ""},
               {"Set-Cookie", false, ""}};
  for (const Case& c : cases) {
    // The old value shows that a miss clears the output. Content-Type also loses its parameters,
    // and a line without a colon counts as found but empty.
    std::string v = "stale";
    EXPECT_EQ(c.found, httpcli::GetHeaderVal(lines, c.name, v)) << c.name;
    EXPECT_EQ(c.value, v) << c.name;
  }
}

TEST(HttpcliHeaders, GetHeaderParamValReadsNamedParameter) {
  const std::vector<std::string> lines = {"Content-Type: text/plain\r\n",
                                          "Content-Disposition: attachment; filename=data.zip; size=12\r\n"};
  std::string v = "stale";
  EXPECT_TRUE(httpcli::GetHeaderParamVal(lines, "content-disposition", "filename", v));
  EXPECT_EQ("data.zip", v);
  EXPECT_TRUE(httpcli::GetHeaderParamVal(lines, "Content-Disposition", "size", v));
  EXPECT_EQ("12", v);
  // "attachment" is the header's own value and has no equals sign, so it is not a parameter.
  EXPECT_FALSE(httpcli::GetHeaderParamVal(lines, "Content-Disposition", "attachment", v));
  EXPECT_EQ("", v);
  EXPECT_FALSE(httpcli::GetHeaderParamVal(lines, "Content-Type", "charset", v));
}

TEST(HttpcliArguments, BadArgumentsFailWithoutRequest) {
  httpcli cli;
  std::string body;
  std::vector<std::string> rs;
  EXPECT_EQ(httpcli::RC_FAILED, cli.get(nullptr, body));
  EXPECT_EQ(httpcli::RC_FAILED, cli.get("", body));
  EXPECT_EQ(httpcli::RC_FAILED, cli.get_to_file(nullptr, "/tmp/x"));
  EXPECT_EQ(httpcli::RC_FAILED, cli.head("", rs));
  EXPECT_EQ(httpcli::RC_FAILED, cli.put("", "/tmp/x", ""));
  EXPECT_EQ(httpcli::RC_FAILED, cli.post("", "", body));
  // No request was made, so there is no status, and bad arguments do not mark the client as
  // offline.
  EXPECT_EQ(0, cli.GetHttpStatusCode());
  EXPECT_TRUE(cli.isOnline());
}

}  // namespace
