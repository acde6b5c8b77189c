/*
 * Starts a plug-in as a child process, talks HTTP to it on the local host and passes on its
 * progress and log lines during long calls. LaunchPlugin or discTCPport must first store baseUrl_,
 * which post and isCommOK rely on. Limited requests run through bounded on a worker thread, while
 * a call with progress runs on the caller's thread beside a detached poll thread. childMutex_
 * guards the child and its running flag, clientMutex_ serialises the polls, and threadsMutex_
 * guards the thread count that the destructor waits on.
 */
#include "oopcli.h"

#include "ProcessPorts.h"
#include "httpcli.h"
#include "metaData.h"
#include "stats.h"
#include "wisplog.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

std::atomic<int> oopcli::id_{0};

namespace {

typedef std::chrono::steady_clock steady;

wisplog* logger() { return wisplog::GetInstance(); }

double msSince(steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(steady::now() - t0).count();
}

// Sleeps the whole time even when a signal cuts the wait short.
void sleepMs(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

void removeAll(std::string& text, char ch) {
  std::string::size_type pos;
  while ((pos = text.find(ch)) != std::string::npos) text.erase(pos, 1);
}

std::string jsonText(const Json::Value& v) {
  // With no indentation the writer gives one line. A string keeps its quotes and escapes, so
  // processProgress can put it into a request as it is.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, v);
  removeAll(text, '\n');
  return text;
}

class HubProgress : public oopcliProgress {
 public:
  void init(const std::string& uid, const std::string& vers) override {
    stats* hub = stats::Instance();
    if (!hub) return;
    stats::INIT_DATA d;
    d.message = "Transferring...";
    d.state = 7;
    hub->InitProgBar(uid, vers, d, stats::EV_NONE, false);
  }
  void set(double percent, const std::string& uid, const std::string& vers,
           const std::string& message) override {
    if (stats* hub = stats::Instance()) hub->manualSetProgress(percent, uid, vers, "", message);
  }
};

// The port of "http://127.0.0.1:PORT..."; 0 for any other URL.
int portOf(const std::string& url) {
  static const std::string kLocal = "http://127.0.0.1:";
  if (url.compare(0, kLocal.size(), kLocal) != 0) return 0;
  // atoi stops at the first character that is not a digit, so a path after the port does not
  // matter: 8001/getversion gives 8001.
  return std::atoi(url.c_str() + kLocal.size());
}

const char kGetLogs[] =
    R"({"jsonrpc": "2.0", "method": "getlogs", "id": "222", "params": {"uid": "uidgoeshere", "vers": "vers"}})";

}  // namespace

std::shared_ptr<oopcliProgress> oopcliProgress::hub() { return std::make_shared<HubProgress>(); }

oopcli::oopcli() : oopcli(oopcliProgress::hub()) {}

// The pointer must not be null, as the poll thread calls it unchecked. The time-out covers the
// three streams only.
oopcli::oopcli(std::shared_ptr<oopcliProgress> progress) : progress_(std::move(progress)) {
  child_.set_wait_timeout(exec_stream_t::s_in | exec_stream_t::s_out | exec_stream_t::s_err, 500);
}

// Poll threads use this object's members, so they must be counted out before the child is killed
// and the members go. closing_ ends a thread's wait, where clearing polling_ alone would let it
// sleep out its second.
oopcli::~oopcli() {
  polling_ = false;
  closing_ = true;
  {
    std::unique_lock<std::mutex> lock(threadsMutex_);
    while (threads_ > 0) {
      // closing_ is set without clientMutex_, so one notification could fall between a thread's
      // check and its sleep; repeating it about every 50 ms reaches that thread too.
      pollWait_.notify_all();
      threadsDone_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }
  try {
    std::lock_guard<std::mutex> lock(childMutex_);
    child_.kill();
    childRunning_ = false;
  } catch (const std::exception& e) {
    logger()->Log(LL_DBG2, "oopcli", std::string("Error: exception caught: ") + e.what());
  }
}

// The worker runs the request while this thread keeps the time. With a limit of 30000 ms and a
// running child, the request itself may last 31000 ms: at 30000 the wait ends, killChildAt kills
// the child if it listens at the url, and the lost connection ends the request so that join
// returns. For another process nothing is killed, and join waits for the request's own limit.
int oopcli::bounded(const std::string& url, const Request& request, std::string& reply) {
  struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int rc = -1;
    std::string body;
  };
  const auto outcome = std::make_shared<Outcome>();
  const int64_t limitMs = std::max<int64_t>(1, stallLimitMs_.load());
  // The library ends a request to any other process at the limit. One to this
  // client's own plug-in gets a second more, so that the kill comes first and
  // a hung plug-in does not stay behind.
  const auto requestLimitMs = static_cast<uint32_t>(limitMs + (childRunning() ? 1000 : 0));
  const auto run = [outcome, request, requestLimitMs] {
    std::string body;
    int rc = -1;
    try {
      httpcli client(true);
      client.setRequestLimitMs(requestLimitMs);
      rc = request(client, body);
    } catch (const std::exception& e) {
      logger()->Log(LL_DBG2, "oopcli", std::string("Error: exception caught: ") + e.what());
    }
    std::lock_guard<std::mutex> lock(outcome->m);
    outcome->rc = rc;
    outcome->body = std::move(body);
    outcome->done = true;
    outcome->cv.notify_all();
  };
  std::thread worker;
  try {
    worker = std::thread(run);
  } catch (const std::system_error&) {
    // Without a thread the request runs here; done is then already set and the wait below returns
    // at once.
    run();
  }
  bool answered;
  {
    std::unique_lock<std::mutex> lock(outcome->m);
    answered = outcome->cv.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return outcome->done; });
  }
  if (!answered && killChildAt(url))
    logger()->LogFmt(LL_WARN, "oopcli", "plugin did not answer within %lld ms: stopped it",
                     static_cast<long long>(limitMs));
  if (worker.joinable()) worker.join();
  // After join the worker no longer touches the outcome, so no lock is needed. Text already in
  // reply stays in front of the body; get, processProgress and processLogs pass an empty string.
  reply.append(outcome->body);
  return outcome->rc;
}

