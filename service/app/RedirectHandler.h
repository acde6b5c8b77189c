/*
 * Binds one URL path to a command object held by the handler, which must outlive the map's pointer
 * to it.
 */
#pragma once

#include "HttpCmd.h"
#include "RedirectCmd.h"

// The licence-text redirect.
class RedirectHandler : public HttpCmdHandler {
 public:
  void Init() override {}
  void Shutdown() override {}
  int RegisterCommands(std::map<std::string, HttpCmd*>& paths) override {
    paths["/redirect/kellicense"] = &redirect_;
    return 0;
  }

 private:
  RedirectCmd redirect_{"kellicense"};
};
