// The plug-in client against a real plug-in child process on a free port.
#include "oopcli.h"
#include "ChildProcess.h"
#include "FileHelpers.h"
#include "PluginClient.h"
#include "TempDir.h"
#include "wispdb.h"
#include "wisplog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

namespace {

using testsupport::TempDir;

bool canConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

struct Report {
  double percent;
  std::string uid, vers, message;
};

class RecordingProgress : public oopcliProgress {
 public:
  void init(const std::string& uid, const std::string& vers) override {
    std::lock_guard<std::mutex> lock(mutex);
    inits.emplace_back(uid, vers);
  }
  void set(double percent, const std::string& uid, const std::string& vers,
           const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back({percent, uid, vers, message});
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> inits;
  std::vector<Report> reports;
};

std::string request(const std::string& method, const std::string& params = "{}") {
  return R"({"jsonrpc": "2.0", "method": ")" + method + R"(", "id": "1", "params": )" + params + "}";
}

class OopcliTest : public ::testing::Test {
 protected:
  OopcliTest() {
    wispdb::close_wispdb();
    wispdb db((tmp.path() / "wisp.dat").string());
    db.InitTables();
    wisplog::GetInstance()->Init((tmp.path() / "kel.log").string().c_str(), LL_DBG4, 64 * 1024 * 1024);
    client.setPorts({port});
  }
  ~OopcliTest() override { wispdb::close_wispdb(); }

