/*
 * Prepares the log, a fresh database and a session for tests that call ListenCmd directly.
 */
#pragma once

// The process hub over a temporary database, with one signed-in session.
#include "ListenCmd.h"
#include "SessionId.h"
#include "SessionMgr.h"
#include "TempDir.h"
#include "wispdb.h"
#include "wisplog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline const std::string kJsonHdr =
    "Cache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: inline\r\n";

class Listen : public ::testing::Test {
 protected:
  // The order matters: an already open database is closed before the temporary one is opened, and
  // the login row comes last because it stores the id that GetNewSession() puts into sid_.
  void SetUp() override {
    ASSERT_EQ(0, wisplog::GetInstance()->Init((dir_ / "log" / "wisp.log").c_str(), LL_DBG4, 50 << 20));
    ASSERT_TRUE(wispdb::close_wispdb());
    wispdb db((dir_ / "wisp.dat").string());
    ASSERT_TRUE(db.InitTables());
    SessionMgr::GetInstance()->Init(gen_session_id, 36000);
    ASSERT_TRUE(SessionMgr::GetInstance()->GetNewSession("pilot", sid_));
    ASSERT_TRUE(db.AddLogin("pilot", "hash", sid_, "55", false));
  }
  // Closes the database while dir_ still exists, as members are destroyed only after TearDown().
  void TearDown() override { wispdb::close_wispdb(); }

  int handle(ListenCmd& cmd, const std::string& sid) {
    QueryParams params;
    std::vector<HttpHdr> headers;
    header_.clear();
    body_.clear();
    return cmd.HandleRequest(sid.c_str(), "pilot", params, headers, header_, body_);
  }

  testsupport::TempDir dir_;
  std::string sid_;
  std::string header_, body_;
};
