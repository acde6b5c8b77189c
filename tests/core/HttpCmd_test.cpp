/*
 * Pins down the fixed texts and small static helpers of HttpCmd: the status table with its
 * lookups, the default header, and the marker put around a hash. Most checks need no object, since
 * they call static members directly. Only the service lookup goes through an instance, for which a
 * do-nothing subclass is defined. The phrases and headers are compared letter for letter, so a
 * change of wording fails here.
 */
#include "HttpCmd.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(HttpCmdStatus, TableHoldsTheSystemsPhrases) {
  // Every status line the interface reads is built from these phrases, letter case included.
  const std::map<int, std::string> expected = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {272, "User overwrite data prompt needed"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Resume Incomplete"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Time-out"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request-URI Too Large"},
      {415, "Unsupported Media Type"},
      {416, "Requested range not satisfiable"},
      {417, "Expectation Failed"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too many requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Time-out"},
      {505, "HTTP Version not supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {509, "Bandwidth Limit Exceeded"},
      {510, "Not Extended"},
  };
  // Comparing whole maps catches an extra row as well as a missing or altered one.
  EXPECT_EQ(expected, HttpCmd::status_map_);
  for (const auto& row : expected) EXPECT_EQ(row.second, HttpCmd::GetHttpDesc(row.first)) << row.first;
  EXPECT_EQ(49u, HttpCmd::status_map_.size());
  EXPECT_STREQ("User overwrite data prompt needed", HttpCmd::GetHttpDesc(272));
  EXPECT_STREQ("Too many requests", HttpCmd::GetHttpDesc(429));
  EXPECT_STREQ("Request Time-out", HttpCmd::GetHttpDesc(408));
  EXPECT_STREQ("Requested range not satisfiable", HttpCmd::GetHttpDesc(416));
  EXPECT_STREQ("Not Implemented", HttpCmd::GetHttpDesc(501));
}

// The phrase cannot tell an unknown code from a real 500, since code 0 gets the same text, so
// IsHttpCode is the test to use. It goes by the table and not by a range: 418 and 508 lie between
// known codes and are still refused.
TEST(HttpCmdStatus, UnknownCodesAreNoStatus) {
  EXPECT_STREQ("Internal Server Error", HttpCmd::GetHttpDesc(0));
  for (int code : {0, -1, 418, 508, 600}) EXPECT_FALSE(HttpCmd::IsHttpCode(code)) << code;
  for (int code : {200, 272, 401, 510}) EXPECT_TRUE(HttpCmd::IsHttpCode(code)) << code;
}

TEST(HttpCmdStatus, DefaultHeaderIsPlainText) {
  EXPECT_STREQ("Cache: no-cache\r\nContent-Type: text/plain\r\n", HttpCmd::GetDefaultCacheContentTypeHdr());
}

// The marker is 11 characters long, and stripping cuts 11 from each end by length alone, without
// looking for a marker. A key of 11 + 32 + 11 = 54 characters gives back the 32 of the hash, while
// 43 characters with one marker give 21. A lone marker counts as a key, being both start and end,
// and strips to nothing.
TEST(HttpCmdHashMarker, RecognisesAndStripsTheMarker) {
  const std::string hash(32, 'a');
  struct Case {
    std::string text;
    bool isKey;
    std::string stripped;
  } cases[] = {
      {"@hash@hash@", true, ""},
      {"@hash@hash@@hash@hash@", true, ""},
      {"@hash@hash@" + hash + "@hash@hash@", true, hash},
      {"@hash@hash@" + hash, false, hash.substr(0, 21)},
      {hash + "@hash@hash@", false, hash.substr(0, 21)},
      {"", false, ""},
      {"@hash@hash", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.isKey, HttpCmd::IsHashFreeKey(c.text)) << c.text;
    if (c.isKey || c.text.size() > 22) {
      EXPECT_EQ(c.stripped, HttpCmd::GetHashFreeKey(c.text)) << c.text;
    }
  }
  // The boundary: 22 characters are used up by the two cuts, and 23 leave one.
  EXPECT_EQ("", HttpCmd::GetHashFreeKey(std::string(22, 'x')));
  EXPECT_EQ("x", HttpCmd::GetHashFreeKey(std::string(23, 'x')));
}

namespace {
// HandleRequest ignores its arguments, because the object serves only to call getServicePtrs.
class NoopCmd : public HttpCmd {
 public:
  NoopCmd() : HttpCmd(false) {}
  int HandleRequest(const char*, const char*, QueryParams&, std::vector<HttpHdr>&, std::string&,
                    std::string&) override {
    return 0;
  }
};
}  // namespace

TEST(HttpCmdServices, UnknownServiceIsNotAvailable) {
  NoopCmd cmd;
  for (const char* ids : {"a,,b", "", "1234_1"}) {
    try {
      cmd.getServicePtrs(ids, "someone");
      // FAIL returns from the test instead of throwing, so the handler below cannot swallow it. An
      // exception of another type is not caught here and fails the test as well.
      FAIL() << ids;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("Service not available.", e.what());
    }
  }
}