bool oopcli::killChild() {
  std::lock_guard<std::mutex> lock(childMutex_);
  if (!childRunning_) return false;
  killChildLocked();
  return true;
}

bool oopcli::killChildAt(const std::string& url) {
  // Check and kill share one lock, so no other thread can end or replace the child through this
  // client in between.
  std::lock_guard<std::mutex> lock(childMutex_);
  if (!childListensAt(url)) return false;
  killChildLocked();
  return true;
}

void oopcli::killChildLocked() {
  try {
    child_.kill();
  } catch (const std::exception& e) {
    logger()->Log(LL_ERROR, "oopcli", std::string("Error: exception caught: ") + e.what());
  }
  // From here on refusesRequests is true for a client that launched its child, until LaunchPlugin
  // starts another.
  childRunning_ = false;
}

bool oopcli::childListensAt(const std::string& url) {
  const int port = portOf(url);
  if (port == 0 || !childRunning_) return false;
  const std::vector<int> ports = processports::listening(child_.pid());
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

bool oopcli::childRunning() {
  std::lock_guard<std::mutex> lock(childMutex_);
  return childRunning_;
}

bool oopcli::childAlive() {
  std::lock_guard<std::mutex> lock(childMutex_);
  return childRunning_ && processports::alive(child_.pid());
}

bool oopcli::ownsUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(childMutex_);
  return childListensAt(url);
}

std::string oopcli::childUrl() {
  std::vector<int> listening;
  {
    std::lock_guard<std::mutex> lock(childMutex_);
    if (!childRunning_) return std::string();
    listening = processports::listening(child_.pid());
  }
  for (const std::string& port : ports_)
    if (std::find(listening.begin(), listening.end(), std::atoi(port.c_str())) != listening.end())
      return "http://127.0.0.1:" + port;
  return std::string();
}

