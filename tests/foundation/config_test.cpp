/*
 * Exercises the configuration store against a database: values go in through setValue and come
 * back both through the decoding readers and as raw table rows, so an encoding fault cannot hide
 * behind a matching decoding fault. Tests on the Config fixture begin once InitTables has
 * succeeded; the others need no tables and compare against the environment, the password database
 * or the machine itself. Several checks also search the log text, because a refusal or a masked
 * secret shows there as well as in the return value.
 */
#include "DbFixture.h"
#include "encode.h"
#include "homedir.h"
#include "wispconfig.h"

#include <gmock/gmock.h>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class Config : public DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    // A fatal failure here keeps the test body from running, so no test works on half-made tables.
    // The base SetUp has to come first.
    ASSERT_TRUE(db_.InitTables());
  }
  // The row as stored, bypassing the store's decoding.
  std::string raw(const std::string& key) {
    // A missing row and an empty value both come back as an empty string, so a test that must tell
    // them apart calls cfg_.getValue with a telling default instead.
    return db_.getValue1<std::string>("select value from configuration where parameter = ?", key);
  }
  std::string comment(const std::string& key) {
    return db_.getValue1<std::string>("select comment from configuration where parameter = ?", key);
  }
  // InitTables already puts rows in the table (category_all and refresh_services_secs are read
  // without being written here), so a count only means something against one taken earlier.
  int rows() { return db_.getValue1<int>("select count(*) from configuration"); }

  wispdb db_;
  wispconfig cfg_;
};

// Restores an environment variable when the test ends.
class EnvVar {
 public:
  explicit EnvVar(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    // Unset and set-to-empty are different states, hence the flag beside the saved text. The text
    // is copied because a later setenv may invalidate the pointer from getenv.
    had_ = v != nullptr;
    if (had_) old_ = v;
  }
  ~EnvVar() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }
  // Null removes the variable, which is not the same as giving it an empty value.
  void set(const char* v) { v ? setenv(name_, v, 1) : unsetenv(name_); }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace

TEST_F(Config, ReaderGetsTheDefaultOnlyWithoutARow) {
  EXPECT_EQ("fallback", cfg_.getValue("nosuchkey", "fallback"));
  // Inserted by plain SQL so that the result depends on the reader alone: an empty value is an
  // answer, and only a missing row or an empty name yields the default.
  ASSERT_EQ(0, db_.execute("insert into configuration (parameter, value) values ('emptyone', '')"));
  EXPECT_EQ("", cfg_.getValue("emptyone", "fallback"));
  EXPECT_EQ("All", cfg_.getValue("category_all", "x"));
  EXPECT_EQ("dflt", cfg_.getValue("", "dflt"));
  EXPECT_TRUE(logHas("Config value name not given."));
}

TEST_F(Config, WriterRefusesBadKeysAndValuesAndChangesNothing) {
  const int before = rows();
  // Each length limit is tried from both sides: a key of 100 characters passes and 101 fails, a
  // value of 255 passes and 256 fails.
  const struct {
    std::string key, value;
    bool ok;
    const char* why;
  } cases[] = {
      {std::string(100, 'k'), "v", true, nullptr},
      {std::string(101, 'k'), "v", false, "length problem"},
      {"", "v", false, "length problem"},
      {"long.value", std::string(255, 'v'), true, nullptr},
      {"too.long.value", std::string(256, 'v'), false, "length problem"},
      {"has blank", "v", false, "unacceptable characters"},
      {"has'quote", "v", false, "unacceptable characters"},
      {"has%percent", "v", false, "unacceptable characters"},
      {"Skip Remote Smart Folder Synch", "1", false, "unacceptable characters"},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.ok, cfg_.setValue(c.key, c.value, "", false)) << c.key;
    if (c.ok) {
      ++accepted;
      EXPECT_EQ(c.value, cfg_.getValue(c.key, "")) << c.key;
    } else {
      EXPECT_TRUE(logHas(std::string("configuration value rejected - ") + c.why)) << c.key;
      // Reading a refused key must give the default, which shows that no row was written under it.
      EXPECT_EQ("absent", cfg_.getValue(c.key, "absent")) << c.key;
    }
  }
  // Two cases are accepted, so the table must have grown by exactly two rows.
  EXPECT_EQ(before + accepted, rows());
}

