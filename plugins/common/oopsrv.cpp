/*
 * Runs the plug-in's embedded CivetWeb server, its log and the watchdog that ends an idle process.
 * A request enters event_handler on a server thread, is checked for its sender and sorted by path;
 * a POST to any other path goes to dispatchJsonRpc, which answers getlogs itself and passes the
 * rest to the virtual callbacks. The log buffer and the watchdog time are shared by the whole
 * process, so static methods can use them. Because server threads call virtual methods, a derived
 * class must stop the server in its own destructor, before its members go.
 */
#include "oopsrv.h"

#include "OopWire.h"
#include "RequestChecks.h"

#include <civetweb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// CivetWeb runs matching files under the document root as CGI programs; a
// plug-in never runs anything, so the pattern must match no path at all
// (every path the server builds starts with the document root, never with "|").
const char* const kNoCgiPattern = "|$";

// Monotonic, so that setting the wall clock never ends (or keeps alive) a plug-in.
std::atomic<std::int64_t> watchdog_time_{0};

std::int64_t monotonicNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string withoutLineFeeds(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\n') out += c;
  return out;
}

void writeAll(mg_connection* conn, const std::string& bytes) { mg_write(conn, bytes.data(), bytes.size()); }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

void refuseBodyLength(mg_connection* conn) {
  // Null when the header is absent, hence the empty text in the log call.
  const char* length = mg_get_header(conn, "Content-Length");
  oopsrv::Log(0, "request refused, its body length is not accepted: '" +
                     requestchecks::cutForLog(length ? length : "") + "'");
  writeAll(conn, oopwire::exceptionReply());
}

}  // namespace

void oopsrv::ServerStop::operator()(mg_context* ctx) const {
  // mg_stop waits for the server's threads to finish, so no handler is running once it returns.
  if (ctx != nullptr) mg_stop(ctx);
}

OopLogBuffer& oopsrv::logBuffer() {
  // A local static exists from its first use, so Log works wherever it is called from.
  static OopLogBuffer buffer;
  return buffer;
}

oopsrv::oopsrv(bool jsonLineFeed) : jsonLineFeed_(jsonLineFeed) {
  logBuffer().clear();
  // Sets the time before the thread exists; otherwise the first check could measure from zero and
  // end the process at once.
  tapdog();
  watchdog_ = std::thread(&oopsrv::watchdog_thread, this);
}

oopsrv::~oopsrv() {
  {
    // Set under the mutex so that the notification cannot fall between the thread's test of the
    // flag and its wait.
    std::lock_guard<std::mutex> lock(wdogMutex_);
    stopWatchDog_ = true;
  }
  wdogWake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  // Does nothing more when a derived destructor has already stopped the server.
  stophttpserver();
}

void oopsrv::stophttpserver() { ctx_.reset(); }

