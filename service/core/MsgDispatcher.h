#pragma once

#include "HttpCmd.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What a dispatcher registers, made by the program that knows the commands:
// the handler objects with their commands, and the commands the dispatcher
// owns itself, entered after the handlers' paths.
struct DispatcherCommands {
  std::vector<std::unique_ptr<HttpCmdHandler>> handlers;
  std::vector<std::pair<std::string, std::unique_ptr<HttpCmd>>> own;
};

// Maps every API path to its command, checks sessions, runs the command and
// turns an escaped error into a reply.
class MsgDispatcher {
 public:
  explicit MsgDispatcher(DispatcherCommands commands = {});
  // Frees the handlers and their commands; only after the web server stopped.
  ~MsgDispatcher();
  MsgDispatcher(const MsgDispatcher&) = delete;
  MsgDispatcher& operator=(const MsgDispatcher&) = delete;

  // 0 on success.
  int Init(const std::string& writeDir);
  // Returns the command's code, 401 for a refused session, 202 for a command's
  // standard exception, -1 for an unknown path (no header built).
  int HandleRequest(const char* path, const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody);
  // Wakes every command that may hold a request (the long polls). The
  // commands stay alive until the destructor, because web server threads may
  // still be inside them until the server has stopped.
  void Shutdown();

  // For tests and for registering commands that have no handler of their own.
  std::map<std::string, HttpCmd*>& paths() { return paths_; }
  void addHandler(std::unique_ptr<HttpCmdHandler> handler);

 private:
  void InitHandlers();
  void RegisterCommands();

  std::map<std::string, HttpCmd*> paths_;
  std::vector<std::unique_ptr<HttpCmdHandler>> handlers_;
  bool shutDown_ = false;
  DispatcherCommands commands_;  // the handlers until Init takes them, and the own commands
};
