/*
 * Gives tests a stats hub whose surroundings they control. The fixture binds itself as the hub's
 * neighbours, so questions about labels and line progress are answered from its own maps and sets,
 * and the time comes from a clock that moves only when told to. The database connection is shared
 * static state: SetUp opens it on a file in the temporary folder, and the helpers then use it
 * without naming a path.
 */
#pragma once

// A hub over a real temporary database, with a clock, device labels and line
// states that the test sets.

#include "CoreNeighbours.h"
#include "FileHelpers.h"
#include "TempDir.h"
#include "stats.h"
#include "wispdb.h"
#include "wisplog.h"

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// Starts at noon and stands still until advanced, so advance(minutes(90)) makes now() return
// 13:30. The lock lets a test move the time while another thread reads it.
class FakeClock {
 public:
  using ptime = boost::posix_time::ptime;
  ptime now() {
    std::lock_guard<std::mutex> l(m_);
    return t_;
  }
  void advance(const boost::posix_time::time_duration& d) {
    std::lock_guard<std::mutex> l(m_);
    t_ += d;
  }

 private:
  std::mutex m_;
  ptime t_{boost::gregorian::date(2024, 3, 1), boost::posix_time::hours(12)};
};

class HubFixture : public ::testing::Test, public CoreNeighbours {
 protected:
  void SetUp() override {
    CoreNeighbours::bind(this);
    ASSERT_EQ(0, wisplog::GetInstance()->Init(logPath().c_str(), LL_DBG4, 50 * 1024 * 1024));
    // A connection left open earlier must go first, or this test would not start on its own file.
    ASSERT_TRUE(wispdb::close_wispdb());
    wispdb db((dir_ / "wisp.dat").string());
    ASSERT_TRUE(wispdb::isOpen());
    ASSERT_TRUE(db.InitTables());
  }
  void TearDown() override {
    // The hub goes first, while the neighbours and the database it uses are still there.
    hub_.reset();
    CoreNeighbours::bind(nullptr);
    EXPECT_TRUE(wispdb::close_wispdb());
  }

  // The device labels and line states the test sets.
  std::string mountPtLabel(const std::string& id) override {
    // Runs before the lookup, so the hook can still change the label this call returns. An id
    // without a label gives an empty string.
    if (onLabel) onLabel();
    const auto it = labels.find(id);
    return it != labels.end() ? it->second : std::string();
  }
  bool lineHasProgress(const std::string& uid, const std::string& vers) override {
    return inProgress.count(uid + "_" + vers) != 0;
  }

  // Made on first use, so a test can set configuration values before.
  stats& hub() {
    if (!hub_) {
      hub_ = std::make_unique<stats>([this] {
        // The hook runs before the clock is read and outside its lock, so it may call advance(),
        // and the hub already sees the new time.
        if (onNow) onNow();
        return clock_.now();
      });
    }
    return *hub_;
  }

  static std::string barKey(const std::string& uid, const std::string& vers) {
    return stats::getMapKey(uid, vers, "EV_PROGBAR");
  }
  stats::EVENT_DATA entry(const std::string& key) {
    stats::EVENT_DATA e;
    // A missing key fails the test but does not stop it, as a fatal check cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(hub().getEntry(key, e)) << "no entry " << key;
    return e;
  }
  stats::EVENT_DATA barOf(const std::string& uid, const std::string& vers) {
    return entry(barKey(uid, vers));
  }

  void addService(const std::string& uid, const std::string& vers, const std::string& custnum,
                  long long fileSize, const std::string& avionics = "", const std::string& type = "",
                  const std::string& whyDisabled = "") {
    // Values are bound in the order of the placeholders, where the customer number comes before
    // the version, unlike in the parameters.
    wispdb db;
    ASSERT_EQ(0,
              db.execute("insert into services (unique_service_id, customer_number, category, service_code, "
                         "order_code, product_item, version, file_size, avionics_desc, service_type, "
                         "why_disabled) values (?, ?, 8, 'SC', 'OC', 'PI', ?, ?, ?, ?, ?)",
                         uid, custnum, vers, fileSize, avionics, type, whyDisabled));
  }
  void addSession(const std::string& sessionId, const std::string& user, const std::string& custnum) {
    wispdb db;
    ASSERT_TRUE(db.AddLogin(user, "hash-" + user, sessionId, custnum, false));
  }
  // The condition goes into the SQL text as it is; the default "1" is true for every row.
  int logRows(const std::string& where = "1") {
    wispdb db;
    return db.getValue1<int>("select count(*) from log where " + where);
  }
  std::string logText() const { return testsupport::readFile(logPath()); }
  std::string logPath() const { return (dir_ / "log" / "wisp.log").string(); }

  testsupport::TempDir dir_;
  FakeClock clock_;
  std::map<std::string, std::string> labels;
  std::set<std::string> inProgress;
  std::function<void()> onLabel;
  std::function<void()> onNow;  // runs whenever the hub reads its clock

 private:
  std::unique_ptr<stats> hub_;
};
