// The service's request rate beside CivetWeb's own program serving a small file with the same
// number of threads. Both servers are started here on free ports; the client is ours: threads
// with blocking sockets, one request per connection (the servers close each connection after
// one reply), every reply checked.
#include "KelProcess.h"
#include "PairedRuns.h"

#include <benchmark/benchmark.h>

#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;

namespace {

const int kServerThreads = 10;

// One request per connection. The connection is reset rather than closed once the reply is
// in, so that no side keeps it in TIME_WAIT: a run opens more connections than there are
// ephemeral ports.
std::string Exchange(int port, const std::string& request) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return "";
  const int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string reply;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  }
  const linger reset{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(s);
  return reply;
}

// The body of a whole 200 reply whose Content-Length matches; "" otherwise.
std::string BodyOf(const std::string& reply) {
  if (reply.compare(0, 13, "HTTP/1.1 200 ") != 0) return "";
  const size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) return "";
  std::string head = reply.substr(0, end);
  for (char& c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const size_t cl = head.find("\r\ncontent-length:");
  if (cl == std::string::npos) return "";
  const std::string body = reply.substr(end + 4);
  return std::stoul(head.substr(cl + 17)) == body.size() ? body : "";
}

// A server and the one request it is asked, with the body every reply must carry.
struct Target {
  int port = 0;
  std::string request;
  std::string body;
};

// Sends `requests` requests over `clients` threads; returns how many replies were wrong.
size_t Drive(const Target& t, int clients, int requests) {
  std::atomic<int> next{0};
  std::atomic<size_t> bad{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      while (next.fetch_add(1) < requests)
        if (BodyOf(Exchange(t.port, t.request)) != t.body) ++bad;
    });
  }
  for (auto& th : threads) th.join();
  return bad;
}

std::string Get(int port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Polls until the target answers with a whole reply; false after a minute.
bool AwaitAnswer(const Target& t, std::string& body) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    body = BodyOf(Exchange(t.port, t.request));
    if (!body.empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// kel and the CivetWeb program, running for the whole benchmark run.
class Servers {
 public:
  Servers() {
    kel_ = std::make_unique<kelproc::Kel>(dir_ / "kel", kelproc::freePort(),
                                          std::vector<std::string>{"-t", std::to_string(kServerThreads)});
    kelTarget_.port = kel_->port();
    kelTarget_.request = Get(kelTarget_.port, "/getVersion");

    const fs::path docs = dir_ / "docs";
    fs::create_directories(docs);
    // About the size of the service's reply.
    const std::string file = "{\"label\":\"static\",\"version\":\"0.0.0.0\",\"builddate\":\"Jan  1 2000\"}";
    testsupport::writeFile(docs / "version.json", file);
    anchorTarget_.port = kelproc::freePort();
    anchorTarget_.request = Get(anchorTarget_.port, "/version.json");
    anchorTarget_.body = file;
    anchorPid_ = kelproc::Kel::spawn(
        {KEL_CIVETWEB_PROGRAM, "-listening_ports", "127.0.0.1:" + std::to_string(anchorTarget_.port),
         "-num_threads", std::to_string(kServerThreads), "-document_root", docs.string()},
        (dir_ / "civetweb.out").string());

    std::string body;
    if (!kel_->waitReady() || !AwaitAnswer(kelTarget_, kelTarget_.body)) {
      error_ = "kel did not answer: " + kel_->output();
    } else if (kelTarget_.body.find("\"label\":\"Quorvane Kelstation\"") == std::string::npos) {
      error_ = "unexpected /getVersion reply: " + kelTarget_.body;
    } else if (anchorPid_ <= 0 || !AwaitAnswer(anchorTarget_, body) || body != file) {
      error_ = "the civetweb program did not serve the file";
    }
  }
  ~Servers() {
    if (anchorPid_ > 0) {
      kill(anchorPid_, SIGKILL);
      waitpid(anchorPid_, nullptr, 0);
    }
  }

  const std::string& error() const { return error_; }
  const Target& kel() const { return kelTarget_; }
  const Target& anchor() const { return anchorTarget_; }

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<kelproc::Kel> kel_;
  pid_t anchorPid_ = -1;
  Target kelTarget_, anchorTarget_;
  std::string error_;
};

Servers& TheServers() {
  static Servers servers;
  return servers;
}

// /getVersion of kel beside the file of the CivetWeb program, alternately; the argument is the
// number of clients. Counters: replies per second of each (m_ kel, a_ CivetWeb).
void BM_PairGetVersionVsCivetweb(benchmark::State& state) {
  Servers& s = TheServers();
  if (!s.error().empty()) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  const int clients = static_cast<int>(state.range(0));
  const int requests = clients == 1 ? 4000 : 20000;
  size_t bad = 0;
  bench::PairedRuns runs;
  runs.Run(
      state, [&] { bad += Drive(s.kel(), clients, requests); },
      [&] { bad += Drive(s.anchor(), clients, requests); });
  runs.Report(state, requests);
  state.counters["wrong_replies"] = static_cast<double>(bad);
  if (bad != 0) state.SkipWithError("some replies were wrong");
}
BENCHMARK(BM_PairGetVersionVsCivetweb)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
