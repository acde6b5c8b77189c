#pragma once

#include "ChartGen.h"
#include "FileHelpers.h"
#include "TempDir.h"
#include "wisplog.h"

#include <gtest/gtest.h>

#include <string>

// A fresh folder per test with the process log written into it, so tests can look for records.
class ChartTestBase : public ::testing::Test {
 protected:
  void SetUp() override { wisplog::GetInstance()->Init((dir_ / "wisp.log").c_str(), LL_DBG4, 0); }
  bool logged(const std::string& text) {
    return testsupport::readFile(dir_ / "wisp.log").find(text) != std::string::npos;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string put(const std::string& name, const std::string& bytes) {
    chartgen::WriteBytes(dir_ / name, bytes);
    return path(name);
  }
  testsupport::TempDir dir_;
};
