/*
 * Performs HTTP GET, HEAD, PUT and POST requests through libcurl, with the body going to a string
 * or to the end of a file, and turns the outcome into a RETCODE. Each request creates its own
 * Session, adds the url, headers, cookies, redirect and proxy options it needs, runs commonperform
 * and lets finish judge the result. Options must be in place before commonperform. The status code
 * and the online flag stay in the object until the next request overwrites them, while cookies
 * pass between requests only through the jar file. The header helpers search the lines that a
 * request collected.
 */
#include "httpcli.h"

#include "CovCheck.h"
#include "LogMask.h"
#include "Md5Hash.h"
#include "ServiceState.h"
#include "httpcli_settings.h"
#include "wispconfig.h"
#include "wisplog.h"

#include <curl/curl.h>
#include <strings.h>

#include <boost/format.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

const char* const kTag = "httpcli";

// Process-wide library initialisation, once, before any thread starts.
class httpcli_init {
 public:
  httpcli_init() {
    const CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
    wisplog::GetInstance()->LogFmt(LL_DBG2, kTag, "global curl init [%d]\n", static_cast<int>(rc));
  }
};
// Constructed during static initialisation, so the global init has run before main starts. The
// logger is used at that moment too and must not depend on anything main sets up.
httpcli_init s_autoobj;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// Frees the whole chain from its head, so exactly one owner may hold the head pointer.
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
// The result of fclose is lost here. That is enough for a file being read; get_to_file closes its
// output by hand in order to see a write error.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

wisplog* logger() { return wisplog::GetInstance(); }

// "https://host/a/b.php?x=1" -> "/b.php": what the elapsed-time line shows.
std::string lastSegment(const std::string& url) {
  // Without a '?' find returns npos and substr keeps the whole url. Cutting the query first also
  // keeps a slash inside a parameter from being taken for the last one.
  std::string s = url.substr(0, url.find('?'));
  const size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash);
}

// A prefix test, not a full name test: "Content" matches "Content-Type: x" as well. Callers that
// need the exact name include the colon, as with "Range:".
bool startsWithNoCase(const std::string& line, const std::string& name) {
  return line.size() >= name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0;
}

// From `start` to the first CR, ';' or end, the first character always taken.
std::string valueFrom(const std::string& line, size_t start) {
  if (start >= line.size() || line[start] == '\r' || line[start] == '\n') return "";
  // For "text/html; charset=x" with start 0 the search stops at the ';' and the result is
  // "text/html".
  const size_t end = line.find_first_of("\r;", start + 1);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Measures from construction to an explicit done(). There is no logging destructor, so a request
// that returns early leaves no line.
class ElapsedLog {
 public:
  explicit ElapsedLog(const std::string& url) : url_(url), start_(std::chrono::steady_clock::now()) {}
  void done() const {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    // Only requests of 101 ms or more are logged: 100999 microseconds is still silent, 101000
    // prints as 101 ms.
    if (us <= 100999) return;
    try {
      logger()->Log(LL_DBG2, kTag,
                    (boost::format("Request %1% in %2% ms.") % lastSegment(url_) % (us / 1000)).str());
    } catch (const std::invalid_argument& e) {
      logger()->LogFmt(LL_ERROR, kTag, "argument exception caught: [%s]", e.what());
    } catch (const std::logic_error& e) {
      logger()->LogFmt(LL_ERROR, kTag, "logic exception caught: [%s]", e.what());
    }
  }

 private:
  std::string url_;
  std::chrono::steady_clock::time_point start_;
};

// What the library's progress calls reach: the service's stop, which ends a
// maker request whatever the peer does, and the caller's own callback.
struct ProgressRelay {
  // Lives inside the Session because libcurl keeps a pointer to it for the whole transfer.
  bool stopWithService = false;
  httpcli_progress_cb cb = nullptr;
  void* ctx = nullptr;

  bool stopping() const { return stopWithService && s_shutdown.load(); }
};

// Called about once a second even while nothing arrives.
int xferinfo(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  const auto* relay = static_cast<ProgressRelay*>(clientp);
  // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK. The stop is tested
  // before the caller's callback, so a callback that returns 0 cannot hold up the shutdown.
  if (relay->stopping()) return 1;
  if (relay->cb == nullptr) return 0;
  // The caller's result goes back unchanged, so its non-zero value cancels the transfer in the
  // same way.
  return relay->cb(relay->ctx, static_cast<double>(dltotal), static_cast<double>(dlnow),
                   static_cast<double>(ultotal), static_cast<double>(ulnow));
}

}  // namespace

