#pragma once

// Runs the staged kel as a child process with its own write directory and
// port, and talks to it over a raw socket.

#include "FileHelpers.h"
#include "FreePort.h"
#include "TempDir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelproc {

inline std::string kelPath() { return std::string(KEL_STAGE_DIR) + "/MacOS/kel"; }

// A port nobody listens on right now.
inline int freePort() { return testsupport::freePort(); }

// Sends the request bytes and reads the reply until the server closes;
// `connected` tells a refused connection from one closed without a reply.
inline std::string rawRequest(int port, const std::string& request, bool* connected = nullptr) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{20, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (connected != nullptr) *connected = ok;
  if (!ok) {
    close(s);
    return "";
  }
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  close(s);
  return reply;
}

// A GET with the bound Host and the given extra header lines (each ending in CRLF).
inline std::string get(int port, const std::string& target, const std::string& extra = "") {
  return rawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                              extra + "Connection: close\r\n\r\n");
}

// Polls the condition until it holds; false when it did not within the time.
template <typename Pred>
bool waitFor(Pred done, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits for the child's end; its exit status, or -1000 when it still ran
// after the time (it is killed then).
inline int waitExit(pid_t pid, int seconds = 30) {
  int status = -1000;
  if (waitFor(
          [&] {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) != pid) return false;
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
          },
          seconds)) {
    return status;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1000;
}

class Kel {
 public:
  // Starts kel with "-p PORT -w DIR" and the extra arguments; with port 0 the
  // extra arguments give the port.
  Kel(const boost::filesystem::path& writeDir, int port, std::vector<std::string> extra = {})
      : writeDir_(writeDir), port_(port) {
    boost::filesystem::create_directories(writeDir);
    std::vector<std::string> args = {kelPath(), "-w", writeDir.string()};
    if (port != 0) args.insert(args.begin() + 1, {"-p", std::to_string(port)});
    args.insert(args.end(), extra.begin(), extra.end());
    outPath_ = (writeDir.parent_path() / (writeDir.filename().string() + "-" + std::to_string(port) + ".out"))
                   .string();
    pid_ = spawn(args, outPath_);
  }
  ~Kel() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Kel(const Kel&) = delete;
  Kel& operator=(const Kel&) = delete;

  static pid_t spawn(const std::vector<std::string>& args, const std::string& outPath) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  // Waits until the port file names this service; false when kel ended or
  // did not get there in time.
  bool waitReady() {
    const auto file = portFile();
    const std::string want = "127.0.0.1:" + std::to_string(port_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (exited()) return false;
      if (boost::filesystem::exists(file) && testsupport::readFile(file) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits until the output holds the text (start-up prints after it writes the port file).
  bool waitOutput(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (output().find(text) != std::string::npos) return true;
      if (exited()) return output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits for the exit and returns its status (-1000 on a time-out).
  int waitExit(int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (exited()) return status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1000;
  }

  void signal(int sig) { kill(pid_, sig); }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  boost::filesystem::path portFile() const { return writeDir_ / "cache" / "port.txt"; }
  std::string output() const { return testsupport::readFile(outPath_); }
  std::string log() const { return testsupport::readFile(writeDir_ / "log" / "wisp.log"); }

 private:
  bool exited() {
    if (pid_ <= 0) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }
    return false;
  }

  boost::filesystem::path writeDir_;
  int port_;
  std::string outPath_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Starts the signed-in stand-in of kel (tests/api/helpers/kel_signed_in: user
// "ann", pass hash "h", customer "C1") on `home` and `port`, output into
// `outPath`, and waits until it serves: its pid with the session id, or -1.
inline pid_t startSignedIn(const std::string& helper, const boost::filesystem::path& home, int port,
                           const std::string& outPath, std::string& session) {
  const boost::filesystem::path sessionFile = home.parent_path() / (home.filename().string() + ".session");
  const pid_t pid =
      Kel::spawn({helper, "ann", "h", "C1", sessionFile.string(), "--", "-p", std::to_string(port), "-w",
                  home.string(), "-d", std::string(KEL_STAGE_DIR) + "/Resources/htdocs"},
                 outPath);
  const auto portFile = home / "cache" / "port.txt";
  const std::string want = "127.0.0.1:" + std::to_string(port);
  if (pid > 0 && waitFor([&] {
        return boost::filesystem::exists(portFile) && testsupport::readFile(portFile) == want;
      })) {
    session = testsupport::readFile(sessionFile);
    return pid;
  }
  if (pid > 0) waitExit(pid, 0);
  return -1;
}

}  // namespace kelproc