// The steps build on one row and their order matters. For an existing key an empty value or empty
// comment means "leave as it is", so each can be changed without the other.
TEST_F(Config, WriterUpdatesOnlyWhatItIsGiven) {
  ASSERT_TRUE(cfg_.setValue("ui.key", "one", "first comment", true));
  EXPECT_EQ("one", raw("ui.key"));
  EXPECT_EQ("first comment", comment("ui.key"));
  EXPECT_TRUE(logHas("Setting cfg value [ui.key]=[one]"));

  EXPECT_TRUE(cfg_.setValue("ui.key", "", "", false));
  EXPECT_EQ("one", raw("ui.key"));
  EXPECT_EQ("first comment", comment("ui.key"));

  EXPECT_TRUE(cfg_.setValue("ui.key", "", "second comment", false));
  EXPECT_EQ("one", raw("ui.key"));
  EXPECT_EQ("second comment", comment("ui.key"));

  EXPECT_TRUE(cfg_.setValue("ui.key", "two", "", false));
  EXPECT_EQ("two", raw("ui.key"));
  EXPECT_EQ("second comment", comment("ui.key"));

  // For a key without a row the empty value is stored; getting "" rather than "absent" proves that
  // the row exists.
  EXPECT_TRUE(cfg_.setValue("new.empty", "", "", false));
  EXPECT_EQ("", cfg_.getValue("new.empty", "absent"));

  EXPECT_TRUE(cfg_.delValue("ui.key"));
  // Deleting a key that is already gone still counts as success.
  EXPECT_TRUE(cfg_.delValue("ui.key"));
  EXPECT_EQ("absent", cfg_.getValue("ui.key", "absent"));
}

