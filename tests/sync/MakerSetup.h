#pragma once

#include "ConfigDb.h"
#include "CovCheck.h"
#include "FakeMaker.h"
#include "FileHelpers.h"
#include "TempDir.h"
#include "getservices.h"
#include "httpcli_settings.h"
#include "wispdb.h"

#include <boost/filesystem/operations.hpp>

#include <memory>
#include <string>

// A test's own folder, database and fake maker service, with the client
// pointed at the fake and trusting its CA.
class MakerSetup {
 public:
  MakerSetup()
      : db_(tmp_.path()),
        fake_(std::make_unique<testsupport::FakeMaker>(
            tmp_ / "fake",
            testsupport::FakeMaker::Options{testsupport::FakeMaker::Cert::Good, CovCheck::builtInKey()})) {
    httpcli_settings::setCaFile(fake_->caFile());
    ConfigDb::set("internet.ServerOverride", fake_->baseUrl());
    ConfigDb::set("kel.WriteDir", (tmp_ / "write").string());
    boost::filesystem::create_directories(tmp_ / "write");
  }

  // verifylogin.php answers `xml` for requests with this user name.
  void verifyReply(const std::string& user, const std::string& xml) {
    const auto file = tmp_ / ("verify" + std::to_string(++files_) + ".xml");
    testsupport::writeFile(file, xml);
    fake_->serveFile("/verifylogin.php", file, {{"username", user}});
  }

  // A remembered login, as an earlier online sign-in leaves it.
  static void storeLogin(const std::string& user, const std::string& passhash, const std::string& custnum) {
    ASSERT_TRUE(wispdb().AddLogin(user, passhash, "", custnum, true));
  }

  // The services-list syncs that reached the maker, once every started one has ended.
  unsigned syncsSeen() {
    getservices::Instance()->waitIdle();
    return static_cast<unsigned>(fake_->requests("/getserviceslist.php").size());
  }

  testsupport::FakeMaker& fake() { return *fake_; }
  const testsupport::TempDir& tmp() const { return tmp_; }

 private:
  testsupport::TempDir tmp_;
  ConfigDb db_;
  std::unique_ptr<testsupport::FakeMaker> fake_;
  int files_ = 0;
};

// A verify_login document with the given children.
inline std::string verifyXml(const std::string& children) {
  return "<?xml version=\"1.0\"?><verify_login>" + children + "</verify_login>";
}
