// The framework in-process: a real server on a free port, a raw-socket
// client, and the exact bytes of every reply.
#include "FileHelpers.h"
#include "OopLogBuffer.h"
#include "PluginClient.h"
#include "RequestChecks.h"
#include "TempDir.h"
#include "TestPlugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <regex>
#include <set>
#include <thread>
#include <vector>

using plugintest::getRequest;
using plugintest::postRequest;
using plugintest::rawExchange;

namespace {

// Runs a real server inside the test process and compares whole replies, headers included, with
// expected bytes. The fixture starts a plug-in on a port chosen by the system and keeps that port
// for post(), get() and raw(), which each make one exchange. An expected empty string means that
// the server sent nothing at all, unlike kEmpty, which is a full reply with an empty body. The log
// is reached through static functions and outlives a single plug-in, so tests that need exact log
// contents clear it first. The last tests call the buffer, escaping and length helpers without a
// server.
std::string framed(const std::string& type, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: " + type +
         "\r\nContent-Disposition: inline\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}
std::string html(const std::string& body) { return framed("text/html", body); }
std::string json(const std::string& body) { return framed("text/json", body); }
// Unlike the framed() replies, the bodiless ones are text/plain and have no Content-Disposition
// line.
const std::string kEmpty =
    "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
const std::string kForbidden =
    "HTTP/1.1 403 Forbidden\r\nCache: no-cache\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
// A fixed text with its own spacing and the number 0 as id, whatever id the request carried.
const std::string kException = json(
    "{\"error\" :{\"code\" : 5,\"message\" : \"exception caught...\"},\"id\" : 0,\"jsonrpc\" : \"2.0\"}");

class OopsrvTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free one, which is then read back. A second call builds the new
  // plug-in before the old one is destroyed, and from then on the helpers talk to the new port.
  void start(bool lineFeed = false) {
    plugin_ = std::make_unique<TestPlugin>(lineFeed);
    ASSERT_EQ(oopsrv::OOP_SRV_RUNNING,
              plugin_->starthttpserver((dir_ / "htdocs").string(), "4", "127.0.0.1:0"));
    port_ = plugin_->listeningPort();
    ASSERT_GT(port_, 0);
  }
  void SetUp() override { start(); }

  std::string post(const std::string& body) { return rawExchange(port_, postRequest(port_, body)); }
  std::string get(const std::string& path) { return rawExchange(port_, getRequest(port_, path)); }
  // The headers must each end with a line break already; this adds only the blank line before the
  // body.
  std::string raw(const std::string& headers, const std::string& body = "") {
    return rawExchange(port_, headers + "\r\n" + body);
  }

  // Declared before plugin_ so that it is destroyed after it: the server stops while its document
  // root is still there.
  testsupport::TempDir dir_;
  std::unique_ptr<TestPlugin> plugin_;
  int port_ = 0;
};

// Script and file paths are dropped before the named pages are looked at, so "/scripts/getversion"
// gets nothing although it contains "/getversion". A GET that matches no part ends in the
// forbidden reply.
TEST_F(OopsrvTest, RoutesPathsByTheirFirstMatchingPart) {
  plugin_->status = "<b>all well</b>";
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/getversion", html("<html>version: 9.8.7 testplug</html>")},
      {"/x/getversion?y=1", html("<html>version: 9.8.7 testplug</html>")},
      {"/status", html("<b>all well</b>")},
      {"/getversion/status", html("<b>all well</b>")},  // "/status" is tested before "/getversion"
      {"/scripts/getversion", ""},
      {"/app.js", ""},
      {"/images/a.png", ""},
      {"/favicon.ico", ""},
      {"/run.cgi", ""},
      {"/", kForbidden},  // JSON-RPC only by POST
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, get(c.path)) << c.path;
  plugin_->status.clear();
  EXPECT_EQ("", get("/status")) << "no status text writes nothing";
  EXPECT_EQ(0, plugin_->shutdowns);
}

