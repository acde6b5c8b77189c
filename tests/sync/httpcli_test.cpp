/*
 * Runs httpcli over HTTPS against a local fake server. A test registers replies and failures by
 * path, makes a request, and compares the return code, the status and what the fake recorded. Two
 * kinds of client are contrasted: the default one follows the global stall time, the configured
 * proxy and the service stop, while the one built with true goes its own way in these and keeps
 * cookies in a file. The CA file, stall time and configuration are shared settings, so they must
 * be in place before a client sends.
 */
#include "httpcli.h"

#include "ConfigDb.h"
#include "CovCheck.h"
#include "FakeMaker.h"
#include "FileHelpers.h"
#include "ServiceState.h"
#include "TempDir.h"
#include "httpcli_settings.h"
#include "wispconfig.h"
#include "wisplog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace fs = boost::filesystem;
using testsupport::FakeFailure;
using testsupport::FakeMaker;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Varied bytes also
// reveal a piece that is missing, doubled or misplaced, which a uniform filling could hide.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

void setConfig(const std::string& key, const std::string& value) { ConfigDb::set(key, value); }

// A listening socket that no one answers: tells whether a client ever connected.
class Listener {
 public:
  Listener() {
    // Non-blocking, so that accept in connected() returns at once when nobody has called.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    // The port stays 0 from the initialisation, which lets the system pick a free one; getsockname
    // then reads back which it was.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("listener");
    }
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  bool connected() const {
    // The system completes a connection to a listening socket by itself and queues it, so it can
    // be asked for after the client has given up. Each call takes one connection off the queue, so
    // a second call does not report the same one again.
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class HttpcliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake gets the same key as the client, so that it can check the cov_check value of a
    // request and report it as covCheckOk.
    fake_ = std::make_unique<FakeMaker>(tmp_ / "fake",
                                        FakeMaker::Options{FakeMaker::Cert::Good, CovCheck::builtInKey()});
    httpcli_settings::setCaFile(fake_->caFile());
    // Tests about stalls set their own limit after this.
    httpcli_settings::setLowSpeedTime(0);
    setConfig("kel.WriteDir", (tmp_ / "write").string());
    fs::create_directories(tmp_ / "write");
  }

  std::string url(const std::string& rest) const { return fake_->baseUrl() + rest; }

  // The order of these members matters: the other two use paths inside tmp_, and since members are
  // destroyed in reverse, the folder outlives them.
  testsupport::TempDir tmp_;
  ConfigDb db_{tmp_.path()};
  std::unique_ptr<FakeMaker> fake_;
};