// One library handle with what must live exactly as long as it.
struct httpcli::Session {
  std::unique_ptr<CURL, CurlDeleter> handle;
  std::unique_ptr<curl_slist, SlistDeleter> requestHeaders;
  std::vector<std::string>* responseHeaders = nullptr;
  ProgressRelay progress;
  // libcurl writes here during the request. The Session stays at one heap address, so the pointer
  // handed over in InitSession remains valid.
  char error[CURL_ERROR_SIZE] = {0};

  CURL* h() const { return handle.get(); }
  const char* errorText(int code) const {
    // The buffer stays empty for errors that have no detailed message; the general text for the
    // code is used then.
    return error[0] != '\0' ? error : curl_easy_strerror(static_cast<CURLcode>(code));
  }
};

namespace {

// curl_easy_setopt is variadic and does not convert its argument, so T has to be exactly the type
// the option expects. That is why callers write 1L or cast to long or curl_off_t. A rejected
// option is logged and the request goes on without it.
template <typename T>
void setopt(CURL* h, CURLoption opt, T value) {
  const CURLcode rc = curl_easy_setopt(h, opt, value);
  if (rc != CURLE_OK) {
    logger()->LogFmt(LL_DBG2, kTag, "curl error: [%d:%s]", static_cast<int>(rc), curl_easy_strerror(rc));
  }
}

}  // namespace

httpcli::httpcli() = default;

// A plug-in is told to stop by a request of its own while the service stops,
// so the plug-in client's requests are not cut.
httpcli::httpcli(bool ignoreProxy)
    : cookieJarPath_(getCookieJarPath()),
      ignoreProxy_(ignoreProxy),
      lowSpeedGuard_(false),
      stopWithService_(false) {}

httpcli::~httpcli() = default;

// Sets what all requests have in common and leaves url, body, headers and proxy to the caller. It
// returns null only when libcurl gives no handle, which callers report as RC_NO_HANDLE.
std::unique_ptr<httpcli::Session> httpcli::InitSession() {
  auto session = std::make_unique<Session>();
  session->handle.reset(curl_easy_init());
  if (!session->handle) {
    logger()->Log(LL_ERROR, kTag, "curl lib init failed");
    return nullptr;
  }
  CURL* h = session->h();
  setopt(h, CURLOPT_ERRORBUFFER, session->error);
  setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_));
  if (lowSpeedGuard_) {
    // A peer that stops sending would otherwise hold a job thread for ever.
    uint32_t stalled = stallTime_;
    // The first non-zero value wins: the object's own stall time, then the configured one, then
    // the connect timeout. With 0, 0 and 180 a stalled transfer ends after 180 seconds.
    if (stalled == 0) stalled = httpcli_settings::lowSpeedTime();
    if (stalled == 0) stalled = timeout_;
    // Together these abort a transfer that stays below 1 byte per second for the given number of
    // seconds. A slow but moving download is not affected.
    setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stalled));
  }
  // Limits the whole request, in milliseconds; 0 means no such limit, which leaves large downloads
  // to the stall check.
  if (requestLimitMs_ != 0) setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(requestLimitMs_));
  setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // With no configured file libcurl keeps its default certificate store; peer and host name checks
  // are on in both cases.
  const std::string ca = httpcli_settings::caFile();
  if (!ca.empty()) setopt(h, CURLOPT_CAINFO, ca.c_str());
  // Keeps libcurl from using signals for its timeouts, which would not work in a process with
  // several threads.
  setopt(h, CURLOPT_NOSIGNAL, 1L);
  session->progress.stopWithService = stopWithService_;
  // Without the service stop no progress function is installed here; get_to_file installs it later
  // if its caller passed a callback.
  if (stopWithService_) watchProgress(*session);
  return session;
}

void httpcli::watchProgress(Session& session) {
  setopt(session.h(), CURLOPT_XFERINFOFUNCTION, &xferinfo);
  setopt(session.h(), CURLOPT_XFERINFODATA, &session.progress);
  // libcurl makes no progress calls by default, so the function set above would stay idle without
  // this.
  setopt(session.h(), CURLOPT_NOPROGRESS, 0L);
}