// Simple ids come back as strings, so 7 becomes "7" and true becomes "true", while an array or
// object as id ends in the exception reply. An unknown method gets a reply without "result". A
// body must contain the text "jsonrpc" to be answered at all: the array holding just that word
// passes this test and then fails because it is not an object.
TEST_F(OopsrvTest, AnswersJsonRpcWithItsExactReplies) {
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"echo","id":7,"params":{"b":"2","a":"1"}})",
       json(R"({"id":"7","jsonrpc":"2.0","result":{"a":"1","b":"2"}})")},
      {R"({"jsonrpc":"2.0","method":"echo","id":"x","params":[1,true]})",
       json(R"({"id":"x","jsonrpc":"2.0","result":[1,true]})")},
      {R"({"jsonrpc":"2.0","method":"nothing","id":true})", json(R"({"id":"true","jsonrpc":"2.0"})")},
      {"{}", ""},
      {R"({"method":"echo","id":1})", ""},  // no "jsonrpc" text at all
      {R"({"jsonrpc":"2.0","method":"boom","id":"1"})", kException},
      {R"(["jsonrpc"])", kException},
      {R"("jsonrpc")", kException},
      {R"({"jsonrpc":"2.0","method":"echo","id":[1]})", kException},
      {R"({"jsonrpc":"2.0","method":"echo","id":{"a":1}})", kException},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, post(c.body)) << c.body;
}

TEST_F(OopsrvTest, RequestsWithoutAnIdAreNotificationsAndGetNoResponse) {
  EXPECT_EQ("", post(R"({"jsonrpc":"2.0","method":"echo"})"));
  EXPECT_EQ("", post(R"({"jsonrpc":"2.0","method":"echo","id":null})"));
  EXPECT_EQ("", post(R"({"jsonrpc":"2.0","method":"echo","id":""})"));
  // A missing, a null and an empty id each reached NoResponseCB, so the requests were handled and
  // not just dropped.
  EXPECT_EQ(3, plugin_->notifications);
}

TEST_F(OopsrvTest, InvalidJsonGetsTheParseErrorReplyCarryingTheWholeBody) {
  // Starts with the word "jsonrpc" so that it gets past the text check and reaches the parser,
  // which rejects it at the first character.
  const std::string body = "jsonrpc \"x\"\t" + std::string(600, 'z');
  const std::string reply = post(body);
  const std::string expectedMessage =
      "error parsing '* Line 1, Column 1\\n  Syntax error: value, object or array expected.\\n'  json: "
      "'jsonrpc \\\"x\\\"\\t" +
      std::string(600, 'z') + "'";
  EXPECT_EQ(json("{\"error\" :{\"code\" : 6,\"message\" : \"" + expectedMessage +
                 "\"},\"id\" : 0,\"jsonrpc\" : \"2.0\"}"),
            reply);
  // The log line carries the body cut short.
  const std::string logs = plugintest::bodyOf(post(R"({"jsonrpc":"2.0","method":"getlogs"})"));
  EXPECT_THAT(logs, ::testing::HasSubstr("zzz..."));
  // The body had 600 of these letters in a row, so a run below 300 shows that the log line was
  // really cut.
  EXPECT_THAT(logs, ::testing::Not(::testing::HasSubstr(std::string(300, 'z'))));
}