  std::string logText() { return testsupport::readFile(tmp.path() / "kel.log"); }
  // Waits (bounded) until the service log holds `text`.
  bool awaitLog(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (logText().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Waits (bounded) until nothing accepts connections on the port. Bare connections,
  // since every request would keep the plug-in's idle watchdog from ending it.
  bool awaitGone() { return awaitGone(port); }
  bool awaitGone(const std::string& which) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (canConnect(std::stoi(which))) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  TempDir tmp;
  const std::string port = std::to_string(plugintest::freePort());
  std::shared_ptr<RecordingProgress> progress = std::make_shared<RecordingProgress>();
  oopcli client{progress};
};

TEST_F(OopcliTest, StartsFindsCallsAndStopsThePlugin) {
  EXPECT_FALSE(client.isCommOK());
  client.setPorts({});  // keeps the port
  ASSERT_TRUE(client.LaunchPlugin(OOPCLI_PEER));
  EXPECT_EQ("http://127.0.0.1:" + port, client.baseUrl());
  EXPECT_TRUE(client.isCommOK());
  EXPECT_EQ("<html>version: 1.0 peerplug</html>", client.get(client.baseUrl() + "/getversion"));

  const struct {
    const char* method;
    bool ok;
    const char* reply;
  } cases[] = {
      {"echo", true, R"({"id":"1","jsonrpc":"2.0","result":{"a":"b"}})"},
      {"fail", false, R"({"error":{"code":109,"message":"Programming failed."},"id":"1","jsonrpc":"2.0"})"},
      {"word", false, R"({"id":"1","jsonrpc":"2.0","result":"no error at all"})"}};
  for (const auto& c : cases) {
    std::string reply;
    EXPECT_EQ(c.ok, client.CallPluginFunction(request(c.method, R"({"a":"b"})"), reply, false, "", ""))
        << c.method;
    EXPECT_EQ(c.reply, reply);
  }

  // A second launch finds the running plug-in and starts nothing.
  EXPECT_TRUE(client.LaunchPlugin("/no/such/program"));
  EXPECT_NE(std::string::npos, logText().find("Plugin is already running."));

  client.KillPlugin();
  EXPECT_TRUE(awaitGone());
  EXPECT_EQ("http://127.0.0.1:" + port, client.baseUrl());
  std::string reply;
  EXPECT_FALSE(client.CallPluginFunction(request("echo"), reply, false, "", ""));
  EXPECT_NE(std::string::npos, logText().find("plugin function call returned with code: "));
}

TEST_F(OopcliTest, APluginStartedElsewhereIsFoundAndItsLineFeedsAreCut) {
  plugintest::ChildProcess peer({OOPCLI_PEER, "--linefeed", port});
  ASSERT_TRUE(plugintest::waitUntilAnswering(std::stoi(port)));
  oopcli other{progress};
  other.setPorts({std::to_string(plugintest::freePort()), port});
  ASSERT_TRUE(other.discTCPport());
  EXPECT_EQ("http://127.0.0.1:" + port, other.baseUrl());
  std::string reply;
  EXPECT_TRUE(other.CallPluginFunction(request("echo", "1"), reply, false, "", ""));
  EXPECT_EQ(R"({"id":"1","jsonrpc":"2.0","result":1})", reply);
  other.KillPlugin();
  EXPECT_EQ(0, peer.waitExit());
}

TEST_F(OopcliTest, ALongCallIsPolledForProgressAndLogLines) {
  ASSERT_TRUE(client.LaunchPlugin(OOPCLI_PEER));
  std::string reply;
  // The plug-in's progress answers are no "perc", a text, 0, 101, then 100; it answers the call
  // on the sixth poll, which the client sends only after it handled the fifth.
  ASSERT_TRUE(client.CallPluginFunction(request("slow", R"({"polls":6})"), reply, true, "u1", "7")) << reply;
  EXPECT_EQ(R"({"id":"1","jsonrpc":"2.0","result":{"polls":6}})", reply);
  {
    std::lock_guard<std::mutex> lock(progress->mutex);
    ASSERT_EQ(1u, progress->inits.size());
    EXPECT_EQ(std::make_pair(std::string("u1"), std::string("7")), progress->inits[0]);
    ASSERT_FALSE(progress->reports.empty());
    for (const Report& r : progress->reports) {
      EXPECT_EQ(100.0, r.percent);
      EXPECT_EQ("Ru1", r.uid);  // the reply's ids, not the ones asked for
      EXPECT_EQ("R7", r.vers);
      EXPECT_EQ("Writing", r.message);
    }
  }
  // The escaped line break is gone; a level above the log's range is written at DBG1.
  const std::string log = logText();
  EXPECT_NE(std::string::npos, log.find("INFO\tpeerplug\t")) << log;
  EXPECT_NE(std::string::npos, log.find(" - firstline\"")) << log;
  EXPECT_NE(std::string::npos, log.find("DBG1\tpeerplug\t\"")) << log;
  EXPECT_NE(std::string::npos, log.find(" - high level\"")) << log;
  client.KillPlugin();
}

TEST_F(OopcliTest, WithoutIdsACallOnlyFetchesLogLines) {
  ASSERT_TRUE(client.LaunchPlugin(OOPCLI_PEER));
  auto call = std::async(std::launch::async, [&] {
    std::string reply;
    client.CallPluginFunction(request("slow", R"({"polls":1000})"), reply, true, "", "");
    return reply;
  });
  ASSERT_TRUE(awaitLog(" - firstline\""));
  oopcli releaser{progress};
  releaser.setPorts({port});
  ASSERT_TRUE(releaser.discTCPport());
  std::string reply;
  EXPECT_TRUE(releaser.CallPluginFunction(request("release"), reply, false, "", ""));
  EXPECT_EQ(R"({"id":"1","jsonrpc":"2.0","result":{"polls":0}})", call.get());
  std::lock_guard<std::mutex> lock(progress->mutex);
  EXPECT_TRUE(progress->reports.empty());
}

TEST_F(OopcliTest, APluginThatDoesNotStartLeavesNoBaseUrl) {
  EXPECT_FALSE(client.LaunchPlugin((tmp.path() / "missing").string()));
  EXPECT_NE(std::string::npos, logText().find("Plugin launch failed.  Get it ready for another attempt."));
  client.setLaunchAttempts(3);
  EXPECT_FALSE(client.LaunchPlugin("/bin/true"));
  EXPECT_EQ("", client.baseUrl());
  std::string reply;
  EXPECT_FALSE(client.CallPluginFunction(request("echo"), reply, true, "u", "v"));
  client.KillPlugin();  // sends nothing without a base URL
}

TEST(OopcliUnescapeTest, ReplacesTheEightEscapesInTurn) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(a\\x)", "a\\x"},
      {R"(a\\b)", "a\b"},
      {R"(\"q\")", "\"q\""},
      {R"(\/)", "/"},
      {R"(\b\f\n\r\t)", "\b\f\n\r\t"},
      {R"(\\n)", "\n"},  // a later step sees what an earlier one made
      {"plain", "plain"}};
  for (const auto& c : cases) EXPECT_EQ(c.second, oopcli::unescapeJsonString(c.first)) << c.first;
}

// A plug-in that takes every connection and answers only GET of the paths it is
// given (whatever the query), with its pid in the file "pid" beside it; every other
// request it holds open.
class MutePeerTest : public OopcliTest {
 protected:
  std::string mutePeer(const std::string& answered) {
    const boost::filesystem::path script = tmp.path() / "mutepeer";
    testsupport::writeFile(script, R"(#!/usr/bin/env python3
import os, socket, sys
answered = set(")" + answered + R"(".split())
port = [a for a in sys.argv[1:] if a.isdigit()][0]
with open(os.path.join(os.path.dirname(sys.argv[0]), "pid"), "w") as f:
    f.write(str(os.getpid()))
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(port)))
s.listen(16)
held = []
while True:
    c, _ = s.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(4096)
        if not chunk:
            break
        data += chunk
    words = data.split(b" ")
    if len(words) > 2 and words[0] == b"GET" and words[1].decode().split("?")[0] in answered:
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nmute")
        c.close()
    else:
        held.append(c)
)");
    ::chmod(script.c_str(), 0755);
    return script.string();
  }
  // Whether `fn` ended without the peer's help within `bound`. When it does not, the peer
  // is killed so that it ends; the default bound only ends a run in which `fn` would
  // wait for good.
  bool endsByItself(const std::function<void()>& fn, std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto done = std::async(std::launch::async, fn);
    const bool ended = done.wait_for(bound) == std::future_status::ready;
    if (!ended) ::kill(std::stoi(testsupport::readFile(tmp.path() / "pid")), SIGKILL);
    done.get();
    return ended;
  }
};

