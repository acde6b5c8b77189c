/*
 * Holds three HTTP commands and offers them by path.
 */
#pragma once

#include "GetVersionCmd.h"
#include "HttpCmd.h"
#include "SignoutCmd.h"
#include "opendevmgrCmd.h"

// Account, configuration, download, transfer and subset commands.
class AppCmdHandler : public HttpCmdHandler {
 public:
  void Init() override {}
  void Shutdown() override {}
  int RegisterCommands(std::map<std::string, HttpCmd*>& paths) override;

 private:
  // The path map stores raw pointers to these, so the handler must outlive it.
  SignoutCmd signout_;
  GetVersionCmd version_;
  opendevmgrCmd devmgr_;
};