// launched_ stays set after a kill or a failed launch, so a client that once started a child does
// not fall back to a foreign process. One that never did may talk to whatever answers.
bool oopcli::refusesRequests() { return launched_ && !childAlive(); }

void oopcli::setPorts(const std::vector<std::string>& ports) {
  if (!ports.empty()) ports_ = ports;
}

// Does not ask refusesRequests itself: isCommOK and KillPlugin check before they call, and
// discTCPport takes its URL from childUrl once a child was launched. An empty body looks the same
// as a failure.
std::string oopcli::get(const std::string& url) {
  std::string reply;
  const int rc = bounded(
      url,
      [url](httpcli& client, std::string& body) { return static_cast<int>(client.get(url.c_str(), body)); },
      reply);
  if (rc == 0) return reply;
  logger()->LogFmt(LL_DBG1, "oopcli::get", "%s - returned code:%d", url.c_str(), rc);
  logger()->LogFmt(LL_DBG3, "oopcli::get", "error string returned: '%s'", reply.c_str());
  return "";
}

bool oopcli::discTCPport() {
  if (launched_) {
    // Another process may answer on an earlier candidate: only the started one counts.
    const std::string url = childUrl();
    if (url.empty() || get(url + "/getversion").empty()) return false;
    baseUrl_ = url;
    logger()->LogFmt(LL_DBG1, "oopcli::isCommOK", "oopcli::isCommOK() returning true for %s",
                     baseUrl_.c_str());
    return true;
  }
  for (const std::string& port : ports_) {
    const std::string url = "http://127.0.0.1:" + port;
    if (get(url + "/getversion").empty()) continue;
    baseUrl_ = url;
    logger()->LogFmt(LL_DBG1, "oopcli::isCommOK", "oopcli::isCommOK() returning true for %s",
                     baseUrl_.c_str());
    return true;
  }
  return false;
}

bool oopcli::isCommOK() {
  // refusesRequests stands before get, so that nothing is sent to a process that took over the
  // port of an ended child.
  if (baseUrl_.empty() || refusesRequests() || get(baseUrl_ + "/getversion").empty()) return false;
  logger()->LogFmt(LL_DBG1, "oopcli::isCommOK", "oopcli::isCommOK() returning true for %s", baseUrl_.c_str());
  return true;
}

bool oopcli::LaunchPlugin(const std::string& path) {
  const steady::time_point t0 = steady::now();
  // Only a baseUrl_ stored by an earlier discTCPport can pass here; a fresh client goes on to
  // start the program.
  if (isCommOK()) {
    logger()->LogFmt(LL_INFO, "LaunchPlugin", "Plugin is already running. check took: (%f ms)", msSince(t0));
    return true;
  }
  try {
    std::string args = path;
    for (const std::string& port : ports_) args += " " + port;
    {
      std::lock_guard<std::mutex> lock(childMutex_);
      child_.start(path, args);
      childRunning_ = true;
      launched_ = true;
    }
    // Each round sleeps 100 ms before it probes, so 300 rounds last 30 s plus the time of the
    // probes.
    for (int attempt = 0; attempt < launchAttempts_; ++attempt) {
      // A plug-in that ended, or accepted a probe and left it unanswered and was stopped.
      if (!childAlive()) break;
      sleepMs(100);
      logger()->LogFmt(LL_DBG1, "LaunchPlugin",
                       "[communications attempt: %d of %d] waiting for plugin (%f ms)", attempt,
                       launchAttempts_, msSince(t0));
      if (discTCPport()) {
        logger()->LogFmt(LL_INFO, "LaunchPlugin",
                         "plugin communications established... took: (%f ms - %d attempts)", msSince(t0),
                         attempt + 1);
        return true;
      }
    }
  } catch (const std::exception& e) {
    logger()->Log(LL_ERROR, "LaunchPlugin", std::string("Error: exception caught: ") + e.what());
  }
  logger()->Log(LL_WARN, "LaunchPlugin", "Plugin launch failed.  Get it ready for another attempt.");
  killChild();
  return false;
}

