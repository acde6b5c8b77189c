#pragma once

#include <json/value.h>
#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// What the fake does to the next request(s) of one path instead of answering normally.
struct FakeFailure {
  int status = 0;         // answer with this status (404, 416, 500...)
  int64_t cutAfter = -1;  // close the connection after this many body bytes
  bool stall = false;     // stop sending after `stallAfter` body bytes and hold the connection
  int64_t stallAfter = 0;
  int stallSecs = -1;        // with stall: send the rest after this pause; -1 holds until the fake stops
  std::string holdUntil;     // with stall: send the rest once release() was called with this name;
                             // with stallSecs too, cut the connection when not released by then
  bool ignoreRange = false;  // answer 200 with the whole file whatever Range asks
  std::string redirect;      // answer 302 to this location
  int times = 1;             // how many requests it applies to; -1 for all
  std::map<std::string, std::string> headers;  // extra response headers
};

// One request as the fake received it.
struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Decoded query values; a key sent twice keeps its last value.
  std::map<std::string, std::string> params;
  int queryKeyCount = 0;
  // Whether cov_check matched the Date header; false when no key was given to the fake.
  bool covCheckOk = false;

  // The value of the first header of that name (any case), "" when absent.
  std::string header(const std::string& name) const;
};

// The maker's web service stand-in (fakemaker.py) as a child process serving
// HTTPS on 127.0.0.1 on a free port, with a CA and server certificate made at
// start. The constructor returns once it listens; the destructor stops it.
class FakeMaker {
 public:
  enum class Cert { Good, WrongHost, Untrusted };
  struct Options {
    Cert cert = Cert::Good;
    std::string covCheckKey;  // when set, requests are checked against it
  };

  // `stateDir` (a test's own folder) receives the certificates, the control file and the request log.
  explicit FakeMaker(const boost::filesystem::path& stateDir, Options options);
  explicit FakeMaker(const boost::filesystem::path& stateDir) : FakeMaker(stateDir, Options()) {}
  ~FakeMaker();
  FakeMaker(const FakeMaker&) = delete;
  FakeMaker& operator=(const FakeMaker&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>/", the value for internet.ServerOverride.
  std::string baseUrl() const;
  // The CA to trust; the server's certificate chains to it only with Cert::Good.
  std::string caFile() const;

  // Answers GETs of `path` (with the given query values, when any) with the
  // file, honouring Range.
  void serveFile(const std::string& path, const boost::filesystem::path& file,
                 const std::map<std::string, std::string>& query = {});
  void serveBody(const std::string& path, const std::string& body,
                 const std::string& contentType = "text/xml",
                 const std::map<std::string, std::string>& headers = {});
  void addFailure(const std::string& path, const FakeFailure& failure);
  // Forgets every answer given for `path`, so that the next one set takes its place.
  void clearRoutes(const std::string& path);
  // Lets the transfers held with FakeFailure::holdUntil of that name go on.
  void release(const std::string& name);

  // The subset upload (setsubsetregion.php): answered 200 with a short XML reply from now on,
  // each request recorded; subsetUploads gives them in order.
  void acceptSubsetUploads();
  std::vector<RecordedRequest> subsetUploads() const;

  // Waits until at least `count` requests of `path` came in; false when they
  // have not after a minute.
  bool awaitRequests(const std::string& path, size_t count = 1) const;

  // Every request received so far, in order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& path) const;

  // Ends the child; safe to call twice.
  void stop();

 private:
  void writeControl();

  boost::filesystem::path dir_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
  int nextRuleId_ = 1;
  Json::Value routes_{Json::arrayValue};
  Json::Value rules_{Json::arrayValue};
};

}  // namespace testsupport
