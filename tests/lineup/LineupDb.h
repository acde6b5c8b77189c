/*
 * Points the program's shared log, database connection and user registry at one temporary
 * directory for the length of a test case. The constructor opens the log, replaces the connection,
 * creates the tables and then clears the registry; the destructor signs users out before it closes
 * the database. Rows go in through one generic insert, which the service and process helpers fill
 * with matching default keys. Tests read results back from the log text and the download
 * directory.
 */
#pragma once

#include "ActiveUserList.h"
#include "FileHelpers.h"
#include "TempDir.h"
#include "sqlite3pp.h"
#include "wispdb.h"
#include "wisplog.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// A database and write directory of the test's own, with helpers that store the
// rows the services sync would write.
class LineupDb : public ::testing::Test {
 protected:
  using Row = std::map<std::string, std::string>;
  // A row value equal to this is bound as SQL NULL. The leading control byte keeps it apart from
  // the ordinary text "NULL".
  static constexpr const char* kNull = "\x01NULL";

  LineupDb() {
    logRc_ = wisplog::GetInstance()->Init((dir_ / "wisp.log").c_str(), LL_DBG4, 50 * 1024 * 1024);
    // The connection is static, so one left by an earlier case must be closed before this case's
    // file is opened.
    wispdb::close_wispdb();
    wispdb db((dir_ / "wisp.dat").string());
    db.InitTables();
    ActiveUserList::instance()->setWriteDirectory(dir_.str());
    signOutEveryone();
  }
  ~LineupDb() override {
    signOutEveryone();
    wispdb::close_wispdb();
  }
  // The log result is checked here because a fatal assertion cannot be used in a constructor. A
  // derived SetUp has to call this one.
  void SetUp() override { ASSERT_EQ(0, logRc_); }

  // A navigation-data row of customer C1; `cols` replaces or adds columns.
  static void addService(const std::string& uid, const std::string& version, const Row& cols = {}) {
    Row row = {{"unique_service_id", uid},
               {"customer_number", "C1"},
               {"category", "10"},
               {"service_code", "SC-" + uid},
               {"order_code", "OC"},
               {"product_item", "P-" + uid},
               {"filename", uid + "_" + version + ".bin"},
               {"version", version},
               {"file_size", "10"},
               {"avionics_desc", "GNS"},
               {"service_type", "Nav"},
               {"coverage_desc", "World " + uid},
               {"display_version", version}};
    // Assignment lets the caller's value win over a default.
    for (const auto& c : cols) row[c.first] = c.second;
    insert("services", row);
  }

  // Column names come from the test; every value is bound.
  static void insert(const std::string& table, const Row& row) {
    std::string names, marks;
    for (const auto& c : row) {
      names += (names.empty() ? "" : ",") + c.first;
      marks += marks.empty() ? "?" : ",?";
    }
    wispdb db;
    sqlite3pp::statement st(wispdb::db_, "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")");
    // SQLite numbers parameters from 1, hence the increment before use. Both loops walk the same
    // sorted map, so values line up with their column names.
    int i = 0;
    for (const auto& c : row) {
      if (c.second == kNull)
        st.bind(++i, nullptr);
      else
        st.bind(++i, c.second);
    }
    // A failure leaves only this helper; the calling test runs on, already marked as failed.
    ASSERT_EQ(SQLITE_DONE, st.step()) << st.error_msg();
  }

  static void exec(const std::string& sql) {
    wispdb db;
    ASSERT_EQ(0, db.execute(sql));
  }

  static void addProcess(const std::string& uid, const std::string& version, const std::string& name) {
    insert("customprocess", {{"product_item", "P-" + uid},
                             {"process_name", name},
                             {"customer_number", "C1"},
                             {"unique_service_id", uid},
                             {"version", version}});
  }

  // The registry is one per program: a user signed in by an earlier case
  // would lend its lines to this one.
  static void signOutEveryone() {
    ActiveUserList* registry = ActiveUserList::instance();
    for (const std::string& id : registry->userIdList()) {
      // Users are only marked here; the call after the loop removes them.
      if (const auto user = registry->getUser(id)) user->setAsInactive();
    }
    registry->removeInactiveUsers();
  }

  std::string logText() const { return testsupport::readFile((dir_ / "wisp.log").string()); }
  bool logHas(const std::string& text) const { return logText().find(text) != std::string::npos; }
  boost::filesystem::path downloads() const {
    return boost::filesystem::path(ActiveUserList::instance()->getDownloadDirectory());
  }

  testsupport::TempDir dir_;
  int logRc_ = -1;
};