TEST_F(HttpcliTest, GetSendsDateLineAndCovCheckAsLastKey) {
  fake_->serveBody("/verifylogin.php", "<verify_login/>");
  struct Case {
    const char* rest;
    // Counts the query keys including the added cov_check: none plus one, and two plus one. The
    // %26 inside the user name must not be taken for a separator.
    int keys;
  } cases[] = {{"verifylogin.php", 1}, {"verifylogin.php?username=a%26b&pwhash=x", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    httpcli cli;
    // get appends to the body and does not clear it, so a caller that reuses a string has to clear
    // it first.
    std::string body = "kept:";
    std::vector<std::string> rq;
    EXPECT_EQ(httpcli::RC_OK, cli.get(url(c.rest).c_str(), body, &rq));
    EXPECT_EQ(200, cli.GetHttpStatusCode());
    EXPECT_EQ("kept:<verify_login/>", body);
    ASSERT_EQ(1u, rq.size());
    // The vector was passed in empty and comes back with the Date line that was sent. rfind with
    // position 0 is a test for the beginning of the text.
    EXPECT_EQ(0u, rq[0].rfind("Date: ", 0));

    const auto seen = fake_->requests().back();
    EXPECT_TRUE(seen.covCheckOk) << seen.query;
    EXPECT_EQ(c.keys, seen.queryKeyCount);
    EXPECT_NE(std::string::npos, seen.query.rfind("cov_check="));
    // The first and the last occurrence are the same, so the key is there once; the next check
    // finds no & after it, so it is the last key.
    EXPECT_EQ(seen.query.rfind("cov_check="), seen.query.find("cov_check="));
    EXPECT_EQ(std::string::npos, seen.query.find('&', seen.query.find("cov_check=")));
    // Skips the six characters of "Date: " to compare the bare value.
    EXPECT_EQ(rq[0].substr(6), seen.header("Date"));
  }
}

TEST_F(HttpcliTest, GetToFileResumesAfterCutByteExact) {
  const std::string data = randomBytes(3 * 1024 * 1024 + 17, 1);
  writeFile(tmp_ / "data.bin", data);
  fake_->serveFile("/DownloadKELService", tmp_ / "data.bin");
  FakeFailure cut;
  cut.cutAfter = 1000000;
  fake_->addFailure("/DownloadKELService", cut);
  const std::string part = (tmp_ / "data.part").string();

  httpcli cli;
  EXPECT_NE(httpcli::RC_OK, cli.get_to_file(url("DownloadKELService?x=1").c_str(), part.c_str()));
  // The status is 200 although the transfer broke off, because it comes from the response headers.
  // A caller has to go by the return code to know whether the file is complete.
  EXPECT_EQ(200, cli.GetHttpStatusCode());
  ASSERT_EQ(1000000u, fs::file_size(part));

  // Resuming is up to the caller, who asks for the range that starts at the size of the partial
  // file. The 206 reply is then appended to it.
  std::vector<std::string> rq = {"Range: bytes=1000000-"};
  std::vector<std::string> rs;
  EXPECT_EQ(httpcli::RC_OK,
            cli.get_to_file(url("DownloadKELService?x=1").c_str(), part.c_str(), nullptr, nullptr, &rq, &rs));
  EXPECT_EQ(206, cli.GetHttpStatusCode());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(readFile(part) == data);
  EXPECT_EQ("bytes=1000000-", fake_->requests().back().header("Range"));
  std::string range;
  EXPECT_TRUE(httpcli::GetHeaderVal(rs, "content-range", range));
  // The end of a range is inclusive: for 3145745 bytes the header reads bytes
  // 1000000-3145744/3145745.
  EXPECT_EQ("bytes 1000000-" + std::to_string(data.size() - 1) + "/" + std::to_string(data.size()), range);
}

TEST_F(HttpcliTest, GetToFileRestartsFileWhenServerIgnoresRange) {
  const std::string data = randomBytes(200000, 2);
  writeFile(tmp_ / "data.bin", data);
  writeFile(tmp_ / "data.part", data.substr(0, 5000));
  fake_->serveFile("/f", tmp_ / "data.bin");
  FakeFailure ignore;
  // The reply is then a 200 with the whole file. Appending it to the 5000 bytes already there
  // would give 205000, so the file must be started afresh.
  ignore.ignoreRange = true;
  fake_->addFailure("/f", ignore);

  httpcli cli;
  std::vector<std::string> rq = {"Range: bytes=5000-"};
  EXPECT_EQ(httpcli::RC_OK,
            cli.get_to_file(url("f").c_str(), (tmp_ / "data.part").c_str(), nullptr, nullptr, &rq));
  EXPECT_EQ(200, cli.GetHttpStatusCode());
  EXPECT_TRUE(readFile(tmp_ / "data.part") == data);
}

TEST_F(HttpcliTest, UnacceptedStatusGivesFailureAndLeavesFileAlone) {
  writeFile(tmp_ / "data.bin", "0123456789");
  fake_->serveFile("/f", tmp_ / "data.bin");
  struct Case {
    int failStatus;
    const char* range;
    int wantStatus;
  } cases[] = {{404, nullptr, 404}, {500, nullptr, 500}, {0, "Range: bytes=10-", 416}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wantStatus);
    if (c.failStatus != 0) {
      FakeFailure f;
      f.status = c.failStatus;
      fake_->addFailure("/f", f);
    }
    // This text must survive: the body of an error reply may be neither appended to the file nor
    // put in its place.
    writeFile(tmp_ / "out", "partial");
    std::vector<std::string> rq;
    if (c.range != nullptr) rq.push_back(c.range);
    httpcli cli;
    EXPECT_EQ(httpcli::RC_FAILED,
              cli.get_to_file(url("f").c_str(), (tmp_ / "out").c_str(), nullptr, nullptr, &rq));
    EXPECT_EQ(c.wantStatus, cli.GetHttpStatusCode());
    EXPECT_EQ("partial", readFile(tmp_ / "out"));

    // A planned failure is used up by one request, so the second request needs its own.
    if (c.failStatus != 0) {
      FakeFailure f;
      f.status = c.failStatus;
      fake_->addFailure("/f", f);
    }
    std::string body;
    EXPECT_EQ(httpcli::RC_FAILED, cli.get(url("f").c_str(), body, &rq));
    EXPECT_EQ(c.wantStatus, cli.GetHttpStatusCode());
  }
}

