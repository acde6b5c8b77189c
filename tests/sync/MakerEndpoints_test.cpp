#include "MakerEndpoints.h"

#include "ConfigDb.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace {

using maker::Endpoint;
using maker::MakerUrl;

TEST(MakerEndpoints, IndexHoldsEveryPathWithItsKeysInOrder) {
  struct Case {
    Endpoint e;
    const char* url;
  } cases[] = {
      {Endpoint::VerifyLogin, "https://m/verifylogin.php?username=&pwhash=&tova_version=V&client_type=C"},
      {Endpoint::GetServicesList,
       "https://m/getserviceslist.php?username=&pwhash=&tova_version=V&client_type=C&cpu_type=P&OSVer=O"},
      {Endpoint::GetImage, "https://m/getimage?image_type=&filename="},
      {Endpoint::DeleteAllSmartFolders,
       "https://m/smartfolders/"
       "deletesmartfolder?username=&pwhash=&delete_all=1&tova_version=V&client_type=C"},
      {Endpoint::AddLogFile, "https://m/upload/AddLogFile?username=&pwhash=&client_version=V&client_type=C"},
      {Endpoint::DownloadKELService,
       "https://m/DownloadKELService?username=&pwhash=&client_type=C&tova_version=V&unique_service_id=&"
       "service_code=&version=&cpu_type=P&from_version="},
      {Endpoint::KelLicense, "https://m/kellicense?client_type=C&lic_type=&tova_version=V"},
  };
  for (const Case& c : cases) {
    MakerUrl u(c.e, "https://m/");
    for (const char* k : {"tova_version", "client_version"}) {
      try {
        u.set(k, "V");
      } catch (const std::invalid_argument&) {
      }
    }
    for (auto kv : {std::make_pair("client_type", "C"), std::make_pair("cpu_type", "P"),
                    std::make_pair("OSVer", "O")}) {
      try {
        u.set(kv.first, kv.second);
      } catch (const std::invalid_argument&) {
      }
    }
    EXPECT_EQ(c.url, u.str());
  }
  EXPECT_EQ(16u, maker::endpoints().size());
  for (size_t i = 0; i < maker::endpoints().size(); ++i) {
    EXPECT_EQ(i, static_cast<size_t>(maker::endpoints()[i].id));
  }
  EXPECT_EQ(maker::Method::Put, maker::info(Endpoint::AddLogFile).method);
}

TEST(MakerEndpoints, BaseWithOrWithoutSlashGivesSameUrl) {
  EXPECT_EQ(MakerUrl(Endpoint::GetImage, "https://m/kel").str(),
            MakerUrl(Endpoint::GetImage, "https://m/kel/").str());
}

TEST(MakerEndpoints, FreeTextIsEncodedAndNoValueAddsAKey) {
  MakerUrl u(Endpoint::VerifyLogin, "https://m/");
  u.set("username", "a&b=c+d e")
      .set("pwhash", "ab%2Bc/d=")
      .set("tova_version", "1&x=2")
      .set("client_type", "t#");
  EXPECT_EQ(
      "https://m/verifylogin.php?username=a%26b%3Dc%2Bd%20e&pwhash=ab%2Bc/"
      "d=&tova_version=1%26x=2&client_type=t%23",
      u.str());
}

TEST(MakerEndpoints, UnknownKeyIsRefused) {
  MakerUrl u(Endpoint::GetAlerts, "https://m/");
  EXPECT_THROW(u.set("cov_check", "x"), std::invalid_argument);
  EXPECT_THROW(u.set("alert_id", "1"), std::invalid_argument);
}

TEST(MakerEndpoints, DefaultBaseComesFromTheConfiguration) {
  testsupport::TempDir tmp;
  ConfigDb db(tmp.path());
  ConfigDb::set("internet.ServerOverride", "https://127.0.0.1:1234");
  EXPECT_EQ(0u, MakerUrl(Endpoint::GetImage).str().rfind("https://127.0.0.1:1234/getimage?", 0));
}

}  // namespace
