#pragma once

#include "CardAdaptor.h"

#include <string>

// The older-generation data-card adaptor ("Ferngate Mk1"), made only for the
// client type "riri_win". Its plug-in, oldcardhost, belongs to another
// platform and answers for its own adaptor only. The device starts the
// plug-in when the manager calls StartPlugin and stays active whatever the
// plug-in answers.
class DeviceMk1 : public CardAdaptor {
 public:
  DeviceMk1(int bus, int address);
  ~DeviceMk1() override;

  bool isActive() const override { return true; }
  void StartPlugin() override;
  bool isChildCardTypeOK(CARD_TYPE& type, std::string& why) override;
  bool isProgramCandidate(int kind, const std::string& uid, const std::string& version,
                          const std::string& custnum, std::string& why) const override;
  std::string getTechSupportProperties() const override;

  // "kel.AppPathDir"/plugins/Mk1_wdf/oldcardhost.exe; "" when nothing is there.
  static std::string getPluginPath();
  bool pluginStarted() const { return started_; }

 protected:
  std::vector<const Json::Value*> ownEntries(const Json::Value& doc) const override;
  CARD_TYPE cardKindOf(const Json::Value& doc) const override;
  void statusFailed(const std::string& reply) override;
  void onLaunched() override { started_ = true; }
  std::string programRequest(const SvcInfo& info, int abbrprog) const override;
  [[noreturn]] void throwProgramError(const std::string& text) const override;

 private:
  std::atomic<bool> started_{false};
};
