/*
 * Runs a Python HTTPS service as a child process and lets a test steer it and look back at what it
 * was asked. The two sides share a state directory: routes and failure rules go out through
 * control.json, and recorded requests come back from requests.jsonl. The constructor writes the
 * first control file, spawns the child and blocks until it announces its port. After that, each
 * change to routes or rules rewrites the whole control file, and each query reads the whole
 * request log again. Stopping closes the child's standard input, sends SIGTERM and reaps it.
 */
#include "FakeMaker.h"

#include "FileHelpers.h"

#include <json/json.h>
#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = boost::filesystem;

namespace testsupport {

namespace {

// Long enough for openssl to make the certificates on a loaded machine.
constexpr int kStartTimeoutMs = 60000;

const char* certMode(FakeMaker::Cert c) {
  switch (c) {
    case FakeMaker::Cert::WrongHost:
      return "wronghost";
    case FakeMaker::Cert::Untrusted:
      return "untrusted";
    case FakeMaker::Cert::Good:
      break;
  }
  return "good";
}

// Owns one descriptor and closes it on every way out of a scope, exceptions included. release()
// gives the descriptor up without closing it; reset() closes the old one before taking the new.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Close-on-exec keeps the pipe's own descriptors out of the child, which gets just the copies made
// by dup2. If the child inherited the write end of its own standard input, closing that end here
// would never give it an end of file.
void makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
}

// Reads the child's first line ("READY <port>"), waiting at most `timeoutMs`.
std::string readLine(int fd, int timeoutMs) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("fake maker service did not start in time");
    char buf[256];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // At end of file the text so far is returned, perhaps empty, and the caller's check for "READY
    // " turns it down.
    if (got <= 0) break;
    line.append(buf, static_cast<size_t>(got));
  }
  return line;
}

// Undoes the encoding of a query: "a%2Fb+c" becomes "a/b c". A percent sign without two hex digits
// after it is kept as it stands, which also keeps std::stoi from throwing.
std::string decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string base64Decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t val = 0;  // only its low bits count; unsigned, so the shifts may run over
  // Counts the bits waiting beyond a whole byte, less 8. For "TWE=" it goes from -8 to -2 and then
  // 4, where 1238 >> 4 gives 'M'; the third character brings it from -4 to 2 and gives 'a'; '='
  // ends the loop.
  int bits = -8;
  for (unsigned char c : in) {
    const size_t pos = chars.find(static_cast<char>(c));
    if (pos == std::string::npos) break;
    val = (val << 6) + static_cast<uint32_t>(pos);
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((val >> bits) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

RecordedRequest parseRecord(const Json::Value& v) {
  RecordedRequest r;
  r.method = v["method"].asString();
  r.path = v["path"].asString();
  r.query = v["query"].asString();
  for (const Json::Value& h : v["headers"]) r.headers.emplace_back(h[0].asString(), h[1].asString());
  r.body = base64Decode(v["body_b64"].asString());
  // A missing or non-boolean field counts as false.
  r.covCheckOk = v["cov_check_ok"].isBool() && v["cov_check_ok"].asBool();
  std::istringstream q(r.query);
  std::string pair;
  while (std::getline(q, pair, '&')) {
    if (pair.empty()) continue;
    // Counts repeated keys too, while params keeps the last value of each: "a=1&&a=2&b" gives a
    // count of 3 but two entries, a as "2" and b as empty.
    ++r.queryKeyCount;
    const size_t eq = pair.find('=');
    r.params[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
  }
  return r;
}

}  // namespace

// Header names compare without regard to case and the first match wins. A missing header and an
// empty one both give "".
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  }
  return "";
}

FakeMaker::FakeMaker(const fs::path& stateDir, Options options) : dir_(stateDir) {
  fs::create_directories(dir_);
  // Comes before the spawn, so the child finds a control file from its start.
  writeControl();
  const std::string script = std::string(KEL_TEST_SOURCE_DIR) + "/support/fakemaker/fakemaker.py";
  const std::string state = dir_.string();
  const std::string errLog = (dir_ / "fakemaker.err").string();
  std::vector<std::string> args = {"python3", script,        "--state",
                                   state,     "--cert-mode", certMode(options.cert)};
  if (!options.covCheckKey.empty()) {
    args.push_back("--cov-key");
    args.push_back(options.covCheckKey);
  }
  // These pointers lead into the strings of args, so args must not change between here and the
  // spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  Fd inRead, inWrite, outRead, outWrite;
  makePipe(inRead, inWrite);
  makePipe(outRead, outWrite);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, hence rc and not errno.
  if (rc != 0) throw std::runtime_error(std::string("cannot start python3: ") + std::strerror(rc));
  // The write end must outlive the constructor: it stays open until stop() closes it.
  stdinFd_ = inWrite.release();
  outWrite.reset();  // so that the child's exit ends the read below

  std::string line;
  try {
    line = readLine(outRead.get(), kStartTimeoutMs);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the child has to be ended here.
    stop();
    throw;
  }
  if (line.compare(0, 6, "READY ") != 0) {
    // The child is ended first, so its error log is complete when it is read for the message.
    stop();
    std::string err;
    try {
      err = readFile(errLog);
    } catch (...) {
    }
    throw std::runtime_error("fake maker service failed to start: " + err);
  }
  // std::stoi stops at the newline: "READY 4711\n" gives 4711.
  port_ = std::stoi(line.substr(6));
}

