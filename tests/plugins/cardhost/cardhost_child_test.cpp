// The staged program as a child process, run from a copy of its folder with the
// emulated drop-in library in place of the product's: one adaptor on bus 1,
// address 5, holding a blank 16 MiB card.
#include "ChildProcess.h"
#include "FileHelpers.h"
#include "PluginClient.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <regex>
#include <thread>

namespace {

using plugintest::bodyOf;
using plugintest::ChildProcess;
using plugintest::getRequest;
using plugintest::postRequest;
using plugintest::rawExchange;
namespace fs = boost::filesystem;

// Content-Length is worked out from the body passed in. Passing the body of a received answer
// therefore checks its headers and length, while its content needs a check of its own.
std::string response(const char* type, const std::string& body) {
  return std::string("HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: ") + type +
         "\r\nContent-Disposition: inline\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}
std::string jsonResponse(const std::string& body) { return response("text/json", body); }

// The empty answer is text/plain and has no Content-Disposition line, so response() cannot build
// it.
const std::string kEmptyResponse =
    "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";

const std::regex kIdle(R"(\{"id":"\d+","jsonrpc":"2.0"\}\n)");
// The record is set as the programming begins, before the library's first report.
const std::regex kSetNotReported(
    R"re(\{"id":"\d+","jsonrpc":"2.0","lastupdate":"1970-01-01T00:00:00Z","media_id":"",)re"
    R"re("operation":"","perc":0,"uid":"U1","vers":"V1"\}\n)re");
// perc takes 0 to 100 without leading zeros. regex_match has to match the whole text, so the
// closing newline counts as well.
const std::regex kReporting(
    R"re(\{"id":"\d+","jsonrpc":"2.0","lastupdate":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","media_id":"",)re"
    R"re("operation":"(Erasing|Blank checking|Writing|Verifying)","perc":(\d|[1-9]\d|100),"uid":"U1","vers":"V1"\}\n)re");

// Runs the staged program in a folder of the test's own and talks to it over HTTP. SetUp returns
// once the child answers; TearDown asks it to shut down and expects exit status 0.
class CardhostChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path folder = dir_ / "Mk2_libusb";
    fs::create_directories(folder);
    program_ = (folder / "cardhost").string();
    fs::copy_file(CARDHOST_PROGRAM, program_);
    fs::permissions(program_, fs::perms::owner_all);
    fs::copy_file(TAL2_EMULATED_FILE, folder / "libtal2.so");
    port_ = plugintest::freePort();
    // 99 is no port: skipped.
    plugin_ = std::make_unique<ChildProcess>(std::vector<std::string>{program_, "99", std::to_string(port_)});
    // Requests sent before the child listens would fail. A fatal failure here skips the test body,
    // but TearDown still runs.
    ASSERT_TRUE(plugintest::waitUntilAnswering(port_));
  }

  void TearDown() override {
    // Null when SetUp ended before the child was made, for instance because a copy threw.
    if (!plugin_) return;
    rawExchange(port_, getRequest(port_, "/shutdown"));
    EXPECT_EQ(0, plugin_->waitExit());
  }

  std::string post(const std::string& body) const { return rawExchange(port_, postRequest(port_, body)); }

  std::string programRequest(const std::string& file, const std::string& abbrprog) const {
    return R"({"jsonrpc": "2.0", "method": "program", "id": "U1_V1", "params": {"datafile": ")" + file +
           R"(", "abbrprog": ")" + abbrprog +
           R"(", "metadata": "{V1~U1}", "uid": "U1", "vers": "V1", "erasecard": "0", "bus": "1", "addr": "5"}})";
  }
  static std::string getprogress(int id) {
    return R"({"jsonrpc": "2.0", "method": "getprogress", "id": ")" + std::to_string(id) +
           R"(", "params": {"uid": "U1", "vers": "V1"}})";
  }

  // Members are destroyed in reverse order, so the child object goes before the folder it runs
  // from.
  testsupport::TempDir dir_;
  std::string program_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> plugin_;
};

