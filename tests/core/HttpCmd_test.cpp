#include "HttpCmd.h"
#include "ServiceLine.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <stdexcept>

TEST(HttpCmdStatus, TableHoldsTheSystemsPhrases) {
  EXPECT_EQ(49u, HttpCmd::status_map_.size());
  EXPECT_STREQ("User overwrite data prompt needed", HttpCmd::GetHttpDesc(272));
  EXPECT_STREQ("Too many requests", HttpCmd::GetHttpDesc(429));
  EXPECT_STREQ("Request Time-out", HttpCmd::GetHttpDesc(408));
  EXPECT_STREQ("Requested range not satisfiable", HttpCmd::GetHttpDesc(416));
  EXPECT_STREQ("Not Implemented", HttpCmd::GetHttpDesc(501));
}

TEST(HttpCmdStatus, UnknownCodesAreNoStatus) {
  EXPECT_STREQ("Internal Server Error", HttpCmd::GetHttpDesc(0));
  for (int code : {0, -1, 418, 508, 600}) EXPECT_FALSE(HttpCmd::IsHttpCode(code)) << code;
  for (int code : {200, 272, 401, 510}) EXPECT_TRUE(HttpCmd::IsHttpCode(code)) << code;
}

TEST(HttpCmdStatus, DefaultHeaderIsPlainText) {
  EXPECT_STREQ("Cache: no-cache\r\nContent-Type: text/plain\r\n", HttpCmd::GetDefaultCacheContentTypeHdr());
}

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
  EXPECT_EQ("", HttpCmd::GetHashFreeKey(std::string(22, 'x')));
  EXPECT_EQ("x", HttpCmd::GetHashFreeKey(std::string(23, 'x')));
}

namespace {
boost::shared_ptr<ServiceLine> line(int category) {
  auto l = boost::make_shared<ServiceLine>();
  l->category = category;
  return l;
}

class NoopCmd : public HttpCmd {
 public:
  NoopCmd() : HttpCmd(false) {}
  int HandleRequest(const char*, const char*, QueryParams&, std::vector<HttpHdr>&, std::string&,
                    std::string&) override {
    return 0;
  }
};

std::string mixError(const std::vector<boost::shared_ptr<ServiceLine>>& lines) {
  try {
    HttpCmd::checkServiceMix(lines);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}
}  // namespace

TEST(HttpCmdServices, DeviceSharingRules) {
  EXPECT_EQ("", mixError({line(1)}));
  EXPECT_EQ("", mixError({line(2)}));
  EXPECT_EQ("", mixError({line(8), line(10)}));
  EXPECT_EQ("Unable to program multiple service to Ferngate device.", mixError({line(1), line(8)}));
  EXPECT_EQ("Unable to program multiple service to Ferngate device.", mixError({line(8), line(1)}));
  EXPECT_EQ("Application update cannot share a device.", mixError({line(2), line(1)}));
  // The first line that matches decides.
  EXPECT_EQ("Unable to program multiple service to Ferngate device.", mixError({line(8), line(1), line(2)}));
}

TEST(HttpCmdServices, UnknownServiceIsNotAvailable) {
  NoopCmd cmd;
  for (const char* ids : {"a,,b", "", "1234_1"}) {
    try {
      cmd.getServicePtrs(ids, "someone");
      FAIL() << ids;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("Service not available.", e.what());
    }
  }
}
