/*
 * Has ListenCmd deliver one queued event as JSON, then removes the login behind the session.
 */
#include "ListenFixture.h"
#include "listench.h"
#include "stats.h"
#include "wispdb.h"
#include "wisplog.h"

#include <gtest/gtest.h>

#include <thread>

TEST_F(Listen, RepliesCarryTheJsonHeaderOnlyForSuccess) {
  ListenCmd cmd;
  EXPECT_TRUE(cmd.needsAuth);
  stats::Instance()->DoSetEvent("55", stats::EV_NEW_ALERT, "", "", "", "");
  EXPECT_EQ(0, handle(cmd, sid_));
  EXPECT_EQ("HTTP/1.1 200 OK\r\n" + kJsonHdr, header_);
  EXPECT_EQ("{\"total\": \"1\",\"updates\": [{\"event\":\"EV_NEW_ALERT\",\"customer_number\":\"55\"}]}",
            body_);

  // The session itself stays known to SessionMgr; only its login row goes, which gives 412 instead
  // of an empty list.
  wispdb db;
  ASSERT_EQ(0, db.execute("delete from logins"));
  EXPECT_EQ(0, handle(cmd, sid_));
  EXPECT_EQ("HTTP/1.1 412 Precondition Failed\r\n", header_) << "no Content-Type for a missing login";
  EXPECT_EQ("", body_);
}
