#pragma once

#include "../core/KelProcess.h"
#include "../sync/MakerSetup.h"
#include "LicenseCmd.h"
#include "LoginUserCmd.h"
#include "MsgDispatcher.h"
#include "RedirectCmd.h"
#include "SessionId.h"
#include "SessionMgr.h"
#include "WebServer.h"
#include "getservices.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <memory>
#include <string>
#include <vector>

// One reply as the browser receives it.
struct HttpReply {
  int status = 0;
  // Status line and header lines, each with CRLF, without the blank line and
  // without the closing "Connection: close" line that every reply ends with.
  std::string head;
  std::string body;
  std::vector<std::string> setCookies;  // the values of the Set-Cookie lines, in order
  bool saysClose = false;               // the head ended with "Connection: close"
};

inline HttpReply parseReply(const std::string& raw) {
  HttpReply r;
  const size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.head = raw.substr(0, end + 2);
  const std::string close = "Connection: close\r\n";
  if (r.head.size() > close.size() &&
      r.head.compare(r.head.size() - close.size(), close.size(), close) == 0) {
    r.saysClose = true;
    r.head.resize(r.head.size() - close.size());
  }
  r.body = raw.substr(end + 4);
  if (r.head.size() > 12) r.status = std::stoi(r.head.substr(9, 3));
  size_t pos = 0;
  while ((pos = r.head.find("\r\nSet-Cookie: ", pos)) != std::string::npos) {
    pos += 14;
    r.setCookies.push_back(r.head.substr(pos, r.head.find("\r\n", pos) - pos));
  }
  return r;
}

// The commands these tests reach through the web server, under their paths.
inline DispatcherCommands apiTestCommands() {
  DispatcherCommands c;
  c.own.emplace_back("/authorize", std::make_unique<LoginUserCmd>());
  c.own.emplace_back("/license", std::make_unique<LicenseCmd>());
  c.own.emplace_back("/redirect/kellicense", std::make_unique<RedirectCmd>("kellicense"));
  return c;
}

// The fake maker service, the service's dispatcher with the commands under
// test and its web server on a free port of 127.0.0.1.
class ApiServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionMgr::GetInstance()->Init(gen_session_id, 36000);
    ASSERT_EQ(0, dispatcher_.Init((maker_.tmp() / "write").string()));
    boost::filesystem::create_directories(maker_.tmp() / "htdocs");
    ASSERT_TRUE(server_.start(&dispatcher_, "127.0.0.1", {0}, "4", (maker_.tmp() / "htdocs").string()));
  }
  void TearDown() override {
    dispatcher_.Shutdown();
    server_.stop();
    // A sign-in's sync must end before the test's database goes.
    getservices::Instance()->waitIdle();
  }

  HttpReply get(const std::string& target, const std::string& cookies = "") {
    HttpReply r = parseReply(
        kelproc::get(server_.boundPort(), target, cookies.empty() ? "" : "Cookie: " + cookies + "\r\n"));
    // The server closes every connection after its reply; HTTP/1.1 wants that said.
    EXPECT_TRUE(r.saysClose) << target << "\n" << r.head;
    return r;
  }

  MakerSetup maker_;
  MsgDispatcher dispatcher_{apiTestCommands()};
  WebServer server_;
};