TEST_F(HttpcliTest, GetToFileOfUnopenableFileGives11) {
  fake_->serveBody("/f", "x");
  httpcli cli;
  // The parent folders do not exist and are not created, so opening fails. The file is opened
  // before anything is sent, as the empty request list shows.
  EXPECT_EQ(httpcli::RC_FILE_OPEN, cli.get_to_file(url("f").c_str(), (tmp_ / "no" / "such" / "dir").c_str()));
  EXPECT_EQ(httpcli::RC_FAILED, cli.get_to_file(url("f").c_str(), ""));
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(HttpcliTest, FollowsAtMostThreeRedirects) {
  fake_->serveBody("/end", "arrived");
  for (int hops : {3, 4}) {
    SCOPED_TRACE(hops);
    // Builds the chain hop1, hop2 and so on, with the last hop pointing to /end. The hops are used
    // up by a request, so each round lays them anew.
    for (int i = 1; i <= hops; ++i) {
      FakeFailure r;
      r.redirect = i == hops ? "/end" : "/hop" + std::to_string(i + 1);
      fake_->addFailure("/hop" + std::to_string(i), r);
    }
    httpcli cli;
    std::string body;
    std::vector<std::string> rs;
    const httpcli::RETCODE rc = cli.get(url("hop1").c_str(), body, nullptr, &rs);
    if (hops == 3) {
      EXPECT_EQ(httpcli::RC_OK, rc);
      EXPECT_EQ("arrived", body);
      // The lines of every response, status lines included.
      int statusLines = 0;
      for (const auto& l : rs) statusLines += l.rfind("HTTP/", 0) == 0 ? 1 : 0;
      // Three redirects and the final reply make four status lines.
      EXPECT_EQ(4, statusLines);
    } else {
      EXPECT_EQ(httpcli::RC_FAILED, rc);
      // The fourth redirect is not followed, so its own 302 remains as the status.
      EXPECT_EQ(302, cli.GetHttpStatusCode());
    }
  }
}

TEST_F(HttpcliTest, RedirectMayNotLeaveHttps) {
  // Listens at the redirect's target, so that an attempt to follow it would leave a connection
  // waiting, even if the request then failed for another reason.
  Listener plain;
  const std::string targets[] = {"http://127.0.0.1:" + std::to_string(plain.port()) + "/x",
                                 "ftp://127.0.0.1:" + std::to_string(plain.port()) + "/x"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    FakeFailure r;
    r.redirect = target;
    fake_->addFailure("/login", r);
    httpcli cli;
    std::string body;
    EXPECT_EQ(httpcli::RC_FAILED, cli.get(url("login?pwhash=secret").c_str(), body));
    EXPECT_EQ(302, cli.GetHttpStatusCode());
    EXPECT_FALSE(plain.connected());
  }
}

TEST_F(HttpcliTest, StalledTransferOfMakerClientEndsAndKeepsWhatArrived) {
  writeFile(tmp_ / "data.bin", randomBytes(100000, 3));
  fake_->serveFile("/f", tmp_ / "data.bin");
  FakeFailure stall;
  stall.stall = true;
  // One byte arrives before the silence, so the file size shows that data received before the
  // time-out is kept.
  stall.stallAfter = 1;
  fake_->addFailure("/f", stall);
  httpcli_settings::setLowSpeedTime(1);

  httpcli cli;
  EXPECT_EQ(httpcli::RC_TIMEOUT, cli.get_to_file(url("f").c_str(), (tmp_ / "out").c_str()));
  EXPECT_EQ(1u, fs::file_size(tmp_ / "out"));
}

TEST_F(HttpcliTest, PluginClientWaitsThroughSilence) {
  const std::string data = randomBytes(50000, 4);
  writeFile(tmp_ / "data.bin", data);
  fake_->serveFile("/program", tmp_ / "data.bin");
  FakeFailure pause;
  pause.stall = true;
  pause.stallAfter = 100;
  // The pause of 3 seconds is longer than the limit of 1 second set below, which would end a
  // default client's request.
  pause.stallSecs = 3;
  fake_->addFailure("/program", pause);
  httpcli_settings::setLowSpeedTime(1);

  httpcli cli(true);
  std::string body;
  EXPECT_EQ(httpcli::RC_OK, cli.get(url("program").c_str(), body));
  EXPECT_TRUE(body == data);
}

// A stall time set on the plug-in client is the one it keeps to, whatever the
// maker client's setting: silence past it fails, shorter silence is waited through.
TEST_F(HttpcliTest, PluginClientWithAStallTimeGivesUpOnLongerSilence) {
  const std::string data = randomBytes(50000, 5);
  writeFile(tmp_ / "data.bin", data);
  fake_->serveFile("/status", tmp_ / "data.bin");
  FakeFailure pause;
  pause.stall = true;
  pause.stallAfter = 0;
  pause.stallSecs = 3;
  pause.times = -1;
  fake_->addFailure("/status", pause);
  httpcli_settings::setLowSpeedTime(1);

  const struct {
    uint32_t stallTime;
    httpcli::RETCODE rc;
    // Nothing is sent before the 3-second pause: a limit of 1 second gives up with an empty body,
    // one of 6 seconds outlasts it and gets all the data.
    size_t got;
  } cases[] = {{1, httpcli::RC_TIMEOUT, 0}, {6, httpcli::RC_OK, data.size()}};
  for (const auto& c : cases) {
    httpcli cli(true);
    cli.setStallTime(c.stallTime);
    std::string body;
    EXPECT_EQ(c.rc, cli.get(url("status").c_str(), body)) << c.stallTime;
    EXPECT_EQ(c.got, body.size()) << c.stallTime;
  }
}

// The service's stop ends a maker request whatever the maker does, so no
// thread waits on it at shutdown; each case runs in a process of its own.
TEST_F(HttpcliTest, ServiceStopCutsAStalledMakerRequestShort) {
  fake_->serveBody("/getserviceslist.php", "<services/>");
  FakeFailure stall;
  stall.stall = true;
  fake_->addFailure("/getserviceslist.php", stall);
  std::thread stopper([&] {
    // Waits until the fake has recorded the request, so that the stop meets one already under way.
    // A stop set earlier would test refusal before sending, as the next test does.
    while (fake_->requests("/getserviceslist.php").empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s_shutdown = true;
  });
  httpcli cli;
  // The request's own limit is far off, so the quick end has to come from the stop and is reported
  // as cancelled, not as a time-out.
  cli.setTimeout(180);
  std::string body;
  EXPECT_EQ(httpcli::RC_CANCELLED, cli.get(url("getserviceslist.php").c_str(), body));
  stopper.join();
}

TEST_F(HttpcliTest, AfterTheStopOnlyThePluginClientStillSends) {
  fake_->serveBody("/r", "reply");
  s_shutdown = true;
  {
    httpcli maker;
    std::string body;
    EXPECT_EQ(httpcli::RC_CANCELLED, maker.get(url("r").c_str(), body));
    EXPECT_EQ(httpcli::RC_CANCELLED, maker.get_to_file(url("r").c_str(), (tmp_ / "out").c_str()));
    EXPECT_EQ(httpcli::RC_CANCELLED, maker.post(url("r"), "x", body));
    // The calls were refused before a connection was made, not cut short during one.
    EXPECT_TRUE(fake_->requests().empty());
  }
  // The plug-ins are told to stop by requests of their own while the service stops.
  httpcli plugin(true);
  std::string body;
  EXPECT_EQ(httpcli::RC_OK, plugin.get(url("r").c_str(), body));
  EXPECT_EQ("reply", body);
}

// A non-zero result tells the transfer to stop. Waiting for dlnow to rise above 0 lets some data
// arrive first, and the context pointer carries the call counter.
int cancelOnceData(void* ctx, double, double dlnow, double, double) {
  auto* calls = static_cast<int*>(ctx);
  ++*calls;
  return dlnow > 0 ? 1 : 0;
}

TEST_F(HttpcliTest, ProgressCallbackCancelsAndPartialFileStays) {
  // Large enough that the transfer is still running when the callback first sees data; a small
  // body might be complete by then.
  writeFile(tmp_ / "data.bin", randomBytes(8 * 1024 * 1024, 5));
  fake_->serveFile("/f", tmp_ / "data.bin");
  int calls = 0;
  httpcli cli;
  EXPECT_EQ(httpcli::RC_CANCELLED,
            cli.get_to_file(url("f").c_str(), (tmp_ / "out").c_str(), &cancelOnceData, &calls));
  EXPECT_GT(calls, 0);
  ASSERT_TRUE(fs::exists(tmp_ / "out"));
  EXPECT_LT(fs::file_size(tmp_ / "out"), 8u * 1024 * 1024);
}

// Does not use the fixture, since each case needs a server with another certificate. The third has
// a good certificate, but the client is not given the CA that signed it.
TEST(HttpcliCertificates, UntrustedOrWrongHostCertificateFails) {
  struct Case {
    FakeMaker::Cert cert;
    bool trustTestCa;
  } cases[] = {
      {FakeMaker::Cert::Untrusted, true}, {FakeMaker::Cert::WrongHost, true}, {FakeMaker::Cert::Good, false}};
  for (const Case& c : cases) {
    testsupport::TempDir tmp;
    ConfigDb db(tmp.path());
    FakeMaker fake(tmp / "fake", FakeMaker::Options{c.cert, ""});
    fake.serveBody("/x", "x");
    httpcli_settings::setCaFile(c.trustTestCa ? fake.caFile() : "");
    httpcli cli;
    std::string body;
    EXPECT_EQ(httpcli::RC_TLS, cli.get((fake.baseUrl() + "x").c_str(), body));
    // The handshake fails before HTTP begins, so there is no status and the fake sees no request:
    // the query is never sent.
    EXPECT_EQ(0, cli.GetHttpStatusCode());
    EXPECT_TRUE(body.empty());
    EXPECT_TRUE(fake.requests().empty());
  }
}

TEST_F(HttpcliTest, ProxyComesOnlyFromTheConfiguration) {
  fake_->serveBody("/x", "direct");
  // Accepts connections but never answers, so use of a proxy from the environment would show both
  // as a failed request and as a waiting connection.
  Listener deadProxy;
  const std::string dead = "http://127.0.0.1:" + std::to_string(deadProxy.port());
  for (const char* var : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::setenv(var, dead.c_str(), 1);
  }
  // Nor may the environment exempt the maker's host from a configured proxy.
  for (const char* var : {"no_proxy", "NO_PROXY"}) ::setenv(var, "127.0.0.1,localhost", 1);
  std::string body;
  httpcli plain;
  EXPECT_EQ(httpcli::RC_OK, plain.get(url("x").c_str(), body));
  EXPECT_EQ("direct", body);
  EXPECT_FALSE(deadProxy.connected());

  // A configured proxy that refuses: the maker client fails to connect, the
  // plug-in client never uses it.
  int closedPort = 0;
  {
    // Leaving the block closes the socket, after which nothing listens on that port and a
    // connection is refused.
    Listener closed;
    closedPort = closed.port();
  }
  setConfig("proxy.enabled", "1");
  setConfig("proxy.proxy", "127.0.0.1:" + std::to_string(closedPort));
  httpcli viaProxy;
  EXPECT_EQ(httpcli::RC_NO_CONNECTION, viaProxy.get(url("x").c_str(), body));
  httpcli plugin(true);
  // Needed because get appends: the text would otherwise be "directdirect".
  body.clear();
  EXPECT_EQ(httpcli::RC_OK, plugin.get(url("x").c_str(), body));
  EXPECT_EQ("direct", body);
  setConfig("proxy.enabled", "0");
}

TEST_F(HttpcliTest, HeadPutAndPost) {
  fake_->serveBody("/h", "0123456789", "text/plain");
  // The same client makes all the requests of this test, so an option left over from HEAD or PUT
  // would spoil the one after it.
  httpcli cli;
  std::vector<std::string> rs;
  EXPECT_EQ(httpcli::RC_OK, cli.head(url("h").c_str(), rs));
  std::string len;
  EXPECT_TRUE(httpcli::GetHeaderVal(rs, "Content-Length", len));
  EXPECT_EQ("10", len);
  EXPECT_EQ("HEAD", fake_->requests().back().method);
  EXPECT_TRUE(fake_->requests().back().covCheckOk);

  const std::string log = randomBytes(300000, 6);
  writeFile(tmp_ / "wisp.log", log);
  fake_->serveBody("/upload/AddLogFile", "ok");
  EXPECT_EQ(httpcli::RC_OK, cli.put(url("upload/AddLogFile?username=u"), (tmp_ / "wisp.log").string(), ""));
  auto put = fake_->requests().back();
  EXPECT_EQ("PUT", put.method);
  EXPECT_EQ("text/plain", put.header("Content-Type"));
  EXPECT_TRUE(put.body == log);
  EXPECT_TRUE(put.covCheckOk);

  // The count before the call shows that a missing local file is noticed before anything is sent.
  const size_t before = fake_->requests().size();
  EXPECT_EQ(httpcli::RC_FAILED, cli.put(url("upload/AddLogFile"), (tmp_ / "missing").string(), ""));
  EXPECT_EQ(before, fake_->requests().size());

  fake_->serveBody("/rpc", "{\"result\":1}", "application/json");
  std::string reply;
  std::vector<std::string> rq = {"X-Test: 1"};
  EXPECT_EQ(httpcli::RC_OK, cli.post(url("rpc"), "{\"method\":\"getstatus\"}", reply, &rq));
  EXPECT_EQ("{\"result\":1}", reply);
  auto post = fake_->requests().back();
  EXPECT_EQ("POST", post.method);
  EXPECT_EQ("{\"method\":\"getstatus\"}", post.body);
  // post does not send the lines passed in rq, unlike get_to_file with its Range line. It adds the
  // one it sent, which makes two.
  EXPECT_EQ("", post.header("X-Test"));
  EXPECT_EQ(2u, rq.size());
}

TEST_F(HttpcliTest, CookiesLastOneRequestUnlessTheClientHasAJar) {
  FakeFailure setCookie;
  setCookie.redirect = "/b";
  // Both clients ask for /a, so the redirect must last for more than one request.
  setCookie.times = -1;
  setCookie.headers["Set-Cookie"] = "kelx=1; Path=/";
  fake_->addFailure("/a", setCookie);
  fake_->serveBody("/b", "b");

  std::string body;
  httpcli maker;
  EXPECT_EQ(httpcli::RC_OK, maker.get(url("a").c_str(), body));
  // The cookie set by the redirect is sent on to /b within the same request, but the maker
  // client's next request starts without it.
  EXPECT_EQ("kelx=1", fake_->requests().back().header("Cookie"));
  EXPECT_EQ(httpcli::RC_OK, maker.get(url("b").c_str(), body));
  EXPECT_EQ("", fake_->requests().back().header("Cookie"));

  httpcli plugin(true);
  EXPECT_EQ(httpcli::RC_OK, plugin.get(url("a").c_str(), body));
  // A second object with no request of its own behind it sends the cookie, so the jar is shared
  // through the file and not held in one client.
  httpcli plugin2(true);
  EXPECT_EQ(httpcli::RC_OK, plugin2.get(url("b").c_str(), body));
  EXPECT_EQ("kelx=1", fake_->requests().back().header("Cookie"));
  ASSERT_TRUE(fs::exists(httpcli::getCookieJarPath()));
  plugin2.removeCookieJar();
  EXPECT_FALSE(fs::exists(httpcli::getCookieJarPath()));
}

TEST_F(HttpcliTest, SecretsNeverReachTheLog) {
  const std::string logPath = (tmp_ / "log" / "wisp.log").string();
  ASSERT_EQ(0, wisplog::GetInstance()->Init(logPath.c_str(), LL_DBG4, 10 * 1024 * 1024));
  fake_->serveBody("/verifylogin.php", "<verify_login/>");
  fake_->serveBody("/upload/AddLogFile", "ok");
  writeFile(tmp_ / "up.txt", "log");
  const std::string q = "?username=u&pwhash=S3cr3tPassHash&password=Plain";

  httpcli cli;
  std::string body;
  std::vector<std::string> rs;
  // Each kind of request carries the same query, and one of them fails with 404, so the log lines
  // for errors are covered too.
  cli.get(url("verifylogin.php" + q).c_str(), body);
  cli.get(url("nothere" + q).c_str(), body);
  cli.get_to_file(url("verifylogin.php" + q).c_str(), (tmp_ / "o").c_str());
  cli.head(url("verifylogin.php" + q).c_str(), rs);
  cli.put(url("upload/AddLogFile" + q), (tmp_ / "up.txt").string(), "");
  cli.post(url("verifylogin.php" + q), "", body);
  std::string v;
  httpcli::GetHeaderVal(rs, "Content-Type", v);
  // A redirect whose Location repeats the query, walked by a header look-up.
  FakeFailure moved;
  // Here the query comes back in a response header, so masking the requested URL alone would not
  // keep it out of the log.
  moved.redirect = "/verifylogin.php" + q + "&cov_check=0123456789abcdef0123456789abcdef";
  fake_->addFailure("/moved", moved);
  std::vector<std::string> movedHeaders;
  cli.get(url("moved" + q).c_str(), body, nullptr, &movedHeaders);
  httpcli::GetHeaderVal(movedHeaders, "Content-Type", v);

  const std::string log = readFile(logPath);
  // Shows that URLs were logged, in masked form. Without it the checks below would also pass on an
  // empty log.
  EXPECT_NE(std::string::npos, log.find("pwhash=***"));
  EXPECT_EQ(std::string::npos, log.find("S3cr3tPassHash"));
  EXPECT_EQ(std::string::npos, log.find("Plain"));
  EXPECT_EQ(std::string::npos, log.find(CovCheck::builtInKey()));
  // The value is looked up for each recorded request, and at() throws if one was sent without it.
  for (const auto& r : fake_->requests()) {
    const std::string digest = r.params.at("cov_check");
    ASSERT_EQ(32u, digest.size());
    EXPECT_EQ(std::string::npos, log.find(digest));
  }
}

}  // namespace
