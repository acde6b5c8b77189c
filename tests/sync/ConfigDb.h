#pragma once

#include "wispconfig.h"
#include "wispdb.h"

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include <string>

// Points the shared database connection at a fresh file of the test's own
// folder, so that configuration values stay inside the test.
class ConfigDb {
 public:
  explicit ConfigDb(const boost::filesystem::path& dir) {
    wispdb::close_wispdb();
    wispdb db((dir / "wisp.dat").string());
    db.InitTables();
  }
  ~ConfigDb() { wispdb::close_wispdb(); }
  ConfigDb(const ConfigDb&) = delete;
  ConfigDb& operator=(const ConfigDb&) = delete;

  static void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(wispconfig().setValue(key, value, "", false)) << key;
  }
};
