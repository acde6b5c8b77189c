/*
 * Runs a real WebServer on the loopback address with a command that blocks, and checks that a
 * request in progress can finish around a shutdown. A client thread sends the request and is held
 * in HeldCmd until the handler's Shutdown, or the test, releases it. The order matters: shut down
 * the dispatcher to wake the request, drain to let its reply out, then stop the server.
 */
#include "WebServer.h"
#include "KelProcess.h"
#include "MsgDispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Holds its request until its handler shuts down, as a long poll does, and
// then answers.
class HeldCmd : public HttpCmd {
 public:
  HeldCmd() : HttpCmd(false) {}
  int HandleRequest(const char*, const char*, QueryParams&, std::vector<HttpHdr>&, std::string&,
                    std::string& respBody) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++held_;
    // Wakes waitHeld, which waits on the same condition variable.
    cv_.notify_all();
    // Waiting gives up the mutex, so release can take it. The condition is tested first, so a
    // release that came earlier is not missed.
    cv_.wait(lock, [this] { return released_; });
    respBody = "released";
    return 0;
  }
  // Returns once a request is inside the command; without it a drain could run before the request
  // arrives and find nothing to wait for.
  void waitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return held_ > 0; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Never reset, so later requests pass straight through.
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
};

class HeldHandler : public HttpCmdHandler {
 public:
  void Init() override {}
  void Shutdown() override { cmd.release(); }
  int RegisterCommands(std::map<std::string, HttpCmd*>& paths) override {
    paths["/held"] = &cmd;
    return 0;
  }
  HeldCmd cmd;
};

DispatcherCommands heldCommands(HeldHandler*& handler) {
  DispatcherCommands c;
  auto h = std::make_unique<HeldHandler>();
  handler = h.get();
  c.handlers.push_back(std::move(h));
  return c;
}

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, dispatcher_.Init(dir_.str()));
    // Port 0 lets the system pick a free one, which boundPort then reports.
    ASSERT_TRUE(server_.start(&dispatcher_, "127.0.0.1", {0}, "2", dir_.str()));
  }

  testsupport::TempDir dir_;
  // Must stand before dispatcher_, whose initialiser writes the handler's address here; placed
  // after it, this null would overwrite the address.
  HeldHandler* handler_ = nullptr;
  MsgDispatcher dispatcher_{heldCommands(handler_)};
  // Declared last and so destroyed first, while the dispatcher it was given still exists.
  WebServer server_;
};

}  // namespace

TEST_F(WebServerTest, AddressNamesThePortBound) {
  ASSERT_NE(0, server_.boundPort());
  EXPECT_EQ("127.0.0.1:" + std::to_string(server_.boundPort()), server_.address());
}

// The server writes nothing once it is stopping: a request woken by the
// shutdown must be let finish its reply first.
TEST_F(WebServerTest, RequestWokenByTheShutdownWritesItsReplyBeforeTheStop) {
  std::string reply;
  std::thread client([&] { reply = kelproc::get(server_.boundPort(), "/held"); });
  handler_->cmd.waitHeld();

  dispatcher_.Shutdown();
  EXPECT_TRUE(server_.drain(std::chrono::seconds(30)));
  server_.stop();
  // The reply is written by the client thread, so it may be read only after this join.
  client.join();
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/plain\r\nContent-Length: 8\r\nConnection: "
      "close\r\n\r\nreleased",
      reply);
}

TEST_F(WebServerTest, DrainGivesUpAfterItsBound) {
  std::thread client([&] { kelproc::get(server_.boundPort(), "/held"); });
  handler_->cmd.waitHeld();
  // The request is still held, so no wait, short or long, could succeed.
  EXPECT_FALSE(server_.drain(std::chrono::milliseconds(1)));
  // Without this release the second drain would fail and the join would not return.
  handler_->cmd.release();
  EXPECT_TRUE(server_.drain(std::chrono::seconds(30)));
  client.join();
}
