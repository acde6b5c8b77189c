/*
 * Probes whether the service answers at an address, and starts and ends it as a child process. The
 * probe is one HTTP exchange on a non-blocking socket, with a time limit on each wait. KelChild
 * holds only the pid from spawnProgram: a positive value is a child not yet reaped, and running
 * and terminate set it to -1 once waitpid has collected it.
 */
#include "ServiceControl.h"

#include "UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace kelshell {

namespace {

// A hang-up counts as ready, so that the caller's next socket call sees the end of the connection.
// A timeout or an interrupted poll gives false.
bool waitReady(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, ms) == 1 && (p.revents & (events | POLLHUP)) != 0;
}

}  // namespace

bool serviceAnswers(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = address.substr(0, colon);
  int port = 0;
  try {
    port = std::stoi(address.substr(colon + 1));
  } catch (...) {
    return false;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // A port such as 65537 is cut to 1 here, but the range check below returns before the address is
  // used.
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return false;
  ::fcntl(s.get(), F_SETFL, O_NONBLOCK);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS || !waitReady(s.get(), POLLOUT, 1000)) return false;
    // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  const std::string req = "GET /getVersion HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
  if (::send(s.get(), req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return false;
  std::string reply;
  char buf[2048];
  // Ends when the peer closes, as the request asks, after 2 seconds without data, or at 64 KiB.
  // What has arrived by then is still tested.
  while (reply.size() < 65536 && waitReady(s.get(), POLLIN, 2000)) {
    const ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply.rfind("HTTP/1.1 200", 0) == 0 &&
         reply.find("\"label\":\"Quorvane Kelstation\"") != std::string::npos;
}

pid_t spawnProgram(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The old child goes first, since overwriting its pid would leave it unreaped. This can block for
// the whole grace time.
bool KelChild::start(const std::vector<std::string>& argv) {
  terminate();
  pid_ = spawnProgram(argv);
  return pid_ > 0;
}

bool KelChild::running() {
  if (pid_ <= 0) return false;
  // The pid is forgotten once reaped: the system may give the number to another process, which a
  // later kill would hit.
  if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void KelChild::terminate(int graceSeconds) {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(graceSeconds);
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kelshell
