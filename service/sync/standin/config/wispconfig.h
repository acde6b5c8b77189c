#pragma once

// Temporary stand-in with the configuration store's interface, used only
// until the real store lands in the foundation library. In-memory values.
#include <string>

class wispconfig {
 public:
  struct PROXY_CONFIG {
    bool enabled = false;
    bool auth = false;
    std::string proxy;
    std::string user;
    std::string password;
  };

  virtual ~wispconfig() = default;
  std::string getValue(const std::string& key, const std::string& def);
  bool setValue(const std::string& key, const std::string& value, const std::string& comment, bool log);
  bool delValue(const std::string& key);
  bool GetProxyConfig(PROXY_CONFIG& cfg);
  std::string GetWispServer();
  std::string GetAppVersion() { return "3.14.0.60"; }
  std::string GetClientType();
  std::string GetCPUType() { return "amd64"; }
  std::string GetOSVersion() { return "12.0"; }
};