// The Host header must be the numeric address with the port; even "localhost" or a missing port is
// refused. Any of the tried Origin values is refused, "null" included, and Sec-Fetch-Site may be
// absent, "none" or "same-origin".
TEST_F(OopsrvTest, RefusesRequestsThatDoNotComeFromTheLocalService) {
  const std::string port = std::to_string(port_);
  const std::string body = R"({"jsonrpc":"2.0","method":"echo","id":"1","params":1})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const std::string ok = json(R"({"id":"1","jsonrpc":"2.0","result":1})");
  struct Case {
    std::string headers;
    std::string expected;
  } cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", ok},
      {"Host: 127.0.0.1:" + port + "\r\nSec-Fetch-Site: none\r\n", ok},
      {"Host: 127.0.0.1:" + port + "\r\nSec-Fetch-Site: same-origin\r\n", ok},
      {"Host: localhost:" + port + "\r\n", kForbidden},
      {"Host: evil.example:" + port + "\r\n", kForbidden},
      {"Host: 127.0.0.1\r\n", kForbidden},
      {"", kForbidden},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://evil.example\r\n", kForbidden},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n", kForbidden},
      {"Host: 127.0.0.1:" + port + "\r\nSec-Fetch-Site: cross-site\r\n", kForbidden},
      {"Host: 127.0.0.1:" + port + "\r\nSec-Fetch-Site: same-site\r\n", kForbidden},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, raw("POST / HTTP/1.1\r\n" + c.headers + length, body)) << c.headers;
    // Refused headers must also block the plain pages. The shutdown path matters most, as it would
    // act even if nobody read the reply; the counter after the loop confirms that it did not.
    if (c.expected == kForbidden) {
      EXPECT_EQ(kForbidden, raw("GET /getversion HTTP/1.1\r\n" + c.headers)) << c.headers;
      EXPECT_EQ(kForbidden, raw("GET /shutdown HTTP/1.1\r\n" + c.headers)) << c.headers;
    }
  }
  EXPECT_EQ(0, plugin_->shutdowns);
}

TEST_F(OopsrvTest, ReadsTheBodyToItsLengthAndRefusesLengthsOutOfBounds) {
  // Left without the closing blank line, because raw() adds it after any further headers.
  const std::string host = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // A body far larger than one network read arrives whole.
  const std::string big(60000, 'q');
  // The 60000 letters plus the JSON around them stay under the 65536 bytes allowed, so this is
  // accepted, while 65537 is refused below.
  EXPECT_EQ(json(R"({"id":"1","jsonrpc":"2.0","result":")" + big + "\"}"),
            post(R"({"jsonrpc":"2.0","method":"echo","id":"1","params":")" + big + "\"}"));
  // HTTP/1.1 gives a request without Content-Length an empty body: no "jsonrpc", no response.
  EXPECT_EQ("", raw(host, R"({"jsonrpc":"2.0","method":"echo","id":"2","params":"s"})"));
  // The body is taken up to its first zero byte.
  const std::string withZero = std::string(R"({"jsonrpc":"2.0","method":"echo","id":"3"})") + '\0' + "junk";
  // Content-Length counts the zero byte and the junk after it, yet only the JSON before the zero
  // is parsed. The result is null because the request has no params.
  EXPECT_EQ(json(R"({"id":"3","jsonrpc":"2.0","result":null})"), post(withZero));
  // Over the bound: refused with the framework's error reply, nothing read.
  EXPECT_EQ(kException, raw(host + "Content-Length: 65537\r\n", "{\"jsonrpc\":1}"));
  // This number does not fit in 64 bits, so it must be refused as too large and not wrap to a
  // small length.
  EXPECT_EQ(kException, raw(host + "Content-Length: 99999999999999999999\r\n", "{\"jsonrpc\":1}"));
  // Lengths the web server itself refuses (negative, not a number) get the same reply, and
  // only the local service gets even that.
  EXPECT_EQ(kException, raw(host + "Content-Length: -5\r\n", "{\"jsonrpc\":1}"));
  EXPECT_EQ(kException, raw(host + "Content-Length: abc\r\n", "{\"jsonrpc\":1}"));
  EXPECT_EQ(kForbidden,
            raw("POST / HTTP/1.1\r\nHost: evil.example\r\nContent-Length: -5\r\n", "{\"jsonrpc\":1}"));
}

