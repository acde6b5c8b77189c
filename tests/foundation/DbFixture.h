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
  void SetUp() override {
    ASSERT_EQ(0, wisplog::GetInstance()->Init(logPath().c_str(), LL_DBG4, 50 * 1024 * 1024));
    ASSERT_TRUE(wispdb::close_wispdb());
    wispdb db(dbPath());
    ASSERT_TRUE(wispdb::isOpen());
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
};