TEST_F(MutePeerTest, APluginThatDoesNotAnswerItsProbesIsStoppedAndTheLaunchFails) {
  const std::string peer = mutePeer("");
  client.setStallLimit(std::chrono::milliseconds(300));
  bool launched = true;
  EXPECT_TRUE(endsByItself([&] { launched = client.LaunchPlugin(peer); }));
  EXPECT_FALSE(launched);
  EXPECT_TRUE(awaitGone());
  EXPECT_NE(std::string::npos, logText().find("plugin did not answer within 300 ms: stopped it"));
  const std::string log = logText();
  EXPECT_EQ(std::string::npos, log.find("[communications attempt: ", log.find("stopped it")))
      << "the launch went on probing a plug-in it had stopped";
}

TEST_F(MutePeerTest, APluginThatDoesNotAnswerItsStopIsKilled) {
  ASSERT_TRUE(client.LaunchPlugin(mutePeer("/getversion")));
  client.setStallLimit(std::chrono::milliseconds(300));
  EXPECT_TRUE(endsByItself([&] { client.KillPlugin(); }));
  EXPECT_TRUE(awaitGone());
}

// A call ends once its plug-in stops answering: without progress by its own limit, with
// progress by that of its progress polls.
TEST_F(MutePeerTest, ACallToAPluginThatStopsAnsweringEnds) {
  const std::string peer = mutePeer("/getversion");
  for (const bool withProgress : {false, true}) {
    ASSERT_TRUE(client.LaunchPlugin(peer));
    client.setStallLimit(std::chrono::milliseconds(300));
    bool ok = true;
    EXPECT_TRUE(endsByItself([&] {
      std::string reply;
      ok = client.CallPluginFunction(request("getstatus"), reply, withProgress, "u", "v");
    })) << withProgress;
    EXPECT_FALSE(ok);
    EXPECT_TRUE(awaitGone());
    client.setStallLimit(std::chrono::seconds(30));
  }
}

