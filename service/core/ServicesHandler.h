#pragma once

#include "HttpCmd.h"

// Services, devices, history, support and the long-poll channel; its
// commands join as their Parts are built.
class ServicesHandler : public HttpCmdHandler {
 public:
  void Init() override {}
  // Ends every open long poll once the listen channel exists.
  void Shutdown() override {}
  int RegisterCommands(std::map<std::string, HttpCmd*>&) override { return 0; }
};
