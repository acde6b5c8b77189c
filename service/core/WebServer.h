#pragma once

#include "RequestsInFlight.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct mg_context;
struct mg_connection;
class MsgDispatcher;

// The embedded web server: started on the first port of a list that opens,
// stopped (waiting for every running handler) by stop() or the destructor.
class WebServer {
 public:
  WebServer() = default;
  ~WebServer() { stop(); }
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Tries "<bind>:<port>" for each port in order; false when none starts.
  bool start(MsgDispatcher* dispatcher, const std::string& bind, const std::vector<int>& ports,
             const std::string& threads, const std::string& documentRoot);
  // Waits until no request is inside the service's handler, at most `bound`;
  // true when none is. Lets woken long polls write their replies before stop().
  bool drain(std::chrono::milliseconds bound);
  // Stops the server without waiting out its listening thread's poll.
  void stop();

  // The address bound, e.g. 127.0.0.1:8082 (the real port when 0 was asked for).
  const std::string& address() const { return address_; }
  // An option as the server reports it.
  std::string option(const char* name) const;
  // The port actually bound.
  int boundPort() const;

 private:
  struct Host {
    MsgDispatcher* dispatcher;
    RequestsInFlight inFlight;
  };
  static int onRequest(mg_connection* conn);

  mg_context* ctx_ = nullptr;
  std::unique_ptr<Host> host_;  // the server's user data; lives until the server stopped
  std::string address_;
};