TEST_F(OopsrvTest, GetlogsHandsOutEachLineOnceWithItsEscapes) {
  // The log is shared with the tests that ran before, and the next line expects it to be empty.
  oopsrv::logBuffer().clear();
  EXPECT_EQ(kEmpty, post(R"({"jsonrpc":"2.0","method":"getlogs","id":"222"})"));
  oopsrv::Log(0, "a/b \"q\"\tc\\d");
  oopsrv::Log(3, "two\nlines");
  // The method only has to contain "getlogs", and this request is answered although it has no id;
  // the reply then carries an empty one.
  const std::string reply = post(R"({"jsonrpc":"2.0","method":"xgetlogsx"})");
  const std::string body = plugintest::bodyOf(reply);
  EXPECT_EQ(json(body), reply);
  // Matches the ctime() layout, with the day padded by a space, so that the changing times can be
  // replaced by "T" while their form is still checked.
  const std::regex ctimeText(
      "\"utctime\":\"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\"");
  // Messages are escaped twice, once as text and once as a JSON string: a quote first becomes \"
  // and then \\\" in the reply. The line feed in "two\nlines" is dropped, not escaped.
  EXPECT_EQ(R"({"id":"","jsonrpc":"2.0","owner":"testplug","result":[)"
            R"({"loglevel":0,"logmsg":"a\\/b \\\"q\\\"\\tc\\\\d","utctime":"T"},)"
            R"({"loglevel":3,"logmsg":"twolines","utctime":"T"}]})",
            std::regex_replace(body, ctimeText, "\"utctime\":\"T\""));
  EXPECT_EQ(kEmpty, post(R"({"jsonrpc":"2.0","method":"getlogs","id":"222"})"));
}

// Four writers log 500 distinct lines each while another thread keeps fetching. A multiset keeps
// duplicates, so a line handed out twice shows up in the counts.
TEST_F(OopsrvTest, GetlogsUnderConcurrentLoggingLosesAndRepeatsNothing) {
  oopsrv::logBuffer().clear();
  const int writers = 4, perWriter = 500;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([w] {
      for (int i = 0; i < perWriter; ++i)
        oopsrv::Log(2, "line-" + std::to_string(w) + "-" + std::to_string(i));
    });
  std::multiset<std::string> seen;
  auto drain = [&] {
    Json::Value reply;
    const std::string body = plugintest::bodyOf(post(R"({"jsonrpc":"2.0","method":"getlogs","id":"1"})"));
    // An empty log gives a reply without a body, which is not JSON and must not reach the parser.
    if (body.empty()) return;
    std::istringstream in(body);
    in >> reply;
    for (const Json::Value& line : reply["result"]) seen.insert(line["logmsg"].asString());
  };
  std::atomic<bool> writing{true};
  std::thread drainer([&] {
    while (writing) drain();
  });
  // The order matters: the writers finish first, then the drainer is told to stop and joined, and
  // one last drain picks up lines logged after its final fetch. Since the drainer has ended by
  // then, the set is never touched by two threads at once and needs no lock.
  for (std::thread& t : threads) t.join();
  writing = false;
  drainer.join();
  drain();
  // The total of 2000 together with a count of one for each expected line rules out lost, repeated
  // and foreign lines.
  ASSERT_EQ(static_cast<std::size_t>(writers * perWriter), seen.size());
  for (int w = 0; w < writers; ++w)
    for (int i = 0; i < perWriter; ++i)
      EXPECT_EQ(1u, seen.count("line-" + std::to_string(w) + "-" + std::to_string(i)));
}

TEST_F(OopsrvTest, TheLineFeedFormEndsJsonRepliesWithALineFeed) {
  // Replaces the server that SetUp() started without line feeds.
  start(true);
  EXPECT_EQ(json("{\"id\":\"7\",\"jsonrpc\":\"2.0\",\"result\":1}\n"),
            post(R"({"jsonrpc":"2.0","method":"echo","id":7,"params":1})"));
  // The fixed exception text stays the same in this form, with no line feed added.
  EXPECT_EQ(kException, post(R"({"jsonrpc":"2.0","method":"boom","id":"1"})"));
  oopsrv::Log(2, "x");
  EXPECT_THAT(post(R"({"jsonrpc":"2.0","method":"getlogs"})"), ::testing::EndsWith("}]}\n"));
}

