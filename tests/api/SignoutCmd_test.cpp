/*
 * Signs out twice, first with an id that is no session and then with the real one: only the second
 * ends the session, and neither writes a header or body.
 */
#include "SignoutCmd.h"
#include "SessionId.h"
#include "SessionMgr.h"

#include <gtest/gtest.h>

TEST(SignoutCmd, EndsOnlyTheCurrentSessionOfTheUser) {
  SessionMgr* mgr = SessionMgr::GetInstance();
  mgr->Init(gen_session_id, 36000);
  std::string id;
  ASSERT_TRUE(mgr->GetNewSession("pilot", id));
  SignoutCmd cmd;
  EXPECT_FALSE(cmd.needsAuth);
  QueryParams params;
  std::vector<HttpHdr> headers;
  std::string header, body;
  // Also answers 0, so only IsValid tells the two apart.
  EXPECT_EQ(0, cmd.HandleRequest("not-the-id", "pilot", params, headers, header, body));
  EXPECT_TRUE(mgr->IsValid(id.c_str(), "pilot"));
  EXPECT_EQ(0, cmd.HandleRequest(id.c_str(), "pilot", params, headers, header, body));
  EXPECT_FALSE(mgr->IsValid(id.c_str(), "pilot"));
  EXPECT_EQ("", header);
  EXPECT_EQ("", body);
}
