/*
 * Speaks HTTP to a local plug-in over plain sockets. The request builders return complete texts,
 * rawExchange sends one on a fresh connection and collects the reply, and bodyOf cuts off the
 * headers. waitUntilAnswering joins the three to poll a plug-in that is still starting.
 */
#include "PluginClient.h"

#include "FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace plugintest {

namespace {

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket");
  }
  // Closing in the destructor also covers the exceptions thrown by rawExchange, such as a refused
  // connection.
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

int freePort() { return testsupport::freePort(); }

std::string rawExchange(int port, const std::string& request) {
  Socket s;
  sockaddr_in addr = loopback(port);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("connect to port " + std::to_string(port));
  // The limit applies to each recv, not to the whole exchange; when 15 seconds pass without data,
  // recv fails and the bytes gathered so far are returned.
  timeval timeout{15, 0};
  ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  for (std::size_t sent = 0; sent < request.size();) {
    // send may take only part of the request, so the loop goes on from `sent`. MSG_NOSIGNAL turns
    // a closed peer into an error return instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(s.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(s.fd(), SHUT_WR);
  std::string reply;
  char buf[8192];
  for (ssize_t n; (n = ::recv(s.fd(), buf, sizeof buf, 0)) > 0;)
    reply.append(buf, static_cast<std::size_t>(n));
  return reply;
}

std::string getRequest(int port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAccept: */*\r\n\r\n";
}

std::string postRequest(int port, const std::string& body, const std::string& path) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: */*\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string bodyOf(const std::string& response) {
  // The blank line after the headers is four bytes long, so the body starts at `at` + 4.
  const std::size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

bool waitUntilAnswering(int port) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    // A refused connection is expected while the plug-in is starting and counts as one failed
    // attempt. 500 pauses of 20 ms make up the ten seconds.
    try {
      if (!bodyOf(rawExchange(port, getRequest(port, "/getversion"))).empty()) return true;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace plugintest
