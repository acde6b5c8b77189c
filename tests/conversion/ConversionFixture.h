#pragma once

#include "FileHelpers.h"
#include "TempDir.h"
#include "wispdb.h"
#include "wisplog.h"

#include <gtest/gtest.h>

#include <string>

// A fresh folder per test with the process log and a real store in it.
class ConversionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, wisplog::GetInstance()->Init((dir_ / "wisp.log").c_str(), LL_DBG4, 50 * 1024 * 1024));
    ASSERT_TRUE(wispdb::close_wispdb());
    wispdb db((dir_ / "wisp.dat").string());
    ASSERT_TRUE(wispdb::isOpen());
    ASSERT_TRUE(db.InitTables());
  }
  void TearDown() override { EXPECT_TRUE(wispdb::close_wispdb()); }
  bool logged(const std::string& text) {
    return testsupport::readFile(dir_ / "wisp.log").find(text) != std::string::npos;
  }
  testsupport::TempDir dir_;
};
