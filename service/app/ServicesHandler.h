#pragma once

#include "HttpCmd.h"
#include "ListenCmd.h"
#include "SmartCmd.h"
#include "TechSupportCmd.h"
#include "getNetStatsCmd.h"

// Services, devices, history, support and the long-poll channel.
class ServicesHandler : public HttpCmdHandler {
 public:
  void Init() override {}
  // Ends every open long poll.
  void Shutdown() override { ListenCmd::Shutdown(); }
  int RegisterCommands(std::map<std::string, HttpCmd*>& paths) override {
    paths["/listen"] = &listen_;
    paths["/smartFolder"] = &smart_;
    paths["/TechSupport"] = &techSupport_;
    paths["/getNetStats"] = &netStats_;
    return 0;
  }

 private:
  ListenCmd listen_;
  SmartCmd smart_;
  TechSupportCmd techSupport_;
  getNetStatsCmd netStats_;
};