// A plug-in that another program started is not this client's to stop: a request it
// leaves unanswered fails by the client's limit, and the plug-in goes on running.
TEST_F(MutePeerTest, ARequestToAPluginStartedElsewhereFailsAndLeavesItRunning) {
  plugintest::ChildProcess peer({mutePeer("/getversion"), port});
  ASSERT_TRUE(plugintest::waitUntilAnswering(std::stoi(port)));
  ASSERT_TRUE(client.discTCPport());
  client.setStallLimit(std::chrono::milliseconds(300));
  const struct {
    const char* what;
    std::function<bool()> answered;
  } cases[] = {
      {"get", [&] { return !client.get(client.baseUrl() + "/status").empty(); }},
      {"call",
       [&] {
         std::string reply;
         return client.CallPluginFunction(request("getserial"), reply, false, "", "");
       }},
      {"stop",
       [&] {
         client.KillPlugin();
         return false;
       }},
  };
  for (const auto& c : cases) {
    bool answered = true;
    // Within a few seconds of the limit, a POST as well as a GET: far below what a
    // request waits when the library counts its own sending as activity.
    EXPECT_TRUE(endsByItself([&] { answered = c.answered(); }, std::chrono::seconds(4))) << c.what;
    EXPECT_FALSE(answered) << c.what;
    int status = 0;
    EXPECT_EQ(0, ::waitpid(peer.pid(), &status, WNOHANG)) << c.what << ": the plug-in was stopped";
  }
}

// A silent process on an earlier candidate port is not the client's plug-in: the client
// finds, calls and stops the one it started, and the silent one keeps running.
TEST_F(MutePeerTest, ASilentProcessOnAnEarlierPortIsNeitherTalkedToNorStopped) {
  const struct {
    const char* what;
    const char* answered;
  } cases[] = {{"answers its version only", "/getversion"}, {"answers nothing", ""}};
  for (const auto& c : cases) {
    plugintest::ChildProcess silent({mutePeer(c.answered), port});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!canConnect(std::stoi(port)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string own = std::to_string(plugintest::freePort());
    oopcli launcher{progress};
    launcher.setPorts({port, own});
    launcher.setStallLimit(std::chrono::milliseconds(300));
    bool launched = false;
    EXPECT_TRUE(endsByItself([&] { launched = launcher.LaunchPlugin(OOPCLI_PEER); })) << c.what;
    ASSERT_TRUE(launched) << c.what;
    EXPECT_EQ("http://127.0.0.1:" + own, launcher.baseUrl()) << c.what;
    std::string reply;
    EXPECT_TRUE(launcher.CallPluginFunction(request("echo", "2"), reply, false, "", "")) << c.what;
    EXPECT_EQ(R"({"id":"1","jsonrpc":"2.0","result":2})", reply) << c.what;
    launcher.KillPlugin();
    EXPECT_TRUE(awaitGone(own)) << c.what;
    int status = 0;
    EXPECT_EQ(0, ::waitpid(silent.pid(), &status, WNOHANG)) << c.what << ": the silent process was stopped";
    EXPECT_EQ(std::string::npos, logText().find("stopped it")) << c.what;
    // Once its own plug-in has gone, the client sends nothing to whatever holds the port.
    EXPECT_FALSE(launcher.isCommOK()) << c.what;
  }
}

}  // namespace
