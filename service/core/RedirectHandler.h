#pragma once

#include "HttpCmd.h"

// The licence-text redirect; its command joins with the licence Parts.
class RedirectHandler : public HttpCmdHandler {
 public:
  void Init() override {}
  void Shutdown() override {}
  int RegisterCommands(std::map<std::string, HttpCmd*>&) override { return 0; }
};
