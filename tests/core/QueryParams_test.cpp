/*
 * Checks the text handling around a request: splitting and decoding the query, masking secret
 * fields before text is logged, and escaping a value that goes into a cookie.
 */
#include "FrontEnd.h"

#include <gtest/gtest.h>

namespace {
QueryParams parse(const char* q) {
  QueryParams p;
  init_query_params(q, p);
  return p;
}
}  // namespace

// The first of two equal names wins. A piece without "=" runs into the next field, so "flag&x=1"
// yields the name "flag&x", and a later "=" stays in the value. "+" is not turned into a space,
// and the cut escape "%4" is kept.
TEST(QueryParams, ParsesLikeTheInterfaceSendsThem) {
  const std::string longValue = "%41" + std::string(1021, 'x');  // 1024 characters: kept as sent
  struct Case {
    const char* query;
    QueryParams expected;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"a=1&a=2", {{"a", "1"}}},
      {"name=%41%2B+", {{"name", "A++"}}},
      {"x=1&y=a=b", {{"x", "1"}, {"y", "a=b"}}},
      {"flag&x=1", {{"flag&x", "1"}}},
      {"novalue", {}},
      {"a=&b=2", {{"a", ""}, {"b", "2"}}},
      {"a=%4", {{"a", "%4"}}},
      {"password=%41b", {{"password", "Ab"}}},
      {"Password=@hash@hash@%41@hash@hash@", {{"Password", "@hash@hash@%41@hash@hash@"}}},
      {"other=@hash@hash@%41@hash@hash@", {{"other", "@hash@hash@A@hash@hash@"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, parse(c.query)) << (c.query ? c.query : "(null)");
  const std::string q = "v=" + longValue;
  EXPECT_EQ(longValue, parse(q.c_str())["v"]);
  // Three characters of escape plus 1020 make 1023, one below the length that is kept as sent, so
  // "%41" is decoded here.
  const std::string shorter = "v=%41" + std::string(1020, 'x');
  EXPECT_EQ("A" + std::string(1020, 'x'), parse(shorter.c_str())["v"]);
}

TEST(LogMask, HidesSecretsOnly) {
  EXPECT_EQ("user=u&password=***&x=1", maskFields("user=u&password=secret&x=1", '&', {"password"}));
  // Names are compared without regard to case, and the spelling in the text is kept.
  EXPECT_EQ("PASSWORD=***", maskFields("PASSWORD=s", '&', {"password"}));
  EXPECT_EQ("session=***; kelxuser=bob; offlined=***",
            maskFields("session=abc; kelxuser=bob; offlined=hash", ';', {"session", "offlined"}));
  EXPECT_EQ("", maskFields("", ';', {"session"}));
}

// Every form in which a lenient cookie reader could still find the value.
TEST(LogMask, HidesSecretsWhateverTheFieldLooksLike) {
  // Spaces around the name do not hide it, nor does another word before it. The value is replaced
  // up to the separator, quotes and trailing spaces included. "sessionx" is a different name, and
  // "session" without "=" has no value to mask.
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {" session = id1 ;  kelxuser=u", " session =***;  kelxuser=u"},
      {"SESSION\t=id2", "SESSION\t=***"},
      {"x session=id3; kelxuser=u", "x session=***; kelxuser=u"},
      {"a=b session=id4", "a=b session=***"},
      {"session=\"id5\"", "session=***"},
      {"kelxuser=u; offlined =h6", "kelxuser=u; offlined =***"},
      {"sessionx=keep; session", "sessionx=keep; session"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.masked, maskFields(c.text, ';', {"session", "offlined"})) << c.text;
}

TEST(CookieValue, CannotCarryHeaderLines) {
  EXPECT_EQ("/index.html", cookieSafe("/index.html"));
  EXPECT_EQ("/a%0D%0ASet-Cookie:%20x=1", cookieSafe("/a\r\nSet-Cookie: x=1"));
  EXPECT_EQ("/a%3Bb%2Cc%25d%22%5C", cookieSafe("/a;b,c%d\"\\"));
  // The length is given because a literal would otherwise end at its first zero byte.
  EXPECT_EQ("%00%1F%7F", cookieSafe(std::string("\0\x1f\x7f", 3)));
}