oopsrv::OOP_SRV_STATE oopsrv::starthttpserver(const std::string& documentRoot, const std::string& threads,
                                              const std::string& ports) {
  // Name and value alternate, and the null pointer ends the list.
  const char* options[] = {"listening_ports", ports.c_str(),   "num_threads",
                           threads.c_str(),   "document_root", documentRoot.c_str(),
                           "cgi_pattern",     kNoCgiPattern,   nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = &oopsrv::event_handler;
  callbacks.http_error = &oopsrv::http_error;
  // Passing this makes it the user_data that event_handler casts back to oopsrv.
  ctx_.reset(mg_start(&callbacks, this, options));
  if (!ctx_) {
    srvState_ = OOP_SRV_NOT_RUNNING;
    lastError_ = "Failed to start http server...";
    Log(0, lastError_);
    return srvState_;
  }
  mg_server_port bound[4] = {};
  const int n = mg_get_server_ports(ctx_.get(), 4, bound);
  // Only the first bound port is kept.
  port_ = n > 0 ? bound[0].port : 0;
  srvState_ = OOP_SRV_RUNNING;
  lastError_.clear();
  const char* own = mg_get_option(ctx_.get(), "listening_ports");
  Log(2, "Plugin has started on: " + ports + "...");
  Log(2, std::string("plugin server started on '") + (own ? own : "") + "'");
  Log(2, "plugin document root: '" + documentRoot + "'");
  Log(2, "plugin threads: " + threads);
  Log(2, std::string("http server version:") + mg_version());
  return srvState_;
}

// Without an override the reply holds just jsonrpc and id.
void oopsrv::ResponseRequiredCB(const Json::Value&, Json::Value&) {}

void oopsrv::NoResponseCB(const Json::Value&) {}

// Leaves the text empty, in which case event_handler writes nothing for a status request.
void oopsrv::getStatusJSON(std::string&) {}

void oopsrv::shutdownnow() {}

// Polls srvState_ once a second. A shutdown request does not change that state; the process then
// ends through the watchdog's _Exit instead of a return from here.
void oopsrv::OOPSRV_WAITUNTILDONE() {
  while (srvState_ == OOP_SRV_RUNNING) delay(1000);
}

void oopsrv::Log(OOP_LOG_LEVEL level, const std::string& text) {
  const std::time_t now = std::time(nullptr);
  char when[64] = {};
  // ctime_r ends its text with a line feed, which is stripped below together with those in the
  // message.
  if (ctime_r(&now, when) == nullptr) when[0] = '\0';
  logBuffer().append(OopLogLine{withoutLineFeeds(when), level, withoutLineFeeds(text)});
}

void oopsrv::setWDogSecsTimeout(int seconds) { wdogSecsTimeout_ = seconds; }

void oopsrv::tapdog() { watchdog_time_ = monotonicNow(); }

void oopsrv::delay(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

std::string oopsrv::escapeJsonString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '/':
        out += "\\/";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void oopsrv::watchdog_thread(oopsrv* self) {
  tapdog();
  std::unique_lock<std::mutex> lock(self->wdogMutex_);
  while (!self->stopWatchDog_) {
    // May wake early, by notification or for no reason; that does no harm, because the flag and
    // the elapsed time are tested afresh each time.
    self->wdogWake_.wait_for(lock, std::chrono::milliseconds(500));
    if (self->stopWatchDog_) break;
    // Division drops the fraction, so with a timeout of 120 the process ends once 121 full seconds
    // have passed. A tap that lands between the two clock readings gives a tiny negative
    // difference, which truncates to 0 and not to a timeout.
    const std::int64_t elapsed = (monotonicNow() - watchdog_time_.load()) / 1000000000;
    if (elapsed < 0 || elapsed > self->wdogSecsTimeout_) {
      Log(3, "plugin watchdog has timed out - kill process...");
      // Last chance to let the devices go, since _Exit runs no destructors.
      self->shutdownnow();
      // _Exit need not flush open streams, so it is done here.
      std::fflush(nullptr);
      // Not exit(): request threads are still running and must not see the
      // process's static objects destroyed under them.
      std::_Exit(0);
    }
  }
  Log(3, "oopsrv:: watchdog is shutting down now...");
}

int oopsrv::event_handler(mg_connection* conn) {
  // Comes before the sender check, so a refused request also restarts the idle count.
  tapdog();
  const mg_request_info* info = mg_get_request_info(conn);
  // Returning 1 tells CivetWeb that the request has been dealt with, so it does not go on to serve
  // a file itself.
  if (info == nullptr || info->local_uri == nullptr) return 1;
  auto* self = static_cast<oopsrv*>(info->user_data);
  if (self == nullptr) return 1;

  if (!requestchecks::isFromLocalService(mg_get_header(conn, "Host"), mg_get_header(conn, "Origin"),
                                         mg_get_header(conn, "Sec-Fetch-Site"), info->server_port)) {
    writeAll(conn, oopwire::forbiddenReply());
    return 1;
  }

  const std::string path = info->local_uri;
  // Paths match by substring and the first hit wins: "/status.js" is answered as a status request,
  // not as a file.
  if (contains(path, "/shutdown")) {
    writeAll(conn, oopwire::htmlReply(oopwire::stopPage()));
    self->shutdownnow();
    // Written and released first, then ended: with whole seconds compared as greater than 2, the
    // process goes about 3 seconds after the last request. Another request in that time restarts
    // the count.
    self->setWDogSecsTimeout(2);
  } else if (contains(path, "/status")) {
    std::string status;
    self->getStatusJSON(status);
    if (!status.empty()) writeAll(conn, oopwire::htmlReply(status));
  } else if (contains(path, "/scripts") || contains(path, "/css") || contains(path, "/images") ||
             contains(path, ".ico") || contains(path, ".cgi") || contains(path, ".php") ||
             contains(path, ".js")) {
    // No client of the plug-in asks for files: closed without a response,
    // so nothing under the document root is ever served or run.
  } else if (contains(path, "/getversion")) {
    writeAll(conn, oopwire::htmlReply(oopwire::versionBody(self->getVersion(), self->getPluginName())));
  } else if (info->request_method == nullptr || std::string(info->request_method) != "POST") {
    writeAll(conn, oopwire::forbiddenReply());
  } else {
    self->dispatchJsonRpc(conn);
  }
  return 1;
}

// Returning 1 lets CivetWeb send its own error page; 0 means that the answer has been written
// here. The sender check is repeated because event_handler has not run for such a request.
int oopsrv::http_error(mg_connection* conn, int status, const char* /*message*/) {
  // The web server refuses a Content-Length that is negative or not a number (411) before
  // the request reaches event_handler; such a body length gets the framework's refusal too.
  if (status != 411) return 1;
  tapdog();
  const mg_request_info* info = mg_get_request_info(conn);
  const bool local = info != nullptr && requestchecks::isFromLocalService(
                                            mg_get_header(conn, "Host"), mg_get_header(conn, "Origin"),
                                            mg_get_header(conn, "Sec-Fetch-Site"), info->server_port);
  if (local)
    refuseBodyLength(conn);
  else
    writeAll(conn, oopwire::forbiddenReply());
  return 0;
}

int oopsrv::getContentData(mg_connection* conn, std::string& body) {
  std::size_t want = 0;
  if (!requestchecks::bodyLength(mg_get_header(conn, "Content-Length"), want)) return -1;
  // One extra zero byte guarantees a terminator for the assignment below.
  std::vector<char> buffer(want + 1, '\0');
  std::size_t got = 0;
  while (got < want) {
    // mg_read may deliver less than asked, so it is repeated until the wanted count is reached,
    // the data ends or an error occurs.
    const int n = mg_read(conn, buffer.data() + got, want - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Copies up to the first zero byte, so the body can be shorter than the returned count.
  body.assign(buffer.data());
  return static_cast<int>(got);
}

std::string oopsrv::writeJson(const Json::Value& value) const {
  Json::StreamWriterBuilder builder;
  // An empty indentation puts the whole document on one line.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::string text = Json::writeString(builder, value);
  // Added before framing, so Content-Length includes it.
  if (jsonLineFeed_) text += '\n';
  return text;
}

void oopsrv::dispatchJsonRpc(mg_connection* conn) {
  std::string body;
  if (getContentData(conn, body) < 0) {
    refuseBodyLength(conn);
    return;
  }
  // A body without this word is dropped without any reply.
  if (!contains(body, "jsonrpc")) return;
  try {
    Json::Value request;
    std::string errors;
    Json::CharReaderBuilder readerBuilder;
    std::unique_ptr<Json::CharReader> reader(readerBuilder.newCharReader());
    if (!reader->parse(body.data(), body.data() + body.size(), &request, &errors)) {
      Log(0, "error parsing '" + errors + "'  json: '" + requestchecks::cutForLog(body) + "'");
      writeAll(conn, oopwire::parseErrorReply("error parsing '" + errors + "'  json: '" + body + "'"));
      return;
    }
    // Reading through const yields null for a missing member, and asString makes that "", so a
    // request without an id counts as a notification. A root that is an array makes the lookup
    // throw, which ends in the code-5 reply.
    const Json::Value& constRequest = request;
    const std::string method = constRequest["method"].asString();
    // A numeric id is echoed as text: 7 comes back as "7".
    const std::string id = constRequest["id"].asString();
    Json::Value reply(Json::objectValue);
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    // Tested before the id, so getlogs is answered even when it has none.
    if (contains(method, "getlogs")) {
      answerGetlogs(conn, reply);
    } else if (!id.empty()) {
      ResponseRequiredCB(constRequest, reply);
      // Written only after the callback has returned, so an exception inside it leads to one error
      // reply and not to two replies.
      writeAll(conn, oopwire::jsonReply(writeJson(reply)));
    } else {
      Log(2, "jsonrpc notification received for method:'" + requestchecks::cutForLog(method) + "'");
      NoResponseCB(constRequest);
    }
  } catch (const std::exception& e) {
    Log(0, std::string("caught an exception while reading jsonrpc  ") + e.what());
    writeAll(conn, oopwire::exceptionReply());
  }
}

void oopsrv::answerGetlogs(mg_connection* conn, Json::Value& reply) {
  // Empties the buffer, so the next getlogs returns only what was logged since. With no lines the
  // client gets an empty text/plain body, not JSON.
  const std::vector<OopLogLine> lines = logBuffer().takeAll();
  if (lines.empty()) {
    writeAll(conn, oopwire::emptyReply());
    return;
  }
  Json::Value result(Json::arrayValue);
  for (const OopLogLine& line : lines) {
    Json::Value entry(Json::objectValue);
    entry["utctime"] = line.utctime;
    entry["loglevel"] = line.loglevel;
    // writeJson escapes the string once more, so a client sees these escapes after parsing: a
    // message a"b arrives as a\"b.
    entry["logmsg"] = escapeJsonString(line.logmsg);
    result.append(entry);
  }
  reply["owner"] = getPluginName();
  reply["result"] = result;
  writeAll(conn, oopwire::jsonReply(writeJson(reply)));
}
