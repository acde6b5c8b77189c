/*
 * Turns a page's text request into a reply, a stored value or a call on BridgeActions. The request
 * begins with a known name, and what follows one separator character is its value. Stored values
 * outlast the request, so a later one can use them.
 */
#include "PageBridge.h"

#include <algorithm>

namespace kelshell {

// Unsigned arithmetic wraps instead of overflowing: "12" gives 12, "4294967295" ends as -1, and
// empty text gives 0.
int32_t PageBridge::readNumber(const std::string& value) {
  uint32_t n = 0;
  for (const char c : value) n = n * 10u + static_cast<uint32_t>(static_cast<int>(c) - '0');
  return static_cast<int32_t>(n);
}

bool PageBridge::onQuery(const std::string& request, BridgeActions& actions, const Reply& reply) {
  static const char* const names[] = {
      "BindingTest",     "BadgeCount",        "OpenHelpFile", "OpenProxyFile", "OpenFullDiskFile",
      "OpenLicenseFile", "KelVersion",        "KelUser",      "KelSave",       "GetUserInfo",
      "RestartKel",      "StartKelInstaller", "DataLicense",  "AppLicense",    "ZoomView"};
  // The first name that the request starts with wins, so a name that extends another has to stand
  // before it in the list.
  const auto hit = std::find_if(std::begin(names), std::end(names),
                                [&](const char* n) { return request.rfind(n, 0) == 0; });
  if (hit == std::end(names)) return false;
  const std::string name = *hit;
  // Any single character serves as separator: "BadgeCount:12" gives "12", and a bare name gives an
  // empty value.
  const std::string value = request.size() > name.size() + 1 ? request.substr(name.size() + 1) : "";

  // Replaces the stored value, even with an empty one, and echoes it to the page.
  auto store = [&](std::string& slot) {
    slot = value;
    reply(value);
  };
  if (name == "BindingTest") {
    reply(std::string(value.rbegin(), value.rend()));
  } else if (name == "BadgeCount") {
    reply(value);
    actions.setBadge(readNumber(value));
  } else if (name == "OpenHelpFile") {
    actions.openSecondary(SecondaryPage::Help, "");
  } else if (name == "OpenProxyFile") {
    actions.openSecondary(SecondaryPage::Proxy, "");
  } else if (name == "OpenFullDiskFile") {
    actions.openSecondary(SecondaryPage::FullDisk, "");
  } else if (name == "OpenLicenseFile") {
    // Passes on the text last stored by an AppLicense request.
    actions.openSecondary(SecondaryPage::License, values_.appLicense);
  } else if (name == "KelVersion") {
    store(values_.kelVersion);
  } else if (name == "KelUser") {
    store(values_.kelUser);
  } else if (name == "KelSave") {
    store(values_.kelSave);
  } else if (name == "GetUserInfo") {
    const CacheInfo info = actions.readCache();
    reply(std::string(info.remember ? "1" : "0") + ";" + info.user);
  } else if (name == "RestartKel") {
    actions.restartKel();
  } else if (name == "StartKelInstaller") {
    actions.startInstaller();
  } else if (name == "DataLicense") {
    store(values_.dataLicense);
  } else if (name == "AppLicense") {
    // ZoomView has no test of its own and lands in the last branch, as would a listed name without
    // a branch.
    store(values_.appLicense);
  } else {
    reply(value);
    actions.zoom(readNumber(value));
  }
  // True means the name was known, not that a reply was sent: the Open requests, for one, send
  // none here.
  return true;
}

}  // namespace kelshell
