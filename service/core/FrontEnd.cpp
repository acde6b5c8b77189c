#include "FrontEnd.h"

#include "CoreNeighbours.h"
#include "MsgDispatcher.h"
#include "RequestGuard.h"
#include "ServiceState.h"
#include "SessionMgr.h"
#include "Signals.h"
#include "TerminateSelf.h"
#include "urlUtils.h"
#include "wispconfig.h"
#include "wisplog.h"

#include <civetweb.h>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = boost::filesystem;

namespace {
const size_t kCookieBuf = 256;
const size_t kMaxDecodedValue = 1023;

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The status line and header lines (each ending in CRLF), then the body. The
// server closes every connection after one reply, which HTTP/1.1 wants said.
// One write: a reply split in two can lose its body when the server starts
// stopping in between.
void sendReply(mg_connection* conn, const std::string& head, const std::string& body) {
  const std::string bytes = head + "Connection: close\r\n\r\n" + body;
  mg_write(conn, bytes.data(), bytes.size());
}

// Status line with the default header and an empty body, as a command reply.
int sendPlain(mg_connection* conn, int status) {
  sendReply(conn,
            (boost::format("HTTP/1.1 %d %s\r\n%sContent-Length: %d\r\n") % status %
             HttpCmd::GetHttpDesc(status) % HttpCmd::GetDefaultCacheContentTypeHdr() % 0)
                .str(),
            "");
  return status;
}

bool hasDotDotComponent(const std::string& path) {
  std::stringstream ss(path);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part == "..") return true;
  }
  return false;
}

int serveFile(mg_connection* conn, const std::string& path) {
  wisplog* log = wisplog::GetInstance();
  const std::string decoded = urlUtils().url_decode(path);
  fs::path root;
  if (contains(path, "docs/")) {
    root = fs::path(wispconfig().getValue("kel.AppPathDir", "")) / "../Resources/htdocs";
  } else {
    root = CoreNeighbours::current().writeDirectory();
  }
  const std::string full = root.string() + decoded;
  // Nothing outside the root is read: a ".." (however it was encoded) or an
  // embedded NUL is answered like a missing file.
  std::ifstream in;
  // Without a write directory the path would be read from the file system's root.
  if (!root.empty() && !hasDotDotComponent(decoded) && decoded.find('\0') == std::string::npos &&
      decoded.find('\\') == std::string::npos) {
    log->LogFmt(LL_DBG2, "wisp", "opening file [%s]", full.c_str());
    if (!fs::is_directory(full)) in.open(full, std::ios::binary);
  }
  if (!in.is_open()) {
    log->Log(LL_WARN, "", "Unable to open " + full);
    return sendPlain(conn, 404);
  }
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  wispconfig config;
  std::string head = (boost::format("HTTP/1.1 200 OK\r\nDate:%s\r\nServer: KEL/%s (%s)\r\n") %
                      urlUtils().getCurHTTPDate(0) % config.GetAppVersion() % config.GetOSPlatform())
                         .str();
  if (contains(path, ".htm")) {
    head += "Content-Type: text/html; charset=utf-8\r\n";
  } else if (contains(path, ".js")) {
    head += "Content-Type: application/javascript\r\n";
  } else if (contains(path, ".pdf")) {
    head += "Content-Type: application/pdf\r\n";
  }
  head += (boost::format("Content-Length:%d\r\n") % body.size()).str();
  sendReply(conn, head, body);
  return 200;
}

int servePage(mg_connection* conn, const std::string& path) {
  if (path == "/login.html") return 0;
  std::string sid, user;
  GetSessionId(conn, sid, user);
  if (SessionMgr::GetInstance()->IsValid(sid.c_str(), user.c_str())) return 0;
  sendReply(conn,
            (boost::format("HTTP/1.1 302 Found\r\nSet-Cookie: original_url=%s\r\nLocation: %s\r\n") %
             cookieSafe(path) % "/login.html")
                .str(),
            "");
  return 302;
}

