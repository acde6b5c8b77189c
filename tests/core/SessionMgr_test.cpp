/*
 * Checks session ids and session lifetimes against a clock that the tests move by hand.
 * GetNewSession stores an id for a user, IsValid accepts the pair of id and user and renews its
 * time, and RemoveSession or Shutdown ends it. The fixture sets the clock before Init and gives
 * each of its tests a new manager, while the clock value is shared and therefore reset.
 */
#include "SessionMgr.h"
#include "SessionId.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {
time_t g_now = 1000000;
time_t fakeNow() { return g_now; }

class SessionMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000000;
    mgr.SetClock(fakeNow);
    mgr.Init(gen_session_id, 36000);
  }
  SessionMgr mgr;
};
}  // namespace

TEST(SessionId, IsMd5OfRandomAndUser) {
  // An id needs 32 hex digits and the closing zero.
  char buf[33];
  gen_session_id(buf, sizeof buf, "aa", "bb");
  // MD5("aabb")
  EXPECT_STREQ("5e394281dfac81c1e7dddcaf4d35d1f6", buf);
  // One byte too few: the result is an empty text, not a shortened id.
  gen_session_id(buf, 32, "aa", "bb");
  EXPECT_STREQ("", buf);
}

TEST(SessionId, RandomTextUsesTheAlphabet) {
  const std::string t = randomSessionText(2000);
  EXPECT_EQ(2000u, t.size());
  EXPECT_TRUE(std::regex_match(t, std::regex("[a-zA-Z0-9]+")));
  EXPECT_NE(randomSessionText(32), randomSessionText(32));
}

TEST_F(SessionMgrTest, CheckedSessionsStayValidUnattendedOnesExpire) {
  std::string id;
  ASSERT_TRUE(mgr.GetNewSession("pilot", id));
  // Twenty hours are 72000 seconds, twice the lifetime of 36000, so the session survives only
  // because a successful check starts its time anew.
  for (int hour = 1; hour <= 20; ++hour) {
    g_now += 3600;
    ASSERT_TRUE(mgr.IsValid(id.c_str(), "pilot")) << hour;
  }
  // One second short of the lifetime still passes, and this check renews the session. The next
  // step of exactly 36000 ends it.
  g_now += 35999;
  EXPECT_TRUE(mgr.IsValid(id.c_str(), "pilot"));
  g_now += 36000;
  EXPECT_FALSE(mgr.IsValid(id.c_str(), "pilot"));
  // Removed at that check: even the old clock no longer helps.
  g_now -= 36000;
  EXPECT_FALSE(mgr.IsValid(id.c_str(), "pilot"));
}

TEST_F(SessionMgrTest, NewSignInEndsThePreviousSession) {
  std::string first, second;
  ASSERT_TRUE(mgr.GetNewSession("pilot", first));
  ASSERT_TRUE(mgr.GetNewSession("pilot", second));
  EXPECT_NE(first, second);
  // A user has one session at a time; the first id fails although its time has not run out.
  EXPECT_FALSE(mgr.IsValid(first.c_str(), "pilot"));
  EXPECT_TRUE(mgr.IsValid(second.c_str(), "pilot"));
}

// A check with a wrong or null name fails without removing the session, which its real owner can
// still use afterwards.
TEST_F(SessionMgrTest, OtherUsersNameDoesNotValidateNorHarm) {
  std::string a, b;
  ASSERT_TRUE(mgr.GetNewSession("alice", a));
  ASSERT_TRUE(mgr.GetNewSession("bob", b));
  EXPECT_FALSE(mgr.IsValid(a.c_str(), "bob"));
  EXPECT_FALSE(mgr.IsValid(a.c_str(), nullptr));
  EXPECT_FALSE(mgr.IsValid(nullptr, "alice"));
  EXPECT_TRUE(mgr.IsValid(a.c_str(), "alice"));
  EXPECT_TRUE(mgr.IsValid(b.c_str(), "bob"));
  // Signing out with another user's id changes nothing.
  mgr.RemoveSession("bob", a);
  EXPECT_TRUE(mgr.IsValid(a.c_str(), "alice"));
  EXPECT_TRUE(mgr.IsValid(b.c_str(), "bob"));
  mgr.RemoveSession("alice", a);
  EXPECT_FALSE(mgr.IsValid(a.c_str(), "alice"));
}

TEST_F(SessionMgrTest, IdsAre32LowerHexAndDistinct) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    std::string id;
    ASSERT_TRUE(mgr.GetNewSession("user" + std::to_string(i), id));
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    ids.insert(id);
  }
  // The set drops duplicates, so a size of 50 proves that no id came twice.
  EXPECT_EQ(50u, ids.size());
  EXPECT_EQ(36000, mgr.GetTtl());
}

TEST_F(SessionMgrTest, ShutdownRefusesEverything) {
  std::string id;
  ASSERT_TRUE(mgr.GetNewSession("pilot", id));
  mgr.Shutdown();
  EXPECT_FALSE(mgr.IsValid(id.c_str(), "pilot"));
  std::string other;
  EXPECT_FALSE(mgr.GetNewSession("pilot", other));
  EXPECT_TRUE(other.empty());
  // Removing a session after shutdown must be harmless.
  mgr.RemoveSession("pilot", id);
}

TEST(SessionMgrInit, NothingIsValidBeforeInit) {
  SessionMgr mgr;
  std::string id;
  EXPECT_FALSE(mgr.IsValid("x", "pilot"));
  EXPECT_FALSE(mgr.GetNewSession("pilot", id));
}
