/*
 * Drives a MsgDispatcher with scripted commands and checks how each outcome becomes a code, a
 * header text and a body. FakeHandler enters its FakeCmd members under fixed paths; a call goes
 * from the path through the session check to the command, and the command's result or exception
 * text comes back in a Reply. Sessions live in the process-wide SessionMgr, which the fixture
 * initialises before its first call. The later tests cover shutdown and the order in which Init
 * enters the commands it was handed.
 */
#include "MsgDispatcher.h"
#include "SessionId.h"
#include "SessionMgr.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {
// A command whose behaviour each test chooses.
class FakeCmd : public HttpCmd {
 public:
  // The thrown text is kept as a bare pointer and must outlive the command; the tests pass
  // literals. Null means that the command returns normally.
  FakeCmd(bool needsSession, int result, std::string body = "", const char* thrown = nullptr)
      : HttpCmd(needsSession), result_(result), body_(std::move(body)), thrown_(thrown) {}
  int HandleRequest(const char*, const char*, QueryParams&, std::vector<HttpHdr>&, std::string&,
                    std::string& respBody) override {
    // Counted before the throw, so a call that ends in an exception counts too.
    ++calls;
    if (thrown_ != nullptr) throw std::runtime_error(thrown_);
    respBody = body_;
    return result_;
  }
  int calls = 0;

 private:
  int result_;
  std::string body_;
  const char* thrown_;
};

class FakeHandler : public HttpCmdHandler {
 public:
  // The count belongs to the test and is reached by pointer, because the dispatcher takes
  // ownership of the handler.
  explicit FakeHandler(int* shutdowns) : shutdowns_(shutdowns) {}
  void Init() override {}
  void Shutdown() override { ++*shutdowns_; }
  int RegisterCommands(std::map<std::string, HttpCmd*>& paths) override {
    // The map receives addresses of members, so the entries are valid only as long as this handler
    // lives.
    paths["/open"] = &open;
    paths["/closed"] = &closed;
    paths["/throws"] = &throws;
    paths["/code"] = &code;
    paths["/odd"] = &odd;
    return 0;
  }
  FakeCmd open{false, 0, "hello"};
  FakeCmd closed{true, 0, "secret"};
  FakeCmd throws{false, 0, "", "Service not available."};
  FakeCmd code{false, 404};
  FakeCmd odd{false, 7};

 private:
  int* shutdowns_;
};

struct Reply {
  int code;
  std::string header;
  std::string body;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionMgr::GetInstance()->Init(gen_session_id, 36000);
    auto h = std::make_unique<FakeHandler>(&shutdowns);
    // Taken before the move, which leaves h empty; the dispatcher owns the handler afterwards.
    handler = h.get();
    dispatcher.addHandler(std::move(h));
  }
  Reply call(const char* path, const char* sid = "", const char* user = "") {
    QueryParams params;
    std::vector<HttpHdr> headers;
    Reply r;
    r.code = dispatcher.HandleRequest(path, sid, user, params, headers, r.header, r.body);
    return r;
  }
  // Declared before the dispatcher and so destroyed after it: the handler's pointer to this count
  // never dangles.
  int shutdowns = 0;
  FakeHandler* handler = nullptr;
  MsgDispatcher dispatcher;
};

const std::string kPlain = "Cache: no-cache\r\nContent-Type: text/plain\r\n";
}  // namespace

// A thrown text becomes the body of a 202, and 404 gets a status line of its own, while 7 passes
// through with an empty header. Paths match exactly: other case or a trailing slash gives -1, like
// an unknown path.
TEST_F(DispatcherTest, RepliesByOutcome) {
  struct Case {
    const char* path;
    int code;
    std::string header;
    std::string body;
  } cases[] = {
      {"/open", 0, "", "hello"},
      {"/closed", 401, "HTTP/1.1 401 Unauthorized\r\n" + kPlain, ""},
      {"/throws", 202, "HTTP/1.1 202 Accepted\r\n" + kPlain, "Service not available."},
      {"/code", 404, "HTTP/1.1 404 Not Found\r\n" + kPlain, ""},
      {"/odd", 7, "", ""},
      {"/unknown", -1, "", ""},
      {"/OPEN", -1, "", ""},
      {"/open/", -1, "", ""},
  };
  for (const Case& c : cases) {
    const Reply r = call(c.path);
    EXPECT_EQ(c.code, r.code) << c.path;
    EXPECT_EQ(c.header, r.header) << c.path;
    EXPECT_EQ(c.body, r.body) << c.path;
  }
  // The 401 was decided before the command could run.
  EXPECT_EQ(0, handler->closed.calls);
}

TEST_F(DispatcherTest, ValidSessionRunsTheCommand) {
  std::string id;
  ASSERT_TRUE(SessionMgr::GetInstance()->GetNewSession("pilot", id));
  const Reply r = call("/closed", id.c_str(), "pilot");
  EXPECT_EQ(0, r.code);
  EXPECT_EQ("secret", r.body);
  // The id is valid but belongs to another user, so the command is not reached and its count stays
  // at 1.
  EXPECT_EQ(401, call("/closed", id.c_str(), "copilot").code);
  EXPECT_EQ(1, handler->closed.calls);
}

TEST_F(DispatcherTest, ShutdownWakesHandlersButKeepsCommands) {
  dispatcher.Shutdown();
  EXPECT_EQ(1, shutdowns);
  // A request that was already inside the server still finds its command.
  EXPECT_EQ("hello", call("/open").body);
}

// What the program hands over is entered at Init: the handlers' paths in their
// order, then the dispatcher's own commands, which win a path they share.
TEST(DispatcherInit, EntersTheHandedCommandsInOrder) {
  int shutdowns = 0;
  DispatcherCommands commands;
  commands.handlers.push_back(std::make_unique<FakeHandler>(&shutdowns));
  commands.own.emplace_back("/own", std::make_unique<FakeCmd>(true, 0, "own"));
  commands.own.emplace_back("/open", std::make_unique<FakeCmd>(false, 0, "mine"));
  MsgDispatcher d(std::move(commands));
  EXPECT_TRUE(d.paths().empty());
  ASSERT_EQ(0, d.Init(""));
  // Five paths from the handler plus "/own" make six; the second "/open" replaces an entry and
  // adds none.
  EXPECT_EQ(6u, d.paths().size());
  EXPECT_TRUE(d.paths().at("/own")->needsAuth);
  EXPECT_TRUE(d.paths().at("/closed")->needsAuth);
  QueryParams params;
  std::vector<HttpHdr> headers;
  std::string header, body;
  EXPECT_EQ(0, d.HandleRequest("/open", "", "", params, headers, header, body));
  EXPECT_EQ("mine", body);
  d.Shutdown();
  EXPECT_EQ(1, shutdowns);
}

TEST(DispatcherInit, NothingHandedRegistersNothing) {
  MsgDispatcher d;
  ASSERT_EQ(0, d.Init(""));
  EXPECT_TRUE(d.paths().empty());
}