int serveShutdown(mg_connection* conn) {
  const std::string page = "<html><body bgcolor='#EEECE1' lang=EN-US>Shutting down wisp...</body></html>";
  sendReply(
      conn,
      (boost::format("HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/html\r\nContent-Disposition: "
                     "inline\r\nContent-Length: %d\r\n") %
       page.size())
          .str(),
      page);
  term_handler(111);
  return 200;
}

int dispatch(mg_connection* conn, MsgDispatcher* dispatcher, const mg_request_info* ri,
             const std::string& path) {
  std::string sid, user;
  GetSessionId(conn, sid, user);
  std::vector<HttpHdr> headers;
  for (int i = 0; i < ri->num_headers; ++i)
    headers.push_back({ri->http_headers[i].name, ri->http_headers[i].value});
  QueryParams params;
  init_query_params(ri->query_string, params);
  if (path == "/authorize") {
    // An offline sign-in takes the password from the cookie, never from the query.
    if (params["offline"] == "1") params["password"] = GetCookie(conn, "offlined");
  }
  if (path == "/getServicesList" || path == "/getFilters") {
    for (const char* name : {"avionics", "servicetype", "aircraft", "smartfolder"}) {
      std::string& value = params[name];
      if (value.empty()) value = boost::replace_all_copy(GetCookie(conn, name), "%20", " ");
    }
  }
  std::string respHeader, respBody;
  const int code = dispatcher->HandleRequest(path.c_str(), sid.c_str(), user.c_str(), params, headers,
                                             respHeader, respBody);
  int status = 200;
  if (respHeader.empty()) {
    status = code == 0 ? 200 : code == -1 ? 501 : 500;
    respHeader = (boost::format("HTTP/1.1 %d %s\r\n%s") % status % HttpCmd::GetHttpDesc(status) %
                  HttpCmd::GetDefaultCacheContentTypeHdr())
                     .str();
  } else if (HttpCmd::IsHttpCode(code)) {
    status = code;
  }
  sendReply(conn, (boost::format("%sContent-Length: %d\r\n") % respHeader % respBody.size()).str(), respBody);
  return status;
}

int answer(mg_connection* conn, MsgDispatcher* dispatcher, const mg_request_info* ri) {
  const std::string path = ri->local_uri != nullptr ? ri->local_uri : "";
  const std::string query = ri->query_string != nullptr ? ri->query_string : "";
  const char* cookie = mg_get_header(conn, "Cookie");
  wisplog* log = wisplog::GetInstance();
  const LOG_LEVEL level = (contains(path, "/listen") && ri->query_string == nullptr) ? LL_DBG3 : LL_DBG2;
  if (log->IsEnabled(level)) {
    log->LogFmt(level, "wisp", "evt handler: uri [%s] query_string [%s]", path.c_str(),
                maskFields(query, '&', {"password", "proxy.pwd"}).c_str());
    log->LogFmt(level, "wisp", "cookie: [%s]",
                maskFields(cookie != nullptr ? cookie : "", ';', {"session", "offlined"}).c_str());
  }

  if (contains(path, "reports/") || contains(path, "docs/Help/") || contains(path, "docs/Notes/") ||
      contains(path, "docs/Proxy/") || contains(path, "/htdocsrw")) {
    return serveFile(conn, path);
  }
  if (contains(path, ".html") || contains(path, ".htm") || path == "/") return servePage(conn, path);
  if (contains(path, "/scripts") || contains(path, "/css") || contains(path, "/images") ||
      contains(path, ".ico") || contains(path, ".pdf")) {
    return 0;
  }
  // The API and /shutdown act; a page of another site must not reach them
  // through the user's browser.
  if (isCrossSiteRequest(mg_get_header(conn, "Sec-Fetch-Site"), mg_get_header(conn, "Origin"),
                         ri->server_port)) {
    return sendPlain(conn, 403);
  }
  if (contains(path, "/shutdown")) return serveShutdown(conn);
  return dispatch(conn, dispatcher, ri, path);
}
}  // namespace

