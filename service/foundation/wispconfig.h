#pragma once

#include <mutex>
#include <string>

class wispdb;

// The configuration store: named text values in the `configuration` table of the
// shared database, read with the caller's default and written with validation.
// Cheap and stateless between calls; make one on the stack on any thread.
//
// The proxy user is stored Base64-encoded and the proxy password scrambled and then
// Base64-encoded; readers always get the plain value.
class wispconfig {
 public:
  struct PROXY_CONFIG {
    bool enabled = false;
    bool auth = false;
    std::string proxy;
    std::string user;
    std::string password;
  };

  wispconfig();
  virtual ~wispconfig() = default;

  // The stored value, or `def` when the key has no row (or the key is empty).
  std::string getValue(const std::string& key, const std::string& def);
  // A stored value read as SQLite reads text as an integer; without a row, `def`
  // parsed as a signed decimal int (0 when it is none).
  int getValueInt(const std::string& key, const std::string& def);
  // False, changing nothing, for a key of 0 or over 100 characters, a value over 255
  // characters, or a key holding a quote, '%' or a blank. An empty value leaves a
  // stored value as it is; an empty comment leaves the stored comment.
  bool setValue(const std::string& key, const std::string& value, const std::string& comment, bool log);
  bool delValue(const std::string& key);
  // The naming rule of setValue: 1 to 100 characters, no quote, '%' or blank.
  static bool isValidKey(const std::string& key);
  // Keys that name a program or a folder the service runs, serves or writes: set in the store by
  // an administrator, never through a request that needs no session.
  static bool isAdministratorKey(const std::string& key);
  bool doesparamexist(wispdb& db, const std::string& key);

  // Identity of the program and the machine.
  std::string GetClientType();
  void setClientType(const std::string& type);
  std::string GetAppVersion();
  std::string GetOSVersion();
  std::string GetOSPlatform();
  std::string GetCPUType();
  void logSysInfo();
  std::string getUserHomeDir();

  // Base address of the maker's web service, always ending in '/'.
  std::string GetWispServer();
  bool GetProxyConfig(PROXY_CONFIG& cfg);
  // "<kel.WriteDir>/log/deviceslog.db", or "" before the write directory is stored.
  std::string GetDeviceLogPath();
  void SetWriteDir(const std::string& dir);
  void SetLogDir(const std::string& dir);
  void SetAppPath(const std::string& exePath);

  // A flag value is true when it starts with 'T', 't', 'Y', 'y' or '1'.
  static bool isTrue(const std::string& value);

 private:
  std::mutex mutex_;
  std::string dbpath_;
  std::string overrideKey_;
  std::string defaultServer_;
};
