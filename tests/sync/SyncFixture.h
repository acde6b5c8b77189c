#pragma once

#include "ConfigDb.h"
#include "CovCheck.h"
#include "FakeMaker.h"
#include "FileHelpers.h"
#include "SyncEvents.h"
#include "SyncNeighbours.h"
#include "TempDir.h"
#include "getservices.h"
#include "httpcli_settings.h"
#include "smart.h"
#include "wispdb.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Records what the sync tells the interface and its neighbours, in order, and
// the most stored syncs that were between their first message and their end at once.
class SyncRecorder : public SyncEvents, public SyncNeighbours {
 public:
  bool hubReady() override { return true; }
  void userMessage(const std::string& text) override {
    std::lock_guard<std::mutex> l(m_);
    calls_.push_back("message:" + text);
    if (++inSync_ > maxInSync_) maxInSync_ = inSync_;
  }
  void refreshNeeded(const std::string& c, int ms) override {
    add("refresh:" + c + ":" + std::to_string(ms));
  }
  void noServices(const std::string& c, int ms) override {
    add("noservices:" + c + ":" + std::to_string(ms));
  }
  void genericError(const std::string& c, const std::string& t) override { add("error:" + c + ":" + t); }
  void appUpdateReady(const std::string& c, bool mandatory) override {
    add("appupdate:" + c + (mandatory ? ":mandatory" : ""));
  }
  void updateUser(const std::string& u) override { add("user:" + u); }
  void updateUserSmartFolders(const std::string& u) override { add("smartfolders:" + u); }
  void updateDevices(const std::string& c) override { add("devices:" + c); }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> l(m_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> l(m_);
    calls_.clear();
  }
  int maxInSync() {
    std::lock_guard<std::mutex> l(m_);
    return maxInSync_;
  }

 private:
  void add(const std::string& s) {
    std::lock_guard<std::mutex> l(m_);
    calls_.push_back(s);
    // The last call of a stored sync.
    if (s.rfind("devices:", 0) == 0) --inSync_;
  }
  std::mutex m_;
  std::vector<std::string> calls_;
  int inSync_ = 0;
  int maxInSync_ = 0;
};

// A fresh database, a fake maker service and a stored login of "pilot".
class SyncFixture : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "pilot";
  static constexpr const char* kHash = "q2%2Bhash%3D%3D";

  void SetUp() override {
    fake_ = std::make_unique<testsupport::FakeMaker>(
        tmp_ / "fake",
        testsupport::FakeMaker::Options{testsupport::FakeMaker::Cert::Good, CovCheck::builtInKey()});
    httpcli_settings::setCaFile(fake_->caFile());
    ConfigDb::set("internet.ServerOverride", fake_->baseUrl());
    ConfigDb::set("kel.WriteDir", (tmp_ / "write").string());
    boost::filesystem::create_directories(tmp_ / "write");
    boost::filesystem::create_directories(tmp_ / "htdocs");
    SyncEvents::setForTest(&rec_);
    SyncNeighbours::bind(&rec_);
    // A login whose customer number the first sync will fill in.
    ASSERT_EQ(0, wispdb().execute("insert into logins (username, passhash, customer_number, save_login) "
                                  "values (?, ?, '', 1)",
                                  kUser, kHash));
    ASSERT_EQ(0, wispdb().execute("insert into sessions (username, authid) values (?, 'session-1')", kUser));
    getservices::Timing t;
    t.docRoot = (tmp_ / "htdocs").string();
    mgr_ = std::make_unique<getservices>(t);
  }
  void TearDown() override {
    mgr_.reset();
    smart::Instance()->waitIdle();
    SyncEvents::setForTest(nullptr);
    SyncNeighbours::bind(nullptr);
  }

  // The fake reads the file at each request, so a test changes the reply by rewriting it.
  void serveList(const std::string& xml) {
    testsupport::writeFile(tmp_ / "list.xml", xml);
    if (!serving_) fake_->serveFile("/getserviceslist.php", tmp_ / "list.xml");
    serving_ = true;
  }
  getservices::SyncResult sync() {
    const getservices::SyncResult r = mgr_->runSync(kUser, kHash);
    smart::Instance()->waitIdle();
    return r;
  }
  static int count(const std::string& sql) { return wispdb().getValue1<int>(sql); }
  static std::string text(const std::string& sql) { return wispdb().getValue1<std::string>(sql); }
  static std::string smallAccount() {
    return testsupport::readFile(std::string(KEL_TEST_SOURCE_DIR) + "/sync/data/small_account.xml");
  }
  // A fingerprint of every row the sync rewrites.
  static std::string snapshot() {
    return text(
               "select group_concat(x, '|') from (select unique_service_id || ':' || ifnull(why_disabled, "
               "'') as x "
               "from services order by 1)") +
           "/" + std::to_string(count("select count(*) from media")) + "/" +
           std::to_string(count("select count(*) from customprocess")) + "/" +
           text("select group_concat(customer_number) from customer") + "/" +
           text("select group_concat(serial_number || x1) from subset");
  }

  testsupport::TempDir tmp_;
  ConfigDb db_{tmp_.path()};
  std::unique_ptr<testsupport::FakeMaker> fake_;
  SyncRecorder rec_;
  std::unique_ptr<getservices> mgr_;
  bool serving_ = false;
};