TEST_F(CardhostChildTest, AnswersTheServicesCallsByteForByte) {
  EXPECT_EQ(response("text/html", "<html>version: 3.2.0.0 cardhost</html>"),
            rawExchange(port_, getRequest(port_, "/getversion")));

  const std::string status = post(R"({"jsonrpc": "2.0", "method": "getstatus", "id": "517"})");
  const std::string statusBody = bodyOf(status);
  EXPECT_EQ(jsonResponse(statusBody), status);
  // The scan time changes from run to run and is replaced by T; the rest of the status is compared
  // exactly. The reply's id is 0 although the request sent 517.
  const std::regex scan(R"("lastupdateGMT":"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}")");
  EXPECT_EQ(
      R"({"id":"0","jsonrpc":"2.0","result":[{"bus_addr":"1_5","carddesc":"16 MB WAAS,silver label",)"
      R"("cardsizebytes":"16777216","cardstyle":"Garmin","lastupdateGMT":"T","memorytype":4,"quorlinkdll":"2.07.113",)"
      R"("techsupportdesc":"cardhost v:3.2.0.0 Mk2 firmware v:2.07.113 isMk2Orange: 1 Card:451: 16 MB AMD Series C/D )"
      R"((4 MB x 4)  TAL version:1.0.0.6 IID:0x1007E00 isOrangeCard: 0"}]})"
      "\n",
      std::regex_replace(statusBody, scan, R"("lastupdateGMT":"T")"));

  const std::string file = (dir_ / "data.bin").string();
  testsupport::writeFile(file, std::string(100, 'D'));
  EXPECT_EQ(
      jsonResponse(
          R"({"id":"U1_V1","jsonrpc":"2.0","result":{"code":108,"message":"Mk2 Programming has passed."}})"
          "\n"),
      post(programRequest(file, "2")));
  // The record outlives the programming until it has been read once: the first call gets Verifying
  // at 100, the second the idle reply.
  const std::string done = bodyOf(post(getprogress(1)));
  EXPECT_TRUE(std::regex_match(done, kReporting)) << done;
  EXPECT_THAT(done, ::testing::HasSubstr(R"("operation":"Verifying","perc":100)"));
  EXPECT_EQ(jsonResponse("{\"id\":\"2\",\"jsonrpc\":\"2.0\"}\n"), post(getprogress(2)));

  EXPECT_EQ(
      jsonResponse(
          R"({"error":{"code":110,"message":"Mk2 Programming setup has failed."},"id":"U1_V1","jsonrpc":"2.0"})"
          "\n"),
      post(programRequest((dir_ / "none.bin").string(), "2")));
  EXPECT_EQ(jsonResponse(R"({"error":{"code":118,"message":"Unknown command"},"id":"1","jsonrpc":"2.0"})"
                         "\n"),
            post(R"({"jsonrpc":"2.0","method":"erase","id":"1"})"));
  // Only the local service is served: a web page's request, a foreign Host or a GET is refused.
  const std::string forbidden =
      "HTTP/1.1 403 Forbidden\r\nCache: no-cache\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
  const std::string statusCall = R"({"jsonrpc":"2.0","method":"getstatus","id":"1"})";
  std::string fromPage = postRequest(port_, statusCall);
  // The extra header goes right after the request line, behind the first line end.
  fromPage.insert(fromPage.find("\r\n") + 2, "Origin: http://example.com\r\n");
  EXPECT_EQ(forbidden, rawExchange(port_, fromPage));
  std::string foreignHost = postRequest(port_, statusCall);
  foreignHost.replace(foreignHost.find("127.0.0.1"), 9, "localhost");
  EXPECT_EQ(forbidden, rawExchange(port_, foreignHost));
  EXPECT_EQ(forbidden, rawExchange(port_, getRequest(port_, "/?jsonrpc")));
  // Without an id there is no answer at all, not even a status line.
  EXPECT_EQ("", post("{}"));
  EXPECT_EQ("", post(R"({"jsonrpc":"2.0","method":"getstatus"})"));

  Json::Value logs;
  const std::string logsResponse = post(
      R"({"jsonrpc": "2.0", "method": "getlogs", "id": "222", "params": {"uid": "uidgoeshere", "vers": "vers"}})");
  EXPECT_EQ(jsonResponse(bodyOf(logsResponse)), logsResponse);
  ASSERT_TRUE(Json::Reader().parse(bodyOf(logsResponse), logs));
  EXPECT_EQ("cardhost", logs["owner"].asString());
  EXPECT_EQ("222", logs["id"].asString());
  std::vector<std::string> messages;
  for (const Json::Value& line : logs["result"]) {
    messages.push_back(std::to_string(line["loglevel"].asInt()) + " " + line["logmsg"].asString());
    EXPECT_EQ(24u, line["utctime"].asString().size());
  }
  // Log messages come escaped once more than JSON needs ("/" as "\/").
  const auto escaped = [](std::string text) {
    // Stepping by 2 passes the inserted backslash and the slash itself. With a step of 1 the same
    // slash would be found again without end: "/a" becomes "\/a" and the search goes on at index
    // 2.
    for (std::size_t at = 0; (at = text.find('/', at)) != std::string::npos; at += 2) text.insert(at, "\\");
    return text;
  };
  // Further lines may be in the log, so the expected ones must merely be among those received, in
  // whatever order.
  EXPECT_THAT(messages,
              ::testing::IsSupersetOf(std::vector<std::string>{
                  "2 cardhost watchdog set to 2 minutes before timeout",
                  "3 starting cardhost in directory argv:'" + escaped(program_) + "'",
                  "2 Plugin has started on: 127.0.0.1:" + std::to_string(port_) + "...",
                  "2 plugin version: 3.2.0.0 cardhost",
                  "2 cardhost programming has started.",
                  "3 cardhost - starting programming of Mk2 1_5",
                  "2 Mk2 data size: 100    program size: 196608",
                  "2 cardhost programming has successfully completed. \\\"U1\\\"_\\\"V1\\\"",
                  "0 Cannot open file: '" + escaped((dir_ / "none.bin").string()) + "' for reading.",
              }));
  // The first getlogs took the lines out of the buffer, so a second call finds none.
  EXPECT_EQ(kEmptyResponse, post(R"({"jsonrpc": "2.0", "method": "getlogs", "id": "222"})"));
}

