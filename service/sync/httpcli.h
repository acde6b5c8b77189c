#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Progress of get_to_file: the context, total and current download bytes,
// total and current upload bytes. A non-zero return cancels the transfer.
typedef int (*httpcli_progress_cb)(void* ctx, double dltotal, double dlnow, double ultotal, double ulnow);

// The one HTTP client of the service. Cheap to make on the stack; every request
// opens its own library handle and closes it, so nothing survives between
// requests but the status code, the online flag and the cookie-jar file.
// One object serves one request at a time; separate objects run in parallel.
class httpcli {
 public:
  enum RETCODE {
    RC_OK = 0,
    RC_FAILED = 1,         // bad arguments, unaccepted status, unmapped library error
    RC_NO_HANDLE = 2,      // the library handle was not created
    RC_NOT_RESOLVED = 3,   // host or proxy name not resolved
    RC_NO_CONNECTION = 4,  // connect or TLS set-up failed
    RC_SEND = 5,
    RC_RECEIVE = 6,
    RC_CANCELLED = 7,  // by the progress callback
    RC_NO_MEMORY = 8,
    RC_TIMEOUT = 9,    // also a stalled transfer of the maker-service client
    RC_TLS = 10,       // TLS or certificate problem
    RC_FILE_OPEN = 11  // the output file of get_to_file did not open
  };

  // The maker-service client: configured proxy, cookies kept for one request
  // only, a stalled transfer ends after the time-out, and every request ends
  // (RC_CANCELLED) within about a second once the service is stopping
  // (s_shutdown), so no thread waits on the maker's service at shutdown.
  httpcli();
  // The plug-in client: proxy ignored when `ignoreProxy`, cookies in the jar of
  // the write folder, and no low-speed limit unless one is set, since a plug-in
  // may stay silent for as long as a card takes to write. The service's stop
  // does not cut it.
  explicit httpcli(bool ignoreProxy);
  virtual ~httpcli();
  httpcli(const httpcli&) = delete;
  httpcli& operator=(const httpcli&) = delete;

  // Appends the body (status 200 or 206) to `body`. `requestHeaders` receives
  // the Date line and is sent; `responseHeaders` receives every header line.
  virtual RETCODE get(const char* url, std::string& body, std::vector<std::string>* requestHeaders = nullptr,
                      std::vector<std::string>* responseHeaders = nullptr);
  // Appends the body to the file, so a caller resumes by sending
  // "Range: bytes=<size on disk>-" and accepting 206. The body of a non-2xx
  // reply is not written; a 200 to a Range request restarts the file.
  virtual RETCODE get_to_file(const char* url, const char* path, httpcli_progress_cb progress = nullptr,
                              void* ctx = nullptr, std::vector<std::string>* requestHeaders = nullptr,
                              std::vector<std::string>* responseHeaders = nullptr);
  // Headers only; success is status 200.
  virtual RETCODE head(const char* url, std::vector<std::string>& responseHeaders);
  // Uploads the file as the body; "text/plain" when `contentType` is empty.
  virtual RETCODE put(const std::string& url, const std::string& path, const std::string& contentType);
  // Sends `body`; appends the reply to `response`. The request-header list
  // receives the Date line but is not sent.
  virtual RETCODE post(std::string url, std::string body, std::string& response,
                       std::vector<std::string>* requestHeaders = nullptr,
                       std::vector<std::string>* responseHeaders = nullptr);

  // Status of the last request's final response; 0 when none came.
  int64_t GetHttpStatusCode() const { return statusCode_; }
  // False exactly when the last request could not resolve its host name.
  bool isOnline() const { return online_; }
  // Connection time-out and low-speed time, in seconds (20 by default).
  void setTimeout(uint32_t seconds) { timeout_ = seconds; }
  uint32_t getTimeout() const { return timeout_; }
  // A transfer that moves less than 1 byte/s (the library's average over the
  // last few seconds) for `seconds` ends with RC_TIMEOUT;
  // 0 lifts the limit. Without a call the maker-service client gives up after
  // the time-out (or the test setting) and the plug-in client never does.
  void setStallTime(uint32_t seconds) {
    stallTime_ = seconds;
    lowSpeedGuard_ = seconds != 0;
  }
  // The whole request, sending included, ends with RC_TIMEOUT after this many
  // milliseconds; 0 (the default) sets no such limit.
  void setRequestLimitMs(uint32_t ms) { requestLimitMs_ = ms; }

  // Percent-encoding of every byte but the RFC 3986 unreserved ones, and back
  // ('+' stays '+'). "" when the library cannot be started.
  static std::string url_encode(const std::string& text);
  static std::string url_decode(const std::string& text);

  // Value of the first header line starting with `name` (any case): after ':'
  // and blanks, up to CR or ';'.
  static bool GetHeaderVal(const std::vector<std::string>& lines, const std::string& name,
                           std::string& value);
  // Value of `param`=... in the first header line starting with `name`.
  static bool GetHeaderParamVal(const std::vector<std::string>& lines, const std::string& name,
                                const std::string& param, std::string& value);

  // "<kel.WriteDir>/.<md5 of kel.WriteDir>"; "" (cookies per request) while kel.WriteDir is empty.
  static std::string getCookieJarPath();
  // Removes this client's jar file; errors are ignored.
  void removeCookieJar();

 private:
  struct Session;
  struct FileSink;

  std::unique_ptr<Session> InitSession();
  void SetProxyOpt(Session* session);
  std::string appendCovCheckToUrl(const std::string& url, std::vector<std::string>* requestHeaders);
  void watchProgress(Session& session);
  int commonperform(Session& session);
  static RETCODE native_err_to_rc(int code);
  static void LogCurlErr(int code);
  void setCookies(Session& session);
  void setRedirects(Session& session, const std::string& url);
  bool setRequestHeaders(Session& session, const std::vector<std::string>& lines);
  void collectResponseHeaders(Session& session, std::vector<std::string>* lines);
  RETCODE finish(Session& session, int code, bool accept206);

  static size_t write_to_file(void* data, size_t size, size_t nmemb, void* sink);
  static size_t write_to_string(void* data, size_t size, size_t nmemb, void* text);
  static size_t write_to_vector(void* data, size_t size, size_t nmemb, void* lines);

  int64_t statusCode_ = 0;
  std::string cookieJarPath_;
  uint32_t timeout_ = 20;
  uint32_t stallTime_ = 0;  // 0: the maker default
  uint32_t requestLimitMs_ = 0;
  bool online_ = true;
  bool covCheck_ = true;
  bool ignoreProxy_ = false;
  bool lowSpeedGuard_ = true;
  bool stopWithService_ = true;
};
