#include "WebServer.h"

#include "FrontEnd.h"
#include "wisplog.h"

#include <civetweb.h>

#include <cstring>

namespace {
// The server must never run a file of a document root as a program.
const char kNoCgi[] = "$";  // matches only the empty path, which no file has
}  // namespace

bool WebServer::start(MsgDispatcher* dispatcher, const std::string& bind, const std::vector<int>& ports,
                      const std::string& threads, const std::string& documentRoot) {
  mg_callbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.begin_request = event_handler;
  for (int port : ports) {
    std::string address = bind + ":" + std::to_string(port);
    const char* options[] = {"listening_ports", address.c_str(), "num_threads",
                             threads.c_str(),   "document_root", documentRoot.c_str(),
                             "cgi_pattern",     kNoCgi,          nullptr};
    ctx_ = mg_start(&callbacks, dispatcher, options);
    if (ctx_ != nullptr) {
      address_ = address;
      return true;
    }
    wisplog::GetInstance()->LogFmt(LL_DBG1, "", "Tried Mongoose on:'%s'", address.c_str());
    address.clear();
  }
  return false;
}

void WebServer::stop() {
  if (ctx_ != nullptr) mg_stop(ctx_);
  ctx_ = nullptr;
}

std::string WebServer::option(const char* name) const {
  const char* v = ctx_ != nullptr ? mg_get_option(ctx_, name) : nullptr;
  return v != nullptr ? v : "";
}

int WebServer::boundPort() const {
  if (ctx_ == nullptr) return 0;
  mg_server_port p[4];
  const int n = mg_get_server_ports(ctx_, 4, p);
  return n > 0 ? p[0].port : 0;
}
