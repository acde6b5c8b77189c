#pragma once

#include "OopLogBuffer.h"
#include "oopCommon.h"

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct mg_context;
struct mg_connection;

// Base of every plug-in program: owns the plug-in's web server, routes its
// requests to the built-in endpoints or to JSON-RPC, buffers its log lines
// for `getlogs`, and ends the process when no request came for a while.
class oopsrv : public oopCommon {
 public:
  enum OOP_SRV_STATE { OOP_SRV_RUNNING = 0, OOP_SRV_NOT_RUNNING = 1 };
  // 0 error, 2 information, 3 notable event, 4 detail.
  typedef int OOP_LOG_LEVEL;
  typedef OopLogLine LOGDATA;

  // `jsonLineFeed`: JSON-RPC and getlogs replies end with a line feed (the
  // cardhost form) or not (the volhost form). Starts the watchdog.
  explicit oopsrv(bool jsonLineFeed = false);
  ~oopsrv() override;
  oopsrv(const oopsrv&) = delete;
  oopsrv& operator=(const oopsrv&) = delete;

  // Starts the web server on `ports` (e.g. "127.0.0.1:8021") with
  // `threads` workers; 0 when it runs, 1 when it could not start.
  virtual OOP_SRV_STATE starthttpserver(const std::string& documentRoot, const std::string& threads,
                                        const std::string& ports);
  // A JSON-RPC request with an id; `reply` comes filled with "jsonrpc" and "id".
  virtual void ResponseRequiredCB(const Json::Value& request, Json::Value& reply);
  // A JSON-RPC notification (no id).
  virtual void NoResponseCB(const Json::Value& request);
  // The /status text; empty writes no reply.
  virtual void getStatusJSON(std::string& text);
  // Called on /shutdown and before the watchdog ends the process.
  virtual void shutdownnow();
  virtual std::string getVersion() const = 0;
  virtual std::string getPluginName() const = 0;

  // Blocks while the server runs; after a successful start it returns only
  // when the server is stopped, so the process ends through the watchdog.
  void OOPSRV_WAITUNTILDONE();

  static void Log(OOP_LOG_LEVEL level, const std::string& text);
  void setWDogSecsTimeout(int seconds);
  static void tapdog();
  static void delay(int milliseconds);
  static std::string escapeJsonString(const std::string& text);

  OOP_SRV_STATE state() const { return srvState_; }
  const std::string& lastError() const { return lastError_; }
  // The port the server listens on, 0 when it does not run.
  int listeningPort() const { return port_; }

  // The buffer `Log` appends to (process-wide).
  static OopLogBuffer& logBuffer();

 protected:
  // Stops the web server and waits for running requests. A derived class
  // calls it first in its destructor, so no request reaches it half destroyed.
  void stophttpserver();

 private:
  struct ServerStop {
    void operator()(mg_context* ctx) const;
  };

  static int event_handler(mg_connection* conn);
  // The web server's own refusals before a request reaches event_handler.
  static int http_error(mg_connection* conn, int status, const char* message);
  // Reads the JSON-RPC body; the byte count, or -1 when its length is refused.
  static int getContentData(mg_connection* conn, std::string& body);
  static void watchdog_thread(oopsrv* self);

  void dispatchJsonRpc(mg_connection* conn);
  void answerGetlogs(mg_connection* conn, Json::Value& reply);
  std::string writeJson(const Json::Value& value) const;

  std::unique_ptr<mg_context, ServerStop> ctx_;
  OOP_SRV_STATE srvState_ = OOP_SRV_NOT_RUNNING;
  std::string lastError_;
  int port_ = 0;
  const bool jsonLineFeed_;

  std::atomic<bool> stopWatchDog_{false};
  std::atomic<int> wdogSecsTimeout_{60};
  std::mutex wdogMutex_;
  std::condition_variable wdogWake_;
  std::thread watchdog_;
};
