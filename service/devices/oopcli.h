#pragma once

#include "exec_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class httpcli;

// Where the progress of a plug-in call goes: the event hub's bar of the service.
class oopcliProgress {
 public:
  virtual ~oopcliProgress() = default;
  virtual void init(const std::string& uid, const std::string& vers) = 0;
  virtual void set(double percent, const std::string& uid, const std::string& vers,
                   const std::string& message) = 0;
  // The event hub.
  static std::shared_ptr<oopcliProgress> hub();
};

// The service's end of one plug-in process: starts it with its candidate
// ports, finds the port it answers on, sends JSON-RPC requests to it on
// 127.0.0.1 and, during a long call, polls its progress and log lines.
// A client that started its plug-in talks to that process only: its port is
// the candidate on which that very process listens, and once it has ended no
// request goes out, as another process may hold the port by then.
class oopcli {
 public:
  oopcli();
  explicit oopcli(std::shared_ptr<oopcliProgress> progress);
  virtual ~oopcli();
  oopcli(const oopcli&) = delete;
  oopcli& operator=(const oopcli&) = delete;

  // An empty vector keeps the ports there are.
  void setPorts(const std::vector<std::string>& ports);
  // Starts the program unless a plug-in answers already; true once one answers.
  bool LaunchPlugin(const std::string& path);
  bool discTCPport();
  bool isCommOK();
  // The body of a GET; "" on any failure.
  std::string get(const std::string& url);
  // True for a reply without the text "error"; `reply` gets the body either way.
  bool CallPluginFunction(const std::string& request, std::string& reply, bool withProgress,
                          const std::string& uid, const std::string& vers);
  void KillPlugin();

  const std::string& baseUrl() const { return baseUrl_; }
  // Probes before a launch gives up (300, about 30 s).
  void setLaunchAttempts(int attempts) { launchAttempts_ = attempts; }
  // How long a request may stay unanswered (30 s). When the silent process is
  // the plug-in this client started, that plug-in counts as hung and is
  // killed, which ends the request; a request to any other process ends by
  // itself at the limit and leaves that process running.
  // A call with progress has no limit of its own (a card takes as long as it
  // takes); its progress polls have.
  void setStallLimit(std::chrono::milliseconds limit) { stallLimitMs_ = limit.count(); }

  static std::string unescapeJsonString(std::string text);

 private:
  static void poll_thread(oopcli* self, std::string uid, std::string vers);
  void processProgress(const std::string& uid, const std::string& vers);
  void processLogs();
  typedef std::function<int(httpcli&, std::string&)> Request;
  int post(const std::string& body, std::string& reply, bool limited = true);
  // Runs the request to `url` on a thread of its own with a client that gives
  // up at the stall limit, and waits for it up to that limit; then kills the
  // plug-in when it is this client's own that listens at `url`, which ends
  // the request. The request's result code.
  int bounded(const std::string& url, const Request& request, std::string& reply);
  // Kills the plug-in this client started; false when there is none running.
  bool killChild();
  // The same, only when that plug-in is what listens at `url`.
  bool killChildAt(const std::string& url);
  bool childRunning();
  // The started plug-in still runs (it may have ended by itself).
  bool childAlive();
  // Whether the started plug-in is what listens at `url`.
  bool ownsUrl(const std::string& url);
  // The base URL of the candidate port the started plug-in listens on; "" when none yet.
  std::string childUrl();
  // True when this client started its plug-in and that has ended: no other
  // process may be talked to in its place.
  bool refusesRequests();
  // Whether the started plug-in listens on the port of `url`; childMutex_ held.
  bool childListensAt(const std::string& url);
  // Kills the started plug-in; childMutex_ held.
  void killChildLocked();

  std::vector<std::string> ports_{"8001"};
  std::string baseUrl_;
  std::mutex clientMutex_;
  std::atomic<bool> polling_{false};
  std::mutex childMutex_;  // child_, childRunning_: requests of several threads may kill it
  exec_stream_t child_;
  bool childRunning_ = false;
  std::atomic<bool> launched_{false};  // LaunchPlugin started a child: only it is talked to
  std::atomic<int64_t> stallLimitMs_{30000};

  std::shared_ptr<oopcliProgress> progress_;
  int launchAttempts_ = 300;
  // Progress threads still using this client; the destructor waits for none.
  std::mutex threadsMutex_;
  std::condition_variable threadsDone_;
  int threads_ = 0;
  std::condition_variable pollWait_;
  std::atomic<bool> closing_{false};

  static std::atomic<int> id_;
};
