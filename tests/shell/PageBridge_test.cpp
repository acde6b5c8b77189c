/*
 * Feeds request strings to a PageBridge and checks whether they were recognised, what text came
 * back and which shell action was called. ask() plays the page: it catches the answer callback in
 * a Query, where no answer stays distinct from an empty one. MockActions plays the shell, and its
 * StrictMock form fails a test on a call that was not expected. A bridge keeps what earlier
 * requests stored, so the order of requests within a test matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "PageBridge.h"

using namespace kelshell;
using ::testing::_;
using ::testing::Return;

namespace {

class MockActions : public BridgeActions {
 public:
  MOCK_METHOD(void, setBadge, (int), (override));
  MOCK_METHOD(void, openSecondary, (SecondaryPage, const std::string&), (override));
  MOCK_METHOD(void, restartKel, (), (override));
  MOCK_METHOD(void, startInstaller, (), (override));
  MOCK_METHOD(void, zoom, (int), (override));
  MOCK_METHOD(CacheInfo, readCache, (), (override));
};

struct Query {
  bool recognised;
  std::optional<std::string> answer;
};

// The callback writes to the local q by reference, so an answer has to come before onQuery()
// returns for this helper to see it.
Query ask(PageBridge& bridge, BridgeActions& actions, const std::string& request) {
  Query q{false, std::nullopt};
  q.recognised = bridge.onQuery(request, actions, [&](const std::string& text) {
    EXPECT_FALSE(q.answer.has_value()) << "answered twice: " << request;
    q.answer = text;
  });
  return q;
}

}  // namespace

TEST(PageBridge, ValueRequestsAnswerTheirValue) {
  PageBridge bridge;
  ::testing::StrictMock<MockActions> actions;
  // KelUser comes first without a value and then as KelUser:ann, so the stored user checked below
  // must be the later one. KelSave|1 shows that the character after the name need not be a colon.
  const struct {
    std::string request, answer;
  } cases[] = {{"BindingTest:abc", "cba"},
               {"BindingTest", ""},
               {"KelVersion:3.14", "3.14"},
               {"KelUser", ""},
               {"KelUser:ann", "ann"},
               {"KelSave|1", "1"},
               {"DataLicense:http://d", "http://d"},
               {"AppLicense:http://a", "http://a"}};
  for (const auto& c : cases) {
    const Query q = ask(bridge, actions, c.request);
    EXPECT_TRUE(q.recognised) << c.request;
    EXPECT_EQ(q.answer, c.answer) << c.request;
  }
  EXPECT_EQ(bridge.values().kelUser, "ann");
  EXPECT_EQ(bridge.values().kelSave, "1");
  EXPECT_EQ(bridge.values().kelVersion, "3.14");
  EXPECT_EQ(bridge.values().appLicense, "http://a");
}

TEST(PageBridge, OnlyANameAtTheStartIsRecognised) {
  PageBridge bridge;
  ::testing::StrictMock<MockActions> actions;
  for (const std::string request : {"", " BadgeCount:1", "badgecount:1", "Unknown", "xBindingTest:a"}) {
    const Query q = ask(bridge, actions, request);
    EXPECT_FALSE(q.recognised) << request;
    EXPECT_FALSE(q.answer.has_value()) << request;
  }
}

TEST(PageBridge, EffectsFollowTheAnswerAndSomeRequestsStayUnanswered) {
  PageBridge bridge;
  ::testing::StrictMock<MockActions> actions;
  ::testing::InSequence seq;
  EXPECT_CALL(actions, setBadge(12));
  EXPECT_CALL(actions, setBadge(0));
  EXPECT_CALL(actions, zoom(3));
  EXPECT_CALL(actions, zoom(1));
  EXPECT_CALL(actions, openSecondary(SecondaryPage::Help, ""));
  EXPECT_CALL(actions, openSecondary(SecondaryPage::Proxy, ""));
  EXPECT_CALL(actions, openSecondary(SecondaryPage::FullDisk, ""));
  // The address is not part of the OpenLicenseFile request: it is what the AppLicense request
  // below stored, which therefore has to be sent first.
  EXPECT_CALL(actions, openSecondary(SecondaryPage::License, "http://lic"));
  EXPECT_CALL(actions, restartKel());
  EXPECT_CALL(actions, startInstaller());

  EXPECT_EQ(ask(bridge, actions, "BadgeCount:12").answer, "12");
  EXPECT_EQ(ask(bridge, actions, "BadgeCount:0").answer, "0");
  EXPECT_EQ(ask(bridge, actions, "ZoomView:3").answer, "3");
  EXPECT_EQ(ask(bridge, actions, "ZoomView:1").answer, "1");
  ask(bridge, actions, "AppLicense:http://lic");
  // The x after OpenProxyFile must be dropped, as the expectation above wants an empty text.
  for (const std::string request : {"OpenHelpFile", "OpenProxyFile:x", "OpenFullDiskFile", "OpenLicenseFile",
                                    "RestartKel", "StartKelInstaller"}) {
    const Query q = ask(bridge, actions, request);
    EXPECT_TRUE(q.recognised) << request;
    EXPECT_FALSE(q.answer.has_value()) << request;
  }
}

TEST(PageBridge, UserInfoComesFromTheFile) {
  PageBridge bridge;
  MockActions actions;
  EXPECT_CALL(actions, readCache())
      .WillOnce(Return(CacheInfo{1, 2, true, "pilot"}))
      .WillOnce(Return(CacheInfo{}));
  // Stores a user in the bridge that must not show up in the answers below.
  ask(bridge, actions, "KelUser:other");
  EXPECT_EQ(ask(bridge, actions, "GetUserInfo").answer, "1;pilot");
  EXPECT_EQ(ask(bridge, actions, "GetUserInfo").answer, "0;");
}

TEST(PageBridge, NumbersAreReadDigitByDigitWithoutChecks) {
  EXPECT_EQ(PageBridge::readNumber(""), 0);
  EXPECT_EQ(PageBridge::readNumber("7"), 7);
  // '-' is 45 and '0' is 48, so the sign counts as the digit -3 and the result is -29.
  EXPECT_EQ(PageBridge::readNumber("-1"), ('-' - '0') * 10 + 1);
  EXPECT_EQ(PageBridge::readNumber("4294967297"), 1);  // wraps in 32 bits
}
