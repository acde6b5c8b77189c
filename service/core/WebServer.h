#pragma once

#include <string>
#include <vector>

struct mg_context;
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
  void stop();

  // The address that started, as given (e.g. 127.0.0.1:8082).
  const std::string& address() const { return address_; }
  // An option as the server reports it.
  std::string option(const char* name) const;
  // The port actually bound (useful when 0 was asked for).
  int boundPort() const;

 private:
  mg_context* ctx_ = nullptr;
  std::string address_;
};
