#include "WebServer.h"

#include "FrontEnd.h"
#include "wisplog.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {
// The server must never run a file of a document root as a program.
const char kNoCgi[] = "$";  // matches only the empty path, which no file has
// How long a client may take to send its request (and to take a reply's
// bytes). Pages need a fraction of this; without it a client that never
// finishes its request holds a worker thread for the server's default 30 s,
// and a dozen of them hold every worker. Handlers' own waits (the long poll)
// are not bounded by it.
const char kRequestTimeoutMs[] = "5000";

// The server's listening thread looks at its stop flag only between polls of
// up to 2 s. Connections to the port end such a poll; they go on until the
// stop is over, since one made just before the flag is set is only accepted.
class ListenerWake {
 public:
  explicit ListenerWake(int port) : port_(port) {
    if (port_ > 0) thread_ = std::thread([this] { run(); });
  }
  ~ListenerWake() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ListenerWake(const ListenerWake&) = delete;
  ListenerWake& operator=(const ListenerWake&) = delete;

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      knock();
      cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; });
    }
  }
  void knock() const {
    // Non-blocking: a knock must never hold the stop up; on loopback the
    // connection is queued by the time connect returns.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    (void)connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(s);
  }

  const int port_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};
}  // namespace

int WebServer::onRequest(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  if (ri == nullptr) return 0;
  Host* host = static_cast<Host*>(ri->user_data);
  const RequestsInFlight::Entry entry(host->inFlight);
  return event_handler(conn, host->dispatcher);
}

bool WebServer::start(MsgDispatcher* dispatcher, const std::string& bind, const std::vector<int>& ports,
                      const std::string& threads, const std::string& documentRoot) {
  mg_callbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.begin_request = &WebServer::onRequest;
  auto host = std::make_unique<Host>();
  host->dispatcher = dispatcher;
  for (int port : ports) {
    std::string address = bind + ":" + std::to_string(port);
    const char* options[] = {"listening_ports",    address.c_str(),      "num_threads", threads.c_str(),
                             "document_root",      documentRoot.c_str(), "cgi_pattern", kNoCgi,
                             "request_timeout_ms", kRequestTimeoutMs,    nullptr};
    ctx_ = mg_start(&callbacks, host.get(), options);
    if (ctx_ != nullptr) {
      host_ = std::move(host);
      address_ = bind + ":" + std::to_string(boundPort());
      return true;
    }
    wisplog::GetInstance()->LogFmt(LL_DBG1, "", "Tried Mongoose on:'%s'", address.c_str());
    address.clear();
  }
  return false;
}

bool WebServer::drain(std::chrono::milliseconds bound) {
  return host_ == nullptr || host_->inFlight.waitNone(bound);
}

void WebServer::stop() {
  if (ctx_ != nullptr) {
    const ListenerWake wake(boundPort());
    mg_stop(ctx_);
  }
  ctx_ = nullptr;
  host_.reset();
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
