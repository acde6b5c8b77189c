// The configuration commands through a running service, before any sign-in:
// what they answer and what reaches the store.
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "ApiServer.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace fs = boost::filesystem;

namespace {

class ConfigCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    {
      // Stored before the service starts, and the inner block closes the store again so that only
      // the service has it open.
      ConfigDb db(home_);
      ConfigDb::set("proxy.pwd", "s3cret");
      ConfigDb::set("proxy.user", "ann");
    }
    kel_ = std::make_unique<kelproc::Kel>(home_, kelproc::freePort());
    ASSERT_TRUE(kel_->waitReady()) << kel_->output();
  }
  HttpReply get(const std::string& target) { return parseReply(kelproc::get(kel_->port(), target, "")); }
  // The stored value once the service has stopped; "<none>" without a row.
  std::string stored(const std::string& key) {
    // The first call stops the service and checks its exit; later calls only read the store. No
    // request can follow a call to this, because kel_ is empty from then on.
    if (kel_) {
      kel_->signal(SIGTERM);
      EXPECT_EQ(0, kel_->waitExit(60));
      kel_.reset();
    }
    ConfigDb db(home_);
    return wispconfig().getValue(key, "<none>");
  }

  testsupport::TempDir dir_;
  fs::path home_ = dir_ / "home";
  std::unique_ptr<kelproc::Kel> kel_;
};

}  // namespace

TEST_F(ConfigCommands, GetConfigReadsAnyKeyButNeverThePassword) {
  const HttpReply r =
      get("/getConfig?a=refresh_services_secs&b=proxy.pwd&c=bad%20key&d=proxy.user&e=it%27s&f=nokey");
  EXPECT_EQ("HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/plain\r\nContent-Length: " +
                std::to_string(r.body.size()) + "\r\n",
            r.head);
  // The keys asked for are the values of the query, so the names a to f do not matter. The reply
  // is sorted by key, and a key without a row reads as empty, just as the password does although
  // s3cret is stored.
  EXPECT_EQ(
      "{\"bad key\":\"\",\"it's\":\"\",\"nokey\":\"\",\"proxy.pwd\":\"\",\"proxy.user\":\"ann\","
      "\"refresh_services_secs\":\"3600\"}",
      r.body);
  EXPECT_EQ("null", get("/getConfig").body);
  // A value is a JSON string whatever it holds.
  EXPECT_EQ(200, get("/setConfig?client_type=a%22b%5Cc%0Ad").status);
  // The value sent decodes to a, a quote, b, a backslash, c, a line feed and d; the reply has each
  // special character escaped.
  EXPECT_EQ("{\"client_type\":\"a\\\"b\\\\c\\nd\"}", get("/getConfig?x=client_type").body);
  // Stored values under password-like names stay out of the log as the proxy password does.
  EXPECT_EQ(200, get("/setConfig?proxy.pwd=N3wPw&smtp.Password=Hunt3r&mail.pwd2=Pw2").status);
  const std::string log = kel_->log();
  for (const char* secret : {"s3cret", "N3wPw", "Hunt3r", "Pw2"})
    EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
  // Shows that the setting was logged with its value masked, so the secrets are not missing merely
  // because nothing was logged.
  EXPECT_NE(std::string::npos, log.find("Setting cfg value [smtp.Password]=[***]")) << log;
}

TEST_F(ConfigCommands, SetConfigStoresWhatTheStoreAcceptsAnd400WhenItRefusedAPair) {
  const std::string tooLong(256, 'v');
  const struct {
    const char* name;
    std::string query;
    int status;
  } requests[] = {
      {"plain pairs", "proxy.enabled=1&proxy.proxy=host%3A3128", 200},
      {"empty password keeps the stored one", "proxy.pwd=", 200},
      {"empty value creates a new key", "fresh.key=", 200},
      {"value too long", "client_type=pc&hw.PollingLoopTimer=" + tooLong, 400},
      {"key with a blank", "bad%20key=1&show_debug_tooltip=1", 400},
      {"program to run", "platform.SystemInfoProgram=%2Fsbin%2Freboot&log_level=LL_DBG4", 400},
      {"folders", "kel.WriteDir=%2Ftmp&kel.LogDir=%2Ftmp&kel.AppPathDir=%2Ftmp&kel.InstallerDir=%2Fetc", 400},
      {"media roots", "platform.MountRoots=%2F", 400},
      {"maker server", "internet.ServerOverride=https%3A%2F%2Felsewhere.example", 400},
  };
  // A 400 does not undo the rest of the request: client_type, show_debug_tooltip and log_level
  // each came with a refused pair and are expected in the store below.
  for (const auto& r : requests) {
    const HttpReply reply = get("/setConfig?" + r.query);
    EXPECT_EQ(r.status, reply.status) << r.name;
    EXPECT_EQ("", reply.body) << r.name;
  }
  // Stops the service, so every request has to be made before this line.
  EXPECT_EQ("1", stored("proxy.enabled"));
  const std::pair<const char*, const char*> want[] = {{"proxy.proxy", "host:3128"},
                                                      {"proxy.pwd", "s3cret"},
                                                      {"fresh.key", ""},
                                                      {"client_type", "pc"},
                                                      {"hw.PollingLoopTimer", "<none>"},
                                                      {"show_debug_tooltip", "1"},
                                                      {"log_level", "LL_DBG4"},
                                                      {"platform.SystemInfoProgram", "<none>"},
                                                      {"platform.MountRoots", "<none>"},
                                                      {"internet.ServerOverride", "<none>"}};
  for (const auto& w : want) EXPECT_EQ(w.second, stored(w.first)) << w.first;
  // The folders stay as the service set them at its start.
  for (const char* key : {"kel.WriteDir", "kel.LogDir", "kel.AppPathDir"})
    EXPECT_NE("/tmp", stored(key)) << key;
  // The service's own write directory, not the /tmp that was sent.
  EXPECT_EQ(home_.string(), stored("kel.WriteDir"));
  EXPECT_NE("/etc", stored("kel.InstallerDir"));
}
