#pragma once

#include "ConfigDb.h"
#include "CovCheck.h"
#include "FakeFolders.h"
#include "FakeMaker.h"
#include "FileHelpers.h"
#include "SyncNeighbours.h"
#include "TempDir.h"
#include "httpcli_settings.h"
#include "stats.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <memory>
#include <set>
#include <string>

// A test's own database, write folder and fake maker service, with the
// service's client pointed at the fake.
class SupportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_unique<testsupport::FakeMaker>(
        tmp_ / "fake",
        testsupport::FakeMaker::Options{testsupport::FakeMaker::Cert::Good, CovCheck::builtInKey()});
    httpcli_settings::setCaFile(fake_->caFile());
    httpcli_settings::setLowSpeedTime(0);
    boost::filesystem::create_directories(writeDir());
    ConfigDb::set("kel.WriteDir", writeDir().string());
    ConfigDb::set("internet.ServerOverride", fake_->baseUrl());
    folders_ = std::make_unique<testsupport::FakeFolders>(writeDir());
  }

  boost::filesystem::path writeDir() const { return tmp_ / "write"; }

  // The events the page would receive for the customer now, as the listen
  // channel's text; a second pass drops what the first one published.
  static std::string drainEvents(const std::string& custnum) {
    const std::string text = stats::Instance()->getdata(custnum, "test", stats::JSON, false);
    stats::Instance()->getdata(custnum, "test", stats::JSON, false);
    return text;
  }

  testsupport::TempDir tmp_;
  ConfigDb db_{tmp_.path()};
  std::unique_ptr<testsupport::FakeMaker> fake_;
  std::unique_ptr<testsupport::FakeFolders> folders_;
};

// Signed-in users (by customer number or name) with a line at work, as the
// sync's neighbours see them while this lives.
class WorkingUsers : public SyncNeighbours {
 public:
  explicit WorkingUsers(std::set<std::string> ids) : ids_(std::move(ids)) { SyncNeighbours::bind(this); }
  ~WorkingUsers() override { SyncNeighbours::bind(nullptr); }
  WorkingUsers(const WorkingUsers&) = delete;
  WorkingUsers& operator=(const WorkingUsers&) = delete;
  bool userIsWorking(const std::string& id) override { return ids_.count(id) != 0; }

 private:
  std::set<std::string> ids_;
};
