#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "WindowState.h"

namespace kelshell {

enum class SecondaryPage { Help, Proxy, FullDisk, License };

// What the bridge's requests do to the shell; the window layer implements it.
class BridgeActions {
 public:
  virtual ~BridgeActions() = default;
  virtual void setBadge(int count) = 0;
  virtual void openSecondary(SecondaryPage page, const std::string& licenseUrl) = 0;
  virtual void restartKel() = 0;
  virtual void startInstaller() = 0;
  virtual void zoom(int type) = 0;
  virtual CacheInfo readCache() = 0;
};

// The values the pages hand the shell for the life of the process.
struct BridgeValues {
  std::string kelVersion;
  std::string kelUser;
  std::string kelSave = "0";
  std::string dataLicense;
  std::string appLicense;
};

// The pages' requests: a name at the start of the request, then one separator and the value.
class PageBridge {
 public:
  using Reply = std::function<void(const std::string&)>;

  // False when no name matches; a recognised request may never be answered.
  bool onQuery(const std::string& request, BridgeActions& actions, const Reply& reply);

  const BridgeValues& values() const { return values_; }

  // Digits in 32-bit wrapping arithmetic with no check, as the pages have always been read.
  static int32_t readNumber(const std::string& value);

 private:
  BridgeValues values_;
};

}  // namespace kelshell