int oopcli::post(const std::string& body, std::string& reply, bool limited) {
  if (refusesRequests()) return httpcli::RC_NO_CONNECTION;
  const std::string url = baseUrl_;
  const auto request = [url, body](httpcli& client, std::string& answer) {
    return static_cast<int>(client.post(url, body, answer));
  };
  if (limited) return bounded(url, request, reply);
  httpcli client(true);
  return request(client, reply);
}

bool oopcli::CallPluginFunction(const std::string& request, std::string& reply, bool withProgress,
                                const std::string& uid, const std::string& vers) {
  // Clears polling_ on every way out of the function, an exception included. The poll thread
  // notices after its current poll or wait, which lasts up to a second.
  struct PollingOff {
    std::atomic<bool>* flag;
    ~PollingOff() {
      if (flag) *flag = false;
    }
  } pollingOff{nullptr};
  if (withProgress) {
    polling_ = true;
    pollingOff.flag = &polling_;
    std::lock_guard<std::mutex> lock(threadsMutex_);
    // Failure to start the thread costs only the progress; the request below is still sent.
    try {
      std::thread(&oopcli::poll_thread, this, uid, vers).detach();
      ++threads_;  // the thread waits for this lock before it counts itself out
    } catch (const std::exception& e) {
      logger()->Log(LL_ERROR, "oopcli", std::string("Error: exception caught: ") + e.what());
    }
  }
  try {
    const int rc = post(request, reply, !withProgress);
    if (rc == 0 && !reply.empty()) {
      while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) reply.pop_back();
      logger()->Log(LL_DBG1, "CallPluginFunction", reply);
      // The text counts wherever it stands, so a reply holding "error": null also gives false.
      return reply.find("error") == std::string::npos;
    }
    logger()->LogFmt(LL_DBG2, "oopcli", "plugin function call returned with code: %d return length:%d", rc,
                     static_cast<int>(reply.size()));
  } catch (const std::exception& e) {
    logger()->Log(LL_DBG2, "oopcli", std::string("Error: exception caught: ") + e.what());
  }
  return false;
}

// uid and vers are copies because the detached thread can outlive the call that started it.
void oopcli::poll_thread(oopcli* self, std::string uid, std::string vers) {
  {
    // Held while polling and released during each wait, so two poll threads of one client take
    // turns.
    std::unique_lock<std::mutex> lock(self->clientMutex_);
    try {
      self->progress_->init(uid, vers);
    } catch (const std::exception& e) {
      logger()->Log(LL_ERROR, "oopcli", std::string("Error: exception caught: ") + e.what());
    }
    while (self->polling_ && !self->closing_) {
      self->processProgress(uid, vers);
      self->processLogs();
      self->pollWait_.wait_for(lock, std::chrono::seconds(1), [self] { return self->closing_.load(); });
    }
  }
  std::lock_guard<std::mutex> lock(self->threadsMutex_);
  --self->threads_;
  // Notifying under the lock keeps the destructor from passing its wait, and destroying the
  // condition variable, before this call is done.
  self->threadsDone_.notify_all();
}

