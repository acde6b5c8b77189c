#pragma once

#include "CardAdaptor.h"

#include <string>

// The current-generation data-card adaptor ("Ferngate Mk2") and the card in
// it. Its plug-in, cardhost, answers for every adaptor on the bus; the device
// reads the entry whose bus_addr is its own. A poll that gets no status makes
// the device inactive for good: the device manager drops it and the next scan
// makes a new one, which starts the plug-in again.
class DeviceMk2 : public CardAdaptor {
 public:
  // An empty path: the plug-in staged beside the program (getPluginPath).
  DeviceMk2(int bus, int address, const std::string& pluginPath = std::string());
  ~DeviceMk2() override;

  bool isActive() const override;
  void StopPlugin() override;
  bool isChildCardTypeOK(CARD_TYPE& type, std::string& why) override;
  bool isProgramCandidate(int kind, const std::string& uid, const std::string& version,
                          const std::string& custnum, std::string& why) const override;
  std::string getTechSupportProperties() const override;

  // "kel.AppPathDir"/../Helpers/plugins/Mk2_libusb/cardhost, canonical; "" when missing.
  static std::string getPluginPath();

 protected:
  std::vector<const Json::Value*> ownEntries(const Json::Value& doc) const override;
  CARD_TYPE cardKindOf(const Json::Value& doc) const override;
  void statusFailed(const std::string& reply) override;
  bool emptyStatusEndsPoll() override;
  std::string programRequest(const SvcInfo& info, int abbrprog) const override;
  [[noreturn]] void throwProgramError(const std::string& text) const override;
};
