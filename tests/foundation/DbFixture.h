#pragma once

#include "FileHelpers.h"
#include "TempDir.h"
#include "wispdb.h"
#include "wisplog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

// Every test gets its own folder, log and database file; the shared connection is
// pointed at that file and closed again afterwards.
class DbFixture : public ::testing::Test {
 protected:
  // Done before the members of a derived fixture are built: a wispdb member made
  // while the connection is closed would open the user's own database in the home folder.
  DbFixture() {
    logRc_ = wisplog::GetInstance()->Init(logPath().c_str(), LL_DBG4, 50 * 1024 * 1024);
    closed_ = wispdb::close_wispdb();
    wispdb db(dbPath());
  }
  void SetUp() override {
    ASSERT_EQ(0, logRc_);
    ASSERT_TRUE(closed_);
    ASSERT_TRUE(wispdb::isOpen());
    ASSERT_EQ(dbPath(), wispdb::getDbPath());
  }
  void TearDown() override { EXPECT_TRUE(wispdb::close_wispdb()); }

  std::string dbPath() const { return (dir_ / "wisp.dat").string(); }
  std::string logPath() const { return (dir_ / "log" / "wisp.log").string(); }
  std::string logText() const { return testsupport::readFile(logPath()); }
  bool logHas(const std::string& text) const { return logText().find(text) != std::string::npos; }
  static unsigned mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }

  testsupport::TempDir dir_;
  int logRc_ = -1;
  bool closed_ = false;
};