TEST_F(CardhostChildTest, ProgressWhileTheWholeCardIsProgrammed) {
  const std::string file = (dir_ / "full.bin").string();
  std::string data(16 * 1048576, '\0');
  // The period of 253 does not divide the sector size, so neighbouring sectors differ: 65536 % 253
  // is 9, and the second sector starts with 9 where the first starts with 0.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
  testsupport::writeFile(file, data);
  std::atomic<bool> finished{false};
  std::string reply;
  // The program call blocks until the card is done, so it runs on a thread of its own. reply is
  // written before finished is set and is read after the join.
  std::thread programming([&] {
    reply = bodyOf(post(programRequest(file, "0")));
    finished = true;
  });
  // Every answer while it runs is the idle reply, the record not yet reported, or a well-formed report.
  int id = 0, reports = 0;
  // The checks in the loop must stay non-fatal: an ASSERT would return with the thread still
  // joinable, and destroying it then ends the process.
  while (!finished) {
    const std::string progress = bodyOf(post(getprogress(++id)));
    if (std::regex_match(progress, kReporting))
      ++reports;
    else
      EXPECT_TRUE(std::regex_match(progress, kIdle) || std::regex_match(progress, kSetNotReported))
          << progress;
  }
  programming.join();
  EXPECT_EQ(R"({"id":"U1_V1","jsonrpc":"2.0","result":{"code":108,"message":"Mk2 Programming has passed."}})"
            "\n",
            reply);
  // How many polls catch a report depends on timing, so the count is recorded and not checked.
  RecordProperty("progress_reports", reports);
}

TEST(CardhostPortsTest, NoUsablePortArgumentEndsWithStatusOne) {
  testsupport::TempDir dir;
  const fs::path folder = dir / "Mk2_libusb";
  fs::create_directories(folder);
  fs::copy_file(CARDHOST_PROGRAM, folder / "cardhost");
  fs::permissions(folder / "cardhost", fs::perms::owner_all);
  fs::copy_file(TAL2_EMULATED_FILE, folder / "libtal2.so");
  // 99, 1024 and 65536 are refused alike: 1024 itself is still too low, and 65535 is the highest
  // number a 16-bit port can have. The fixture cannot be used because it waits for an answering
  // child.
  ChildProcess plugin({(folder / "cardhost").string(), "99", "1024", "65536"});
  EXPECT_EQ(1, plugin.waitExit());
}

}  // namespace
