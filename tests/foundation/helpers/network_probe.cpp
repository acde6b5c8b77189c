// Runs network::isConnected in whatever network namespace it is started in and prints
// "connected=0|1" and the JSON value on stdout. Arguments: the log file, then optionally
// --lo-up to bring the loopback interface up first (a fresh namespace has it down).
#include "network.h"
#include "wisplog.h"

#include <json/writer.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool loopbackUp() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq req;
  memset(&req, 0, sizeof req);
  strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &req) == 0;
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
  ok = ok && ioctl(s, SIOCSIFFLAGS, &req) == 0;
  close(s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc > 2 && std::string(argv[2]) == "--lo-up" && !loopbackUp()) return 3;
  wisplog::GetInstance()->Init(argv[1], LL_DBG4, 1 << 20);
  Json::Value value;
  network net;
  const bool connected = net.isConnected(value);
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  printf("connected=%d\n%s\n", connected ? 1 : 0, Json::writeString(compact, value).c_str());
  return 0;
}
