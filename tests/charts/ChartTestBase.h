#pragma once

#include "ChartGen.h"
#include "DBFFile.h"
#include "FileHelpers.h"
#include "TempDir.h"
#include "wisplog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Every record of a table as "value|value|..." of the named fields; `raw` gives memo fields'
// block numbers instead of their texts.
inline std::vector<std::string> TableRows(const boost::filesystem::path& table,
                                          const std::vector<std::string>& fields, bool raw = false) {
  std::vector<std::string> rows;
  DBFFile t;
  if (t.Open(table.string()) != 1) return rows;
  std::string v;
  for (int rc = t.Query(); rc == 1; rc = t.NextRecord()) {
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (raw)
        t.GetFieldValueRaw(fields[i], v);
      else
        t.GetFieldValue(fields[i], v);
      row += (i == 0 ? "" : "|") + v;
    }
    rows.push_back(row);
  }
  return rows;
}