void oopcli::processProgress(const std::string& uid, const std::string& vers) {
  if (uid.empty() || vers.empty()) return;
  const int id = ++id_;
  // The ids go in as JSON strings, so that no id can break out of its place.
  const std::string request = R"({"jsonrpc": "2.0", "method": "getprogress", "id": ")" + std::to_string(id) +
                              R"(", "params": {"uid": )" + jsonText(uid) + R"(, "vers": )" + jsonText(vers) +
                              "}}";
  std::string reply;
  if (post(request, reply) != 0 || reply.empty()) return;
  try {
    Json::Value root;
    if (!metaData::parseJson(reply, root) || !root.isObject()) return;
    const Json::Value perc = root.get("perc", "0");
    // The default "0" is a string, so a missing perc fails here like a wrong type. 50 and 50.0
    // pass; "50", true, 0 and 101 are dropped without an update.
    if (!perc.isIntegral() || perc.isBool() || perc.asLargestInt() < 1 || perc.asLargestInt() > 100) return;
    const int percent = static_cast<int>(perc.asLargestInt());
    const Json::Value ruid = root.get("uid", ""), rvers = root.get("vers", ""),
                      op = root.get("operation", "");
    const std::string msg = "processProgress: " + std::to_string(percent) + "  uid:" + jsonText(ruid) +
                            " vers:" + jsonText(rvers) + "  msg:" + jsonText(op);
    logger()->Log(LL_DBG3, "oopcli", msg);
    // Passes on the uid and vers of the reply, not those asked for. An array or object among the
    // three texts makes asString throw, and this poll then gives no update.
    progress_->set(percent, ruid.asString(), rvers.asString(), op.asString());
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_DBG1, "processProgress", "caught an exception while reading jsonrpc %s", e.what());
    logger()->LogFmt(LL_DBG1, "progressProgress", "BAD JSON string: -->%s<--", reply.c_str());
  }
}

void oopcli::processLogs() {
  std::string reply;
  if (post(kGetLogs, reply) != 0 || reply.empty()) return;
  try {
    Json::Value root;
    if (metaData::parseJson(reply, root) && root.isObject()) {
      const std::string owner = root.get("owner", "").asString();
      logger()->Log(LL_DBG2, owner, reply);
      for (const Json::Value& entry : root["result"]) {
        // A negative number or a string throws and ends the entries of this reply. Too high a
        // level becomes LL_DBG1, which keeps the cast below within the known levels.
        unsigned level = entry.get("loglevel", 0).asUInt();
        if (level > LL_DBG4) level = LL_DBG1;
        std::string line = entry.get("utctime", "").asString() + " - " +
                           unescapeJsonString(entry.get("logmsg", "").asString());
        removeAll(line, '\n');
        logger()->Log(static_cast<LOG_LEVEL>(level), owner, line);
      }
    }
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, "processProgress", "caught an exception while reading jsonrpc %s", e.what());
  }
  logger()->Log(LL_DBG3, "oopcli", "from plugin:'" + reply + "'");
}

void oopcli::KillPlugin() {
  // The shutdown request must go out before childMutex_ is taken: ownsUrl and bounded lock it
  // themselves, and std::mutex is not recursive, so holding it here would deadlock. A client that
  // launched nothing asks whichever process answers at baseUrl_ to shut down.
  polling_ = false;
  try {
    // A started plug-in that has ended may have left its port to another process.
    if (!baseUrl_.empty() && (!launched_ || ownsUrl(baseUrl_))) get(baseUrl_ + "/shutdown");
    // A plug-in that does not end once asked is killed after the child time-out.
    std::lock_guard<std::mutex> lock(childMutex_);
    if (!child_.close()) child_.kill();
    childRunning_ = false;
  } catch (const std::exception& e) {
    logger()->Log(LL_DBG2, "oopcli::KillPlugin()", std::string("Error: exception caught: ") + e.what());
  }
}

std::string oopcli::unescapeJsonString(std::string text) {
  static const std::pair<const char*, const char*> kSteps[] = {{"\\\\", "\\"}, {"\\\"", "\""}, {"\\/", "/"},
                                                               {"\\b", "\b"},  {"\\f", "\f"},  {"\\n", "\n"},
                                                               {"\\r", "\r"},  {"\\t", "\t"}};
  for (const auto& step : kSteps) {
    const std::string from = step.first, to = step.second;
    std::string::size_type pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
      text.replace(pos, from.size(), to);
      // Moving past the inserted text keeps a step from matching its own output: in the first step
      // four backslashes become two, not one.
      pos += to.size();
    }
  }
  return text;
}