TEST_F(Config, IntegerReader) {
  // Stored text and default follow different rules. A stored value is read up to its first
  // non-digit, so "12abc" gives 12 and "abc" gives 0, not the default 7. A default must be a
  // number as a whole: "12abc" gives 0, and so does 99999999999, which does not fit a 32-bit int.
  const struct {
    const char* stored;  // null: no row
    const char* def;
    int want;
  } cases[] = {
      {"42", "0", 42},       {"12abc", "0", 12},          {"abc", "7", 0},    {"-3", "0", -3},
      {" 8", "0", 8},        {nullptr, "-5", -5},         {nullptr, "+7", 7}, {nullptr, "letters", 0},
      {nullptr, "12abc", 0}, {nullptr, "99999999999", 0}, {nullptr, "", 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A new key for each case keeps the null cases honest: int.key5, the first of them, has no row
    // left over from an earlier case.
    const std::string key = "int.key" + std::to_string(i++);
    if (c.stored != nullptr) {
      ASSERT_TRUE(cfg_.setValue(key, c.stored, "", false));
    }
    EXPECT_EQ(c.want, cfg_.getValueInt(key, c.def)) << (c.stored ? c.stored : "(none)") << " / " << c.def;
  }
  EXPECT_EQ(3600, cfg_.getValueInt("refresh_services_secs", "0"));
}

TEST_F(Config, ProxyCredentialsAreStoredEncodedAndReadPlain) {
  const std::string user = "proxy-user";
  // The blank after \xff is needed: a hex escape swallows every hex digit that follows, and the b
  // of "bytes" is one. The byte 0xFF checks that the round trip copes with more than ASCII.
  const std::string pwd = "pa ss:w0rd/with\xff bytes";
  ASSERT_TRUE(cfg_.setValue("proxy.user", user, "", true));
  ASSERT_TRUE(cfg_.setValue("proxy.pwd", pwd, "", true));
  ASSERT_TRUE(cfg_.setValue("proxy.enabled", "Yes", "", true));
  ASSERT_TRUE(cfg_.setValue("proxy.proxy", "10.0.0.1:3128", "", true));

  // The user name is only base64-encoded, while the password is first passed through xorencript
  // and then encoded.
  EXPECT_EQ(encode::base64_encode(reinterpret_cast<const unsigned char*>(user.data()), user.size()),
            raw("proxy.user"));
  const std::string scrambled = encode::xorencript(pwd);
  EXPECT_EQ(encode::base64_encode(reinterpret_cast<const unsigned char*>(scrambled.data()), scrambled.size()),
            raw("proxy.pwd"));
  // Without this check, a scrambling step that returned its input unchanged would still satisfy
  // the comparison above.
  EXPECT_NE(pwd, scrambled);
  EXPECT_EQ(pwd, cfg_.getValue("proxy.pwd", ""));

  wispconfig::PROXY_CONFIG pc;
  // "Yes" is enough to enable the proxy, but storing a user name and password does not by itself
  // turn auth on.
  EXPECT_TRUE(cfg_.GetProxyConfig(pc));
  EXPECT_TRUE(pc.enabled);
  EXPECT_FALSE(pc.auth);
  EXPECT_EQ("10.0.0.1:3128", pc.proxy);
  EXPECT_EQ(user, pc.user);
  EXPECT_EQ(pwd, pc.password);

  const std::string log = logText();
  EXPECT_THAT(log, HasSubstr("Setting cfg value [proxy.pwd]=[***]"));
  EXPECT_THAT(log, HasSubstr("Setting cfg value [proxy.user]=[***]"));
  // The stored form must stay out of the log too, since base64 can be undone by anyone.
  EXPECT_THAT(log, Not(HasSubstr(raw("proxy.pwd"))));
  EXPECT_THAT(log, Not(HasSubstr(user)));
}

TEST(ConfigFlags, FirstCharacterDecides) {
  for (const char* yes : {"T", "true", "Yes", "y", "1", "10"}) EXPECT_TRUE(wispconfig::isTrue(yes)) << yes;
  // A leading blank makes " 1" false, because nothing is trimmed before the first character is
  // looked at.
  for (const char* no : {"", "0", "false", "no", "N", " 1", "on"}) EXPECT_FALSE(wispconfig::isTrue(no)) << no;
}

TEST_F(Config, ServerAddressHonoursOnlyFullOverrides) {
  // Read before any override is stored, as it is also the expected answer for the first case:
  // "localhost:8443" has no scheme and is ignored. A full address is taken over and gets a closing
  // slash if it lacks one.
  const std::string builtIn = cfg_.GetWispServer();
  EXPECT_THAT(builtIn, testing::StartsWith("https://"));
  EXPECT_THAT(builtIn, EndsWith("/"));
  const struct {
    std::string override_, want;
  } cases[] = {
      {"localhost:8443", builtIn},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443/"},
      {"https://127.0.0.1:8443/base/", "https://127.0.0.1:8443/base/"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(cfg_.setValue("internet.ServerOverride", c.override_, "", false));
    EXPECT_EQ(c.want, cfg_.GetWispServer()) << c.override_;
  }
}

TEST_F(Config, FoldersAndDeviceLogPath) {
  // Asked before any folder is set, the only moment at which the empty path and its log line can
  // be seen.
  EXPECT_EQ("", cfg_.GetDeviceLogPath());
  EXPECT_TRUE(logHas("WriteDir was not found - devices logging consequently disabled."));
  cfg_.SetWriteDir("/data/w");
  cfg_.SetLogDir("/data/w/log/wisp.log");
  cfg_.SetAppPath("/opt/KelApp.app/Contents/MacOS/kel");
  EXPECT_EQ("/data/w/log/deviceslog.db", cfg_.GetDeviceLogPath());
  // The log path comes back as it was set, file name included, whereas the application folder
  // loses its last component.
  EXPECT_EQ("/data/w/log/wisp.log", cfg_.getValue("kel.LogDir", ""));
  EXPECT_EQ("/opt/KelApp.app/Contents/MacOS", cfg_.getValue("kel.AppPathDir", ""));
  EXPECT_TRUE(logHas("SetAppPath:'/opt/KelApp.app/Contents/MacOS/kel'"));
}

TEST_F(Config, IdentityValues) {
  EXPECT_EQ("riri_apple", cfg_.GetClientType());
  EXPECT_EQ("Apple", cfg_.GetOSPlatform());
  EXPECT_EQ("3.14.0.60", cfg_.GetAppVersion());
  // An empty type is ignored and the previous one stays.
  cfg_.setClientType("");
  EXPECT_EQ("riri_apple", cfg_.GetClientType());
  cfg_.setClientType("riri_linux");
  EXPECT_EQ("riri_linux", cfg_.GetClientType());
  EXPECT_TRUE(logHas("client type set as:'riri_linux'"));
  // This setting switches the reported platform from "Apple" to "All".
  ASSERT_TRUE(cfg_.setValue("show_all_services", "All", "", false));
  EXPECT_EQ("All", cfg_.GetOSPlatform());
}

TEST(ConfigSystem, OsVersionComesFromOsRelease) {
  std::ifstream in("/etc/os-release");
  std::string line, want;
  while (std::getline(in, line))
    if (line.rfind("VERSION_ID=", 0) == 0) want = line.substr(11);
  want.erase(std::remove(want.begin(), want.end(), '"'), want.end());
  wispconfig cfg;
  EXPECT_EQ(want, cfg.GetOSVersion());
}

TEST(ConfigSystem, CpuTypeFromShellVariablesOrTheMachine) {
  EnvVar host("HOSTTYPE"), mach("MACHTYPE");
  wispconfig cfg;
  host.set("x86_64");
  mach.set(nullptr);
  EXPECT_EQ("amd64", cfg.GetCPUType());
  host.set("i386");
  // One 64-bit hint is enough: MACHTYPE decides here although HOSTTYPE says i386.
  mach.set("Intel64-apple");
  EXPECT_EQ("amd64", cfg.GetCPUType());
  host.set("i386");
  mach.set("i386-pc");
  EXPECT_EQ("x86", cfg.GetCPUType());

  // With both variables gone the answer has to come from the machine, so the expected value is
  // worked out from uname.
  host.set(nullptr);
  mach.set(nullptr);
  utsname u{};
  ASSERT_EQ(0, uname(&u));
  EXPECT_EQ(std::string(u.machine) == "x86_64" ? "amd64" : "x86", cfg.GetCPUType());
}

TEST(ConfigSystem, HomeFolders) {
  EnvVar home("HOME");
  wispconfig cfg;
  home.set("/home/someone");
  EXPECT_EQ("/home/someone", cfg.getUserHomeDir());

  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(nullptr, pw);
  // HOME still points to /home/someone here, so this also shows that the default folder comes from
  // the password database and not from the environment.
  EXPECT_EQ(std::string(pw->pw_dir) + "/.wisp", GetDefHomeDir("/opt/app/kel"));
  EXPECT_THAT(GetDefHomeDir(nullptr), EndsWith("/.wisp"));
}

TEST_F(Config, ManyThreadsWriteTheirOwnKeys) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      wispconfig cfg;
      for (int i = 0; i < 25; ++i) {
        // The thread number in the key keeps threads apart, so each must read back exactly what it
        // wrote. With i % 5 every key is written five times, and k4 gets 4, 9, 14, 19 and finally
        // 24.
        const std::string key = "t" + std::to_string(t) + ".k" + std::to_string(i % 5);
        if (!cfg.setValue(key, std::to_string(i), "", false)) ++failures;
        if (cfg.getValueInt(key, "-1") != i) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(24, cfg_.getValueInt("t3.k4", "-1"));
}
