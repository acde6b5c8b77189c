#include "FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

namespace testsupport {

namespace {

bool canBind(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

}  // namespace

int freePort() {
  // Below 32768 (the usual start of ip_local_port_range) and above the ports the
  // service and the plug-ins use by default.
  static std::mt19937 gen(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int i = 0; i < 1000; ++i) {
    const int port = pick(gen);
    if (canBind(port)) return port;
  }
  throw std::runtime_error("no free loopback port");
}

}  // namespace testsupport