TEST_F(OopsrvTest, NeverRunsOrServesFilesUnderTheDocumentRoot) {
  // The script creates this file when it runs, so a run is noticed even if its output never
  // reaches the client.
  const boost::filesystem::path marker = dir_ / "ran";
  testsupport::writeFile(dir_ / "htdocs" / "x.cgi",
                         "#!/bin/sh\ntouch " + marker.string() + "\necho\necho ran\n");
  testsupport::writeFile(dir_ / "htdocs" / "page.html", "<p>page</p>");
  // Made executable so that a missing permission cannot be the reason why the script did not run.
  boost::filesystem::permissions(dir_ / "htdocs" / "x.cgi", boost::filesystem::owner_all);
  EXPECT_EQ("", get("/x.cgi"));
  EXPECT_EQ("", get("/scripts/x.cgi"));
  // The page exists on disk, yet the request gets the same refusal as any other unmatched GET.
  EXPECT_EQ(kForbidden, get("/page.html"));
  EXPECT_FALSE(boost::filesystem::exists(marker));
}

// The fixture's own server holds the port, so the second plug-in in the same process cannot bind
// it. A failed start must leave its port at 0.
TEST_F(OopsrvTest, ABusyPortFailsToStartAndSaysSo) {
  TestPlugin second;
  EXPECT_EQ(oopsrv::OOP_SRV_NOT_RUNNING,
            second.starthttpserver((dir_ / "htdocs").string(), "1", "127.0.0.1:" + std::to_string(port_)));
  EXPECT_EQ("Failed to start http server...", second.lastError());
  EXPECT_EQ(0, second.listeningPort());
}

TEST(OopLogBufferTest, DropsTheOldestLinesBeyondItsCapacity) {
  OopLogBuffer buffer(3);
  for (int i = 0; i < 5; ++i) buffer.append(OopLogLine{"t", 2, std::to_string(i)});
  const std::vector<OopLogLine> lines = buffer.takeAll();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("2", lines[0].logmsg);
  EXPECT_EQ("4", lines[2].logmsg);
  EXPECT_EQ(0u, buffer.size());
}

// The slash is escaped too, while the control byte 0x01 and the two bytes of a UTF-8 letter pass
// through unchanged.
TEST(OopsrvStaticTest, EscapesJsonStringsAsTheClientUndoesThem) {
  EXPECT_EQ("\\b\\t\\n\\f\\r\\\"\\/\\\\x\x01\xc3\xa9",
            oopsrv::escapeJsonString("\b\t\n\f\r\"/\\x\x01\xc3\xa9"));
}

// A missing header gives 1024, while text without digits counts as 0. The largest accepted length
// is 65536. The last value is ten times 2^64, which would wrap to 0 in 64 bits and look like a
// valid empty body, so it has to be refused.
TEST(RequestChecksTest, BodyLengths) {
  struct Case {
    const char* header;
    bool accepted;
    std::size_t length;
  } cases[] = {{nullptr, true, 1024}, {"0", true, 0},
               {"17", true, 17},      {"65536", true, 65536},
               {"65537", false, 0},   {"-1", false, 0},
               {"abc", true, 0},      {" 12", true, 12},
               {"-0", true, 0},       {"184467440737095516160", false, 0}};
  for (const Case& c : cases) {
    // 99 is none of the expected lengths, so an accepted case that fails to set the length is
    // noticed.
    std::size_t length = 99;
    EXPECT_EQ(c.accepted, requestchecks::bodyLength(c.header, length)) << (c.header ? c.header : "null");
    // For a refused header only the return value counts; the length is left unchecked.
    if (c.accepted) {
      EXPECT_EQ(c.length, length) << (c.header ? c.header : "null");
    }
  }
}

}  // namespace