int event_handler(mg_connection* conn, MsgDispatcher* dispatcher) {
  const mg_request_info* ri = mg_get_request_info(conn);
  if (ri == nullptr) return 0;
  // A name other than the bound address means a page reached us through a
  // host name it controls (DNS rebinding).
  if (!isAllowedHost(mg_get_header(conn, "Host"), ri->server_port)) return sendPlain(conn, 403);
  if (s_shutdown) return 0;
  wisplog* log = wisplog::GetInstance();
  // A command that ends the service has its reply written before the terminate goes out.
  const TerminateAfterReply replyFirst;
  try {
    return answer(conn, dispatcher, ri);
  } catch (const boost::exception& e) {
    log->LogFmt(LL_ERROR, "", "Event exception caught: %s", boost::diagnostic_information(e).c_str());
  } catch (const std::exception& e) {
    log->LogFmt(LL_ERROR, "", "Event exception caught: %s", e.what());
  } catch (...) {
    log->Log(LL_ERROR, "", "Event exception caught");
  }
  return 0;
}

std::string GetCookie(mg_connection* conn, const char* name) {
  char buf[kCookieBuf];
  const int n = mg_get_cookie(mg_get_header(conn, "Cookie"), name, buf, sizeof buf);
  // -1 missing; -2 when the value (256 characters or more) does not fit with its terminating zero.
  if (n < 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

void GetSessionId(mg_connection* conn, std::string& sessionId, std::string& userName) {
  sessionId = GetCookie(conn, "session");
  userName = GetCookie(conn, "kelxuser");
}

void init_query_params(const char* query, QueryParams& params) {
  if (query == nullptr || *query == '\0') return;
  const std::string q = query;
  wisplog* log = wisplog::GetInstance();
  size_t pos = 0;
  for (;;) {
    const size_t eq = q.find('=', pos);
    if (eq == std::string::npos) return;
    const std::string name = q.substr(pos, eq - pos);
    const size_t amp = q.find('&', eq + 1);
    std::string value = q.substr(eq + 1, amp == std::string::npos ? std::string::npos : amp - eq - 1);
    const bool isPassword = boost::iequals(name, "password");
    if (value.size() <= kMaxDecodedValue && !(isPassword && HttpCmd::IsHashFreeKey(value))) {
      std::string buf(value.size() + 1, '\0');
      const size_t n = urlUtils().url_decode(value.c_str(), value.size(), &buf[0], buf.size());
      value = buf.substr(0, n);
    }
    if (params.emplace(name, value).second) {
      const bool secret = isPassword || boost::iequals(name, "proxy.pwd");
      log->LogFmt(LL_DBG3, "wisp", "added qvar: [%s] -> [%s]", name.c_str(), secret ? "***" : value.c_str());
    }
    if (amp == std::string::npos) return;
    pos = amp + 1;
  }
}

namespace {
// Where the value of a named field starts in one piece, or npos. A name counts
// wherever it stands in the piece and with blanks before its "=": the web
// server's cookie lookup is that lenient, and a browser or a page may send any
// of these forms, so the mask must not depend on this parser's reading.
size_t secretValueStart(const std::string& piece, std::initializer_list<const char*> names) {
  size_t best = std::string::npos;
  for (const char* n : names) {
    const std::string name = n;
    auto it = piece.begin();
    for (;;) {
      it = std::search(it, piece.end(), name.begin(), name.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
      });
      if (it == piece.end()) break;
      size_t at = static_cast<size_t>(it - piece.begin()) + name.size();
      while (at < piece.size() && std::isspace(static_cast<unsigned char>(piece[at]))) ++at;
      if (at < piece.size() && piece[at] == '=') {
        best = std::min(best, at + 1);
        break;
      }
      ++it;
    }
  }
  return best;
}
}  // namespace

std::string maskFields(const std::string& text, char sep, std::initializer_list<const char*> names) {
  std::string out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(sep, pos);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(pos, end - pos);
    const size_t value = secretValueStart(piece, names);
    if (value != std::string::npos) piece = piece.substr(0, value) + "***";
    out += piece;
    if (end == text.size()) break;
    out += sep;
    pos = end + 1;
  }
  return out;
}

std::string cookieSafe(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F || c == ' ' || c == '"' || c == '\\' || c == ';' || c == ',' || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