FakeMaker::~FakeMaker() { stop(); }

// Can be called again at no harm, since both members are reset to -1. The check of pid_ matters:
// kill with -1 would signal every process the user may signal.
void FakeMaker::stop() {
  if (stdinFd_ >= 0) {
    ::close(stdinFd_);
    stdinFd_ = -1;
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

std::string FakeMaker::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string FakeMaker::caFile() const { return (dir_ / "ca.pem").string(); }

void FakeMaker::serveFile(const std::string& path, const fs::path& file,
                          const std::map<std::string, std::string>& query) {
  Json::Value r;
  r["path"] = path;
  // Made absolute, so the path doesn't depend on the reader's working directory.
  r["file"] = fs::absolute(file).string();
  for (const auto& q : query) r["query"][q.first] = q.second;
  routes_.append(r);
  writeControl();
}

void FakeMaker::serveBody(const std::string& path, const std::string& body, const std::string& contentType,
                          const std::map<std::string, std::string>& headers) {
  Json::Value r;
  r["path"] = path;
  r["body"] = body;
  r["content_type"] = contentType;
  for (const auto& h : headers) r["headers"][h.first] = h.second;
  routes_.append(r);
  writeControl();
}

void FakeMaker::addFailure(const std::string& path, const FakeFailure& f) {
  Json::Value r;
  // Each rule gets its own number, so two rules with equal contents stay distinct.
  r["id"] = nextRuleId_++;
  r["path"] = path;
  r["times"] = f.times;
  if (f.status != 0) r["status"] = f.status;
  // Zero is a real value here and is written; a negative one leaves the key out. For the status
  // above, zero leaves it out.
  if (f.cutAfter >= 0) r["cut_after"] = static_cast<Json::Int64>(f.cutAfter);
  if (f.stall) {
    r["stall"] = true;
    r["stall_after"] = static_cast<Json::Int64>(f.stallAfter);
    if (f.stallSecs >= 0) r["stall_secs"] = f.stallSecs;
    if (!f.holdUntil.empty()) r["hold_until"] = f.holdUntil;
  }
  if (f.ignoreRange) r["ignore_range"] = true;
  if (!f.redirect.empty()) r["redirect"] = f.redirect;
  for (const auto& h : f.headers) r["headers"][h.first] = h.second;
  rules_.append(r);
  writeControl();
}

void FakeMaker::clearRoutes(const std::string& path) {
  // Starts as an array, so that removing the last route writes [] and not null. Routes go by path
  // alone, whatever their query; failure rules stay.
  Json::Value kept(Json::arrayValue);
  for (const Json::Value& r : routes_) {
    if (r["path"].asString() != path) kept.append(r);
  }
  routes_ = kept;
  writeControl();
}

void FakeMaker::release(const std::string& name) { writeFile(dir_ / name, "released"); }

void FakeMaker::writeControl() {
  Json::Value control;
  control["routes"] = routes_;
  control["rules"] = rules_;
  // Written aside and renamed, so the fake never reads half a file.
  const fs::path tmp = dir_ / "control.json.tmp";
  writeFile(tmp, Json::writeString(Json::StreamWriterBuilder(), control));
  fs::rename(tmp, dir_ / "control.json");
}

std::vector<RecordedRequest> FakeMaker::requests() const {
  std::vector<RecordedRequest> out;
  std::ifstream in((dir_ / "requests.jsonl").string());
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(in, line)) {
    Json::Value v;
    std::string errs;
    std::istringstream s(line);
    // A line that doesn't parse, such as one still being written, is skipped; a later call reads
    // it again.
    if (Json::parseFromStream(builder, s, &v, &errs)) out.push_back(parseRecord(v));
  }
  return out;
}

namespace {
const char* const kSubsetPath = "/setsubsetregion.php";
}  // namespace

void FakeMaker::acceptSubsetUploads() {
  serveBody(kSubsetPath, "<?xml version=\"1.0\"?><setsubsetregion><result>OK</result></setsubsetregion>");
}

std::vector<RecordedRequest> FakeMaker::subsetUploads() const { return requests(kSubsetPath); }

std::vector<RecordedRequest> FakeMaker::requests(const std::string& path) const {
  std::vector<RecordedRequest> out;
  // requests() returns a fresh copy, so its records can be moved out.
  for (RecordedRequest& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

// Waits for at least count records, including those logged before the call, and gives up after
// about a minute.
bool FakeMaker::awaitRequests(const std::string& path, size_t count) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (requests(path).size() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
