/*
 * Looks up the command for a path, checks the session where the command asks for it, runs it and
 * logs the outcome. Init must come before the first request: it takes over the handlers and fills
 * the path map, which holds plain pointers into commands owned elsewhere. Shutdown only notifies
 * the handlers; the objects are freed in the destructor.
 */
#include "MsgDispatcher.h"

#include "SessionMgr.h"
#include "wisplog.h"

#include <boost/format.hpp>

#include <chrono>
#include <exception>

namespace {
// A body of 3000 bytes is logged whole; one of 3001 is cut to its first 70 bytes plus "  ...".
const size_t kMaxLoggedBody = 3000;
const size_t kShortLoggedBody = 70;

// The fixed width shows only whether an id was sent, not its length.
std::string maskedId(const char* id) { return (id == nullptr || *id == '\0') ? "" : "********"; }
}  // namespace

MsgDispatcher::MsgDispatcher(DispatcherCommands commands) : commands_(std::move(commands)) {}

MsgDispatcher::~MsgDispatcher() {
  // Skipped when Shutdown was already called, so the handlers aren't notified twice.
  if (!shutDown_) Shutdown();
  // The map goes first because its pointers would dangle once the handlers are freed.
  paths_.clear();
  handlers_.clear();
}

int MsgDispatcher::Init(const std::string&) {
  InitHandlers();
  RegisterCommands();
  return 0;
}

void MsgDispatcher::InitHandlers() {
  for (auto& h : commands_.handlers) handlers_.push_back(std::move(h));
  commands_.handlers.clear();
}

void MsgDispatcher::RegisterCommands() {
  for (auto& h : handlers_) h->RegisterCommands(paths_);
  // Entered last, so an own command replaces a handler's command registered under the same path.
  for (auto& c : commands_.own) paths_[c.first] = c.second.get();
}

void MsgDispatcher::addHandler(std::unique_ptr<HttpCmdHandler> handler) {
  handler->RegisterCommands(paths_);
  handlers_.push_back(std::move(handler));
}

int MsgDispatcher::HandleRequest(const char* path, const char* sessionId, const char* userName,
                                 QueryParams& params, std::vector<HttpHdr>& headers, std::string& respHeader,
                                 std::string& respBody) {
  wisplog* log = wisplog::GetInstance();
  const char* tag = userName != nullptr ? userName : "";
  const std::string p = path != nullptr ? path : "";
  const auto start = std::chrono::steady_clock::now();
  log->LogFmt(LL_DBG3, tag, "RQ [%s]: id [%s]", p.c_str(), maskedId(sessionId).c_str());

  // Stays -1 for an unknown path; the header is then left empty for the caller to deal with.
  int result = -1;
  const auto it = paths_.find(p);
  if (it == paths_.end()) {
    log->LogFmt(LL_ERROR, tag, "Unknown RQ [%s]", p.c_str());
  } else {
    HttpCmd* cmd = it->second;
    bool run = true;
    if (cmd->needsAuth) {
      // A refused session skips the command but still reaches the header code below, which turns
      // 401 into "HTTP/1.1 401 Unauthorized" and the default lines.
      if (!SessionMgr::GetInstance()->IsValid(sessionId, userName)) {
        log->LogFmt(LL_DBG3, tag, "auth [%s] id [%s]", "FAIL", maskedId(sessionId).c_str());
        result = 401;
        log->LogFmt(LL_ERROR, tag, "Auth Failure: RQ [%s]", p.c_str());
        run = false;
      } else {
        log->LogFmt(LL_DBG3, tag, "auth [%s] id [%s]", "OK", maskedId(sessionId).c_str());
      }
    }
    if (run) {
      try {
        result =
            cmd->HandleRequest(sessionId != nullptr ? sessionId : "", userName != nullptr ? userName : "",
                               params, headers, respHeader, respBody);
      } catch (const std::exception& e) {
        log->LogFmt(LL_ERROR, "", "RQ [%s] caught exception: [%s]", p.c_str(), e.what());
        // The exception text becomes the reply body, so what a command throws is shown to the
        // client.
        respBody = e.what();
        result = 202;
      }
    }
    // A header written by the command is kept. Codes outside the status map, such as 0 for plain
    // success, get none here.
    if (respHeader.empty() && HttpCmd::IsHttpCode(result)) {
      respHeader = (boost::format("HTTP/1.1 %d %s\r\n%s") % result % HttpCmd::GetHttpDesc(result) %
                    HttpCmd::GetDefaultCacheContentTypeHdr())
                       .str();
    }
  }

  // Any path containing "listen" is left out of this log, wherever the word stands in it.
  if (p.find("listen") == std::string::npos && log->IsEnabled(LL_DBG1)) {
    try {
      const long long ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
              .count();
      const std::string shown =
          respBody.size() <= kMaxLoggedBody ? respBody : respBody.substr(0, kShortLoggedBody) + "  ...";
      log->Log(LL_DBG1, "",
               (boost::format("Handled %1% in %2% ms (%3%). [%4%]") % p % ms % result % shown).str());
    } catch (const std::exception& e) {
      log->LogFmt(LL_ERROR, tag, "Error formating time. exception caught: %s", e.what());
    }
  }
  return result;
}

void MsgDispatcher::Shutdown() {
  shutDown_ = true;
  for (auto& h : handlers_) h->Shutdown();
}