void httpcli::SetProxyOpt(Session* session) {
  if (session == nullptr || !session->handle) {
    logger()->Log(LL_ERROR, kTag, "A bad pointer was passed too: SetProxyOpt()");
    return;
  }
  CURL* h = session->h();
  // Set even when empty: an empty proxy also keeps the environment's proxy variables out,
  // and an empty exemption list keeps no_proxy from bypassing a configured proxy.
  setopt(h, CURLOPT_NOPROXY, "");
  if (ignoreProxy_) {
    logger()->Log(LL_DBG3, kTag, "ignoring proxy settings for this httpcli instantiation");
    setopt(h, CURLOPT_PROXY, "");
    return;
  }
  wispconfig cfg;
  wispconfig::PROXY_CONFIG proxy;
  // A failed read, a disabled proxy or an empty address all lead to a direct connection.
  if (!cfg.GetProxyConfig(proxy) || !proxy.enabled || proxy.proxy.empty()) {
    setopt(h, CURLOPT_PROXY, "");
    return;
  }
  // libcurl copies string options, so the local proxy settings may go out of scope before the
  // request runs.
  setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
  logger()->LogFmt(LL_INFO, kTag, "Using http proxy [%s]", LogMask::maskUrl(proxy.proxy).c_str());
  if (proxy.auth) {
    setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    // User name and password are passed separately, so a ':' inside the name is not taken for the
    // separator.
    setopt(h, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
    setopt(h, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
    logger()->Log(LL_INFO, kTag, "http proxy basic authentication is enabled");
  }
}

// Adds a Date line to the headers and a digest to the url. It must run before setRequestHeaders,
// or the new line would miss the request. Without a header vector the url is returned unchanged.
std::string httpcli::appendCovCheckToUrl(const std::string& url, std::vector<std::string>* requestHeaders) {
  if (requestHeaders == nullptr) {
    logger()->Log(LL_WARN, kTag, "Request headers missing.");
    return url;
  }
  // The header and the digest use this one text; two separate clock readings could differ by a
  // second.
  const std::string date = CovCheck::dateText(std::time(nullptr));
  requestHeaders->push_back("Date: " + date);
  // "/a.php" gets "?cov_check=..." and "/a.php?x=1" gets "&cov_check=...".
  const char sep = url.find('?') == std::string::npos ? '?' : '&';
  return url + sep + "cov_check=" + CovCheck::digest(date, CovCheck::builtInKey());
}

void httpcli::setCookies(Session& session) {
  // An empty file name switches the cookie engine on for this handle only.
  setopt(session.h(), CURLOPT_COOKIEFILE, cookieJarPath_.c_str());
  // libcurl writes the jar when the handle is cleaned up, that is when the Session is destroyed at
  // the end of the request. Without a path the cookies last for that one request.
  if (!cookieJarPath_.empty()) setopt(session.h(), CURLOPT_COOKIEJAR, cookieJarPath_.c_str());
}

void httpcli::setRedirects(Session& session, const std::string& url) {
  setopt(session.h(), CURLOPT_FOLLOWLOCATION, 1L);
  // A fourth redirect ends the request with an error instead of being followed.
  setopt(session.h(), CURLOPT_MAXREDIRS, 3L);
  // The pass hash travels in the query: never let a redirect drop TLS.
  const bool secure = startsWithNoCase(url, "https:");
  // A request that starts with http may move to https, but one that starts with https may not go
  // back; libcurl then fails the transfer.
  setopt(session.h(), CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
}

bool httpcli::setRequestHeaders(Session& session, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    curl_slist* next = curl_slist_append(session.requestHeaders.get(), line.c_str());
    if (next == nullptr) return false;
    // Appending to a non-empty list returns the same head pointer. A reset without this release
    // would free the very list that was just extended. The release waits for the null check
    // because a failed append leaves the old list in place, still to be freed.
    session.requestHeaders.release();
    session.requestHeaders.reset(next);
  }
  // libcurl does not copy this list; the Session owns it until the transfer is over.
  setopt(session.h(), CURLOPT_HTTPHEADER, session.requestHeaders.get());
  return true;
}

// A null vector means the caller does not want the headers. libcurl reports every header line it
// receives, so the status line and the lines of followed redirects are collected too.
void httpcli::collectResponseHeaders(Session& session, std::vector<std::string>* lines) {
  if (lines == nullptr) return;
  session.responseHeaders = lines;
  setopt(session.h(), CURLOPT_HEADERFUNCTION, &httpcli::write_to_vector);
  setopt(session.h(), CURLOPT_HEADERDATA, lines);
}

int httpcli::commonperform(Session& session) {
  // A request begun after the stop is not sent at all.
  const CURLcode rc =
      session.progress.stopping() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(session.h());
  // Only a failed host name lookup counts as offline. A refused connection, a timeout or a stop
  // leaves the flag true.
  online_ = rc != CURLE_COULDNT_RESOLVE_HOST;
  logger()->Log(LL_DBG2, "httpcli::commonperform", online_ ? "online" : "offline...");
  long status = 0;
  if (curl_easy_getinfo(session.h(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) statusCode_ = status;
  return static_cast<int>(rc);
}

// A transport error outranks the status, since a 200 may have arrived before the transfer broke
// off. Otherwise 200 is a success, and 206 too where the caller accepts partial content; 204 or
// 404 give RC_FAILED.
httpcli::RETCODE httpcli::finish(Session&, int code, bool accept206) {
  if (code != CURLE_OK) return native_err_to_rc(code);
  return statusCode_ == 200 || (accept206 && statusCode_ == 206) ? RC_OK : RC_FAILED;
}

httpcli::RETCODE httpcli::native_err_to_rc(int code) {
  if (code == CURLE_OK) return RC_OK;
  // Indexed by the library's code minus 2, for the codes 2..83.
  static const std::array<unsigned char, 82> table = {
      2,  1,  1,  3, 3,  4,  1,  1,  1,  1,  // 2..11
      1,  1,  1,  1, 1,  1,  1,  1,  1,  1,  // 12..21
      1,  1,  1,  1, 1,  8,  9,  1,  1,  1,  // 22..31
      1,  1,  1,  4, 1,  1,  1,  1,  1,  1,  // 32..41
      7,  1,  1,  1, 1,  1,  1,  1,  1,  1,  // 42..51
      1,  10, 10, 5, 6,  1,  10, 10, 10, 1,  // 52..61
      1,  1,  10, 1, 10, 1,  1,  1,  1,  1,  // 62..71
      1,  1,  1,  1, 1,  10, 1,  1,  1,  1,  // 72..81
      10, 10                                 // 82..83
  };
  // Codes without a table entry give the general failure, and the test keeps the index in range:
  // code 2 reads entry 0 and code 83 reads entry 81.
  if (code < 2 || code > 83) return RC_FAILED;
  return static_cast<RETCODE>(table[static_cast<size_t>(code - 2)]);
}

void httpcli::LogCurlErr(int code) {
  logger()->LogFmt(LL_DBG2, kTag, "curl error: [%d:%s]", code,
                   curl_easy_strerror(static_cast<CURLcode>(code)));
}

// Where get_to_file's body goes, and what decides whether it may go there.
struct httpcli::FileSink {
  // Both pointers are borrowed: get_to_file owns the file and the Session owns the handle.
  FILE* file;
  CURL* handle;
  bool rangeAsked;  // the request asked to continue a partial file
  bool checked = false;
  bool keep = true;
};

size_t httpcli::write_to_file(void* data, size_t size, size_t nmemb, void* sink) {
  if (logger()->IsEnabled(LL_DBG4)) {
    logger()->LogFmt(LL_DBG4, kTag, "curl write_to_file size:[%llu] nmemb:[%llu]",
                     static_cast<unsigned long long>(size), static_cast<unsigned long long>(nmemb));
  }
  auto* s = static_cast<FileSink*>(sink);
  if (!s->checked) {
    // The decision is made once, on the first block of the body, when the status is already known.
    // Testing again later would cut off data that has just been written.
    s->checked = true;
    long status = 0;
    curl_easy_getinfo(s->handle, CURLINFO_RESPONSE_CODE, &status);
    // An error page is no part of the data file it would be appended to.
    s->keep = status >= 200 && status < 300;
    // A server that ignores Range sends the whole file: start the file over
    // rather than append a second copy behind the part already there.
    if (s->keep && status == 200 && s->rangeAsked) {
      // Buffered data goes out before the cut, so none of it can turn up afterwards. The file is
      // open for appending, so the next write starts at the new end, which is offset 0.
      std::fflush(s->file);
      // Returning 0 for a non-empty block makes libcurl stop with a write error, so the new copy
      // is not appended to the old part.
      if (ftruncate(fileno(s->file), 0) != 0) return 0;
      logger()->Log(LL_DBG1, kTag, "range ignored by the server, file restarted");
    }
  }
  // Reports the block as taken although it is dropped. The transfer then ends normally and finish
  // can judge the status; after a 404 the partial file is still as it was.
  if (!s->keep) return size * nmemb;
  // A short count (disk full) makes the library end the transfer with an error.
  return std::fwrite(data, size, nmemb, s->file) * size;
}

size_t httpcli::write_to_string(void* data, size_t size, size_t nmemb, void* text) {
  auto* s = static_cast<std::string*>(text);
  // Appends with an explicit length, because the data has no terminating zero and may contain zero
  // bytes. Text already in the caller's string stays in front.
  s->append(static_cast<const char*>(data), size * nmemb);
  if (logger()->IsEnabled(LL_DBG3)) {
    const std::string tail = s->size() > 16 ? s->substr(s->size() - 16) : *s;
    logger()->LogFmt(LL_DBG3, kTag, "curl write_to_string size:[%d] nmemb:[%d] [...%s]",
                     static_cast<int>(size), static_cast<int>(nmemb), tail.c_str());
  }
  return size * nmemb;
}

// libcurl delivers one complete header line for each call, with its line end still attached;
// valueFrom stops at that CR.
size_t httpcli::write_to_vector(void* data, size_t size, size_t nmemb, void* lines) {
  static_cast<std::vector<std::string>*>(lines)->emplace_back(static_cast<const char*>(data), size * nmemb);
  return size * nmemb;
}

httpcli::RETCODE httpcli::get(const char* url, std::string& body, std::vector<std::string>* requestHeaders,
                              std::vector<std::string>* responseHeaders) {
  if (url == nullptr || *url == '\0') {
    logger()->Log(LL_ERROR, kTag, "A url pointer was passed too: httpcli::get()");
    return RC_FAILED;
  }
  // Cleared first, so that a request which fails before any response does not show the status of
  // the one before.
  statusCode_ = 0;
  ElapsedLog elapsed(url);
  std::unique_ptr<Session> s = InitSession();
  if (!s) return RC_NO_HANDLE;
  std::vector<std::string> ownHeaders;
  std::vector<std::string>* headers = requestHeaders != nullptr ? requestHeaders : &ownHeaders;
  // Comes before the headers are set, because it may add one. The finished url is also what the
  // redirect rule, the request and the masked log line use.
  const std::string fullUrl = covCheck_ ? appendCovCheckToUrl(url, headers) : std::string(url);
  setCookies(*s);
  setRequestHeaders(*s, *headers);
  collectResponseHeaders(*s, responseHeaders);
  setRedirects(*s, fullUrl);
  SetProxyOpt(s.get());
  setopt(s->h(), CURLOPT_URL, fullUrl.c_str());
  setopt(s->h(), CURLOPT_WRITEFUNCTION, &httpcli::write_to_string);
  setopt(s->h(), CURLOPT_WRITEDATA, &body);
  const int code = commonperform(*s);
  const RETCODE rc = finish(*s, code, true);
  const std::string shown = LogMask::maskUrl(fullUrl);
  logger()->LogFmt(LL_DBG2, kTag, "http get: [%d:%d:%s] [%s]", code, static_cast<int>(statusCode_),
                   code == CURLE_OK ? "ok" : s->errorText(code), shown.c_str());
  if (code != CURLE_OK) {
    logger()->LogFmt(LL_DBG1, kTag, "curl call failed [%d:%s] url: [%s]", code, s->errorText(code),
                     shown.c_str());
  } else if (rc == RC_OK) {
    logger()->LogFmt(LL_DBG3, kTag, "curl get [%s] successful", shown.c_str());
  } else {
    logger()->LogFmt(LL_ERROR, kTag, "http get failed [%ld]", static_cast<long>(statusCode_));
  }
  elapsed.done();
  return rc;
}

// Continues a partial download when the caller supplies a "Range:" header. The body is appended to
// the file, and write_to_file decides by the status whether it is kept, dropped or starts the file
// over.
httpcli::RETCODE httpcli::get_to_file(const char* url, const char* path, httpcli_progress_cb progress,
                                      void* ctx, std::vector<std::string>* requestHeaders,
                                      std::vector<std::string>* responseHeaders) {
  if (url == nullptr || *url == '\0' || path == nullptr || *path == '\0') {
    logger()->Log(LL_ERROR, kTag, "A bad pointer was passed too: httpcli::get_to_file()");
    return RC_FAILED;
  }
  statusCode_ = 0;
  // Created before the file is opened, so a missing handle does not leave an empty file behind.
  std::unique_ptr<Session> s = InitSession();
  if (!s) return RC_NO_HANDLE;
  // Appending keeps what an earlier, cut transfer left, so the caller can resume.
  FilePtr file(std::fopen(path, "ab"));
  if (!file) {
    logger()->LogFmt(LL_ERROR, kTag, "failed to open output file [%s]:[%s]", std::strerror(errno), path);
    return RC_FILE_OPEN;
  }
  std::vector<std::string> ownHeaders;
  std::vector<std::string>* headers = requestHeaders != nullptr ? requestHeaders : &ownHeaders;
  const std::string fullUrl = covCheck_ ? appendCovCheckToUrl(url, headers) : std::string(url);
  setCookies(*s);
  setRequestHeaders(*s, *headers);
  collectResponseHeaders(*s, responseHeaders);
  setRedirects(*s, fullUrl);
  SetProxyOpt(s.get());
  setopt(s->h(), CURLOPT_URL, fullUrl.c_str());
  bool rangeAsked = false;
  // libcurl is not told of the resume, since the header is plain text to it; the flag lets
  // write_to_file recognise a server that answered with the whole file.
  for (const std::string& line : *headers) rangeAsked = rangeAsked || startsWithNoCase(line, "Range:");
  FileSink sink{file.get(), s->h(), rangeAsked};
  setopt(s->h(), CURLOPT_WRITEFUNCTION, &httpcli::write_to_file);
  setopt(s->h(), CURLOPT_WRITEDATA, &sink);
  s->progress.cb = progress;
  s->progress.ctx = ctx;
  if (progress != nullptr) watchProgress(*s);
  int code = commonperform(*s);
  // The last buffered bytes may fail to reach the disk only at the close, so its result counts: a
  // finished transfer becomes a write error, while an earlier error is kept. release() stops the
  // smart pointer from closing the file a second time.
  if (std::fclose(file.release()) != 0 && code == CURLE_OK) code = CURLE_WRITE_ERROR;
  const RETCODE rc = finish(*s, code, true);
  const std::string shown = LogMask::maskUrl(fullUrl);
  logger()->LogFmt(LL_DBG2, kTag, "file download: [%d:%d:%s] [%s] [%s]\n", code,
                   static_cast<int>(statusCode_), code == CURLE_OK ? "ok" : s->errorText(code), path,
                   shown.c_str());
  if (code == CURLE_OK && rc != RC_OK) {
    logger()->LogFmt(LL_ERROR, kTag, "http get failed [%ld]", static_cast<long>(statusCode_));
  } else if (rc == RC_CANCELLED) {
    logger()->Log(LL_DBG1, kTag, "download cancelled");
  } else if (code != CURLE_OK) {
    logger()->LogFmt(LL_ERROR, kTag, "download %s [%s] [%d:%s]", "failed", path, code, s->errorText(code));
  }
  return rc;
}

// The header lines are the result here. No cookies are loaded or stored, and only 200 counts as
// success.
httpcli::RETCODE httpcli::head(const char* url, std::vector<std::string>& responseHeaders) {
  if (url == nullptr || *url == '\0') return RC_FAILED;
  statusCode_ = 0;
  std::unique_ptr<Session> s = InitSession();
  if (!s) return RC_NO_HANDLE;
  std::vector<std::string> ownHeaders;
  const std::string fullUrl = covCheck_ ? appendCovCheckToUrl(url, &ownHeaders) : std::string(url);
  setRequestHeaders(*s, ownHeaders);
  collectResponseHeaders(*s, &responseHeaders);
  setRedirects(*s, fullUrl);
  SetProxyOpt(s.get());
  setopt(s->h(), CURLOPT_URL, fullUrl.c_str());
  // Turns the request into a HEAD, so libcurl does not wait for a body.
  setopt(s->h(), CURLOPT_NOBODY, 1L);
  const int code = commonperform(*s);
  const RETCODE rc = finish(*s, code, false);
  const std::string shown = LogMask::maskUrl(fullUrl);
  logger()->LogFmt(LL_DBG2, kTag, "head rq: [%d:%d:%s] [%s]\n", code, static_cast<int>(statusCode_),
                   code == CURLE_OK ? "ok" : s->errorText(code), shown.c_str());
  if (code != CURLE_OK) {
    logger()->LogFmt(LL_DBG1, kTag, "curl call failed [%d:%s] url: [%s]", code, s->errorText(code),
                     shown.c_str());
  } else if (rc == RC_OK) {
    logger()->LogFmt(LL_DBG3, kTag, "curl head [%s] successful", shown.c_str());
  } else {
    logger()->LogFmt(LL_ERROR, kTag, "http head failed [%ld]", static_cast<long>(statusCode_));
  }
  return rc;
}

// Uploads a whole file. setRedirects is not called, and libcurl does not follow redirects by
// default, so a 3xx answer ends as RC_FAILED.
httpcli::RETCODE httpcli::put(const std::string& url, const std::string& path,
                              const std::string& contentType) {
  if (url.empty()) return RC_FAILED;
  statusCode_ = 0;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    logger()->LogFmt(LL_ERROR, kTag, "curl couldn't open file for put operation: '%s'", path.c_str());
    return RC_FAILED;
  }
  struct stat st {};
  // The size comes from the open file rather than from its path, so it belongs to the same file
  // that is uploaded.
  if (fstat(fileno(file.get()), &st) != 0) {
    logger()->LogFmt(LL_ERROR, kTag, "curl put couldn't get filesize for: '%s'", path.c_str());
    return RC_FAILED;
  }
  std::unique_ptr<Session> s = InitSession();
  if (!s) return RC_NO_HANDLE;
  std::vector<std::string> headers;
  const std::string fullUrl = covCheck_ ? appendCovCheckToUrl(url, &headers) : url;
  headers.push_back("Content-Type: " + (contentType.empty() ? std::string("text/plain") : contentType));
  setCookies(*s);
  setRequestHeaders(*s, headers);
  SetProxyOpt(s.get());
  setopt(s->h(), CURLOPT_URL, fullUrl.c_str());
  setopt(s->h(), CURLOPT_UPLOAD, 1L);
  // No read function is set, so libcurl reads from this FILE with fread. The file must stay open
  // until commonperform returns.
  setopt(s->h(), CURLOPT_READDATA, file.get());
  setopt(s->h(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
  const int code = commonperform(*s);
  const RETCODE rc = finish(*s, code, false);
  const std::string shown = LogMask::maskUrl(fullUrl);
  logger()->LogFmt(LL_DBG2, kTag, "put [%d:%d:%s] [%s]\n", code, static_cast<int>(statusCode_),
                   code == CURLE_OK ? "ok" : s->errorText(code), shown.c_str());
  if (code != CURLE_OK) {
    logger()->LogFmt(LL_DBG1, kTag, "curl call failed [%d:%s] url: [%s]", code, s->errorText(code),
                     shown.c_str());
  } else if (rc == RC_OK) {
    curl_off_t totalUs = 0, speed = 0;
    curl_easy_getinfo(s->h(), CURLINFO_TOTAL_TIME_T, &totalUs);
    curl_easy_getinfo(s->h(), CURLINFO_SPEED_UPLOAD_T, &speed);
    // The time arrives in microseconds and is printed in seconds; the speed is in bytes per
    // second.
    logger()->LogFmt(LL_DBG1, kTag, "http put [%s] successful  total upload time: %5.1f  upload speed: %5.1f",
                     shown.c_str(), static_cast<double>(totalUs) / 1e6, static_cast<double>(speed));
  } else {
    logger()->LogFmt(LL_ERROR, kTag, "http put failed [%ld]", static_cast<long>(statusCode_));
  }
  return rc;
}

httpcli::RETCODE httpcli::post(std::string url, std::string body, std::string& response,
                               std::vector<std::string>* requestHeaders,
                               std::vector<std::string>* responseHeaders) {
  if (url.empty()) {
    logger()->Log(LL_ERROR, kTag, "curl post is missing a required url argument.");
    return RC_FAILED;
  }
  statusCode_ = 0;
  ElapsedLog elapsed(url);
  std::unique_ptr<Session> s = InitSession();
  if (!s) return RC_NO_HANDLE;
  std::vector<std::string> ownHeaders;
  const std::string fullUrl =
      covCheck_ ? appendCovCheckToUrl(url, requestHeaders != nullptr ? requestHeaders : &ownHeaders) : url;
  collectResponseHeaders(*s, responseHeaders);
  SetProxyOpt(s.get());
  setopt(s->h(), CURLOPT_URL, fullUrl.c_str());
  // The explicit size lets a body with zero bytes go out whole; otherwise libcurl would measure it
  // as a C string.
  setopt(s->h(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Unlike other strings this one is not copied by libcurl. The body is a by-value parameter, so
  // it lives until the request has ended.
  setopt(s->h(), CURLOPT_POSTFIELDS, body.data());
  setopt(s->h(), CURLOPT_WRITEFUNCTION, &httpcli::write_to_string);
  setopt(s->h(), CURLOPT_WRITEDATA, &response);
  const int code = commonperform(*s);
  const RETCODE rc = finish(*s, code, true);
  const std::string shown = LogMask::maskUrl(fullUrl);
  logger()->LogFmt(LL_DBG2, kTag, "http post: [%d:%ld:%s] [%s]", code, static_cast<long>(statusCode_),
                   code == CURLE_OK ? "ok" : s->errorText(code), shown.c_str());
  if (code != CURLE_OK) {
    logger()->LogFmt(LL_DBG1, kTag, "curl call failed [%d:%s] url: [%s]", code, s->errorText(code),
                     shown.c_str());
  } else if (rc == RC_OK) {
    logger()->LogFmt(LL_DBG3, kTag, "curl post [%s] successful", shown.c_str());
  } else {
    logger()->LogFmt(LL_ERROR, kTag, "http post failed [%d]", static_cast<int>(statusCode_));
  }
  elapsed.done();
  return rc;
}

std::string httpcli::url_encode(const std::string& text) {
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) {
    logger()->Log(LL_ERROR, kTag, "curl lib init failed");
    return "";
  }
  // Has to be caught here, because libcurl takes a length of 0 as a request to measure the text
  // itself.
  if (text.empty()) return "";
  // The result is allocated by libcurl and must go back through curl_free. A space comes out as
  // %20, so "a b" becomes "a%20b".
  std::unique_ptr<char, decltype(&curl_free)> out(
      curl_easy_escape(h.get(), text.data(), static_cast<int>(text.size())), &curl_free);
  return out ? std::string(out.get()) : std::string();
}

std::string httpcli::url_decode(const std::string& text) {
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) {
    logger()->Log(LL_ERROR, kTag, "curl lib init failed");
    return "";
  }
  if (text.empty()) return "";
  int length = 0;
  std::unique_ptr<char, decltype(&curl_free)> out(
      curl_easy_unescape(h.get(), text.data(), static_cast<int>(text.size()), &length), &curl_free);
  // The returned length is used because decoded text may hold zero bytes: "a%00b" gives three
  // characters, not one.
  return out ? std::string(out.get(), static_cast<size_t>(length)) : std::string();
}

// Takes the first line that starts with the name, ignoring case, and stops there. "Content-Length:
// 42" gives "42"; a value is cut at its first ';'. The result can be true with an empty value,
// when the line has no colon or nothing behind it.
bool httpcli::GetHeaderVal(const std::vector<std::string>& lines, const std::string& name,
                           std::string& value) {
  value.clear();
  bool found = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    logger()->LogFmt(LL_DBG2, kTag, "hdr [%d]:[%s]\n", static_cast<int>(i),
                     LogMask::maskHeaderLine(line).c_str());
    if (!startsWithNoCase(line, name)) continue;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const size_t start = line.find_first_not_of(' ', colon + 1);
      value = start == std::string::npos ? "" : valueFrom(line, start);
    }
    found = true;
    break;
  }
  // The value is put back behind its header name for masking, because the mask works on whole
  // header lines; the name and ": " are then cut off again.
  logger()->LogFmt(
      LL_DBG2, kTag, "GetHeaderVal[%s] -> [%s]\n", name.c_str(),
      found ? LogMask::maskHeaderLine(name + ": " + value).substr(name.size() + 2).c_str() : "<not found>");
  return found;
}

// Finds a parameter within a header: for "Content-Disposition: attachment; filename=a.bin" and
// "filename" the value is "a.bin". Quotes around a value are kept. Unlike GetHeaderVal, the search
// goes on to later lines when a matching header lacks the parameter.
bool httpcli::GetHeaderParamVal(const std::vector<std::string>& lines, const std::string& name,
                                const std::string& param, std::string& value) {
  value.clear();
  bool found = false;
  for (size_t i = 0; i < lines.size() && !found; ++i) {
    const std::string& line = lines[i];
    logger()->LogFmt(LL_DBG2, kTag, "hdr [%d]:[%s]\n", static_cast<int>(i),
                     LogMask::maskHeaderLine(line).c_str());
    if (!startsWithNoCase(line, name) || param.empty()) continue;
    // This search is case-sensitive, unlike the header name, and looks at the first occurrence in
    // the line only; an '=' must follow directly.
    const size_t at = line.find(param);
    if (at == std::string::npos || at + param.size() >= line.size() || line[at + param.size()] != '=')
      continue;
    value = valueFrom(line, at + param.size() + 1);
    found = true;
  }
  logger()->LogFmt(
      LL_DBG2, kTag, "GetHeaderParamVal[%s, %s] -> [%s]\n", name.c_str(), param.c_str(),
      found ? LogMask::maskHeaderLine(name + ": " + value).substr(name.size() + 2).c_str() : "<not found>");
  return found;
}

std::string httpcli::getCookieJarPath() {
  wispconfig cfg;
  const std::string dir = cfg.getValue("kel.WriteDir", "");
  // Without a write folder the jar would land in the file-system root.
  if (dir.empty()) return "";
  // The name depends only on the folder, so every client with the same write folder shares one jar
  // and finds it again after a restart.
  const std::string digest = Md5Hash::Hash(dir.data(), dir.size());
  char buf[4096];
  std::snprintf(buf, sizeof buf, "%s/.%s", dir.c_str(), digest.c_str());
  return buf;
}

// Call it when no request is running: a Session still open writes the jar again when it is
// destroyed. A file that does not exist is not reported.
void httpcli::removeCookieJar() {
  if (!cookieJarPath_.empty()) std::remove(cookieJarPath_.c_str());
}
