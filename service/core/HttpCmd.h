#pragma once

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>
#include <vector>

class ServiceLine;

// One request header; both strings point into the web server's request and
// are valid only while that request is handled.
struct HttpHdr {
  const char* name;
  const char* value;
};

typedef std::map<std::string, std::string> QueryParams;

// Base of every API command. One object serves concurrent requests, so a
// command keeps per-request data on the stack.
class HttpCmd {
 public:
  explicit HttpCmd(bool needsSession) : needsAuth(needsSession) {}
  virtual ~HttpCmd() {}

  // Returns 0 for plain success, an HTTP status, or another code. A command
  // may fill the header (status line and header lines, each ending in CRLF,
  // without Content-Length and the empty line) and the body.
  virtual int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                            std::vector<HttpHdr>& headers, std::string& respHeader,
                            std::string& respBody) = 0;

  // The reason phrase; "Internal Server Error" (with an ERROR record) for an unknown code.
  static const char* GetHttpDesc(int code);
  static bool IsHttpCode(int code);
  static const char* GetDefaultCacheContentTypeHdr();

  // A value wrapped in the hash marker carries a stored hash instead of a password.
  static bool IsHashFreeKey(const std::string& text);
  static std::string GetHashFreeKey(const std::string& text);

  // The service lines of a comma-separated id list, in its order, taken only
  // from the line-up of the signed-in user `userName`. Throws
  // std::runtime_error with the text for the interface when one is missing or
  // the lines may not share a device.
  std::vector<boost::shared_ptr<ServiceLine>> getServicePtrs(const std::string& ids,
                                                             const std::string& userName) const;
  // The device-sharing rule of getServicePtrs alone.
  static void checkServiceMix(const std::vector<boost::shared_ptr<ServiceLine>>& lines);

  const bool needsAuth;

  static const std::map<int, std::string> status_map_;
};

extern const char* const HFKEY;
const size_t HFKEY_LEN = 11;

// Owner of a group of commands that enters their paths into the dispatcher's map.
class HttpCmdHandler {
 public:
  virtual ~HttpCmdHandler() {}
  virtual void Init() = 0;
  // Wakes whatever of the group's commands may be waiting; must not free them.
  virtual void Shutdown() = 0;
  virtual int RegisterCommands(std::map<std::string, HttpCmd*>& paths) = 0;
};
