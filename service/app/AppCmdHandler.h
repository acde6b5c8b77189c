/*
 * Keeps one object per command as a direct member, so the addresses handed out by RegisterCommands
 * hold as long as the handler stays in place. State inside a command, such as the program handle
 * of opendevmgrCmd, therefore lasts from one request to the next.
 */
#pragma once

#include "AppUpdateCmd.h"
#include "ConfigCmds.h"
#include "DownloadCmd.h"
#include "GetVersionCmd.h"
#include "HttpCmd.h"
#include "LicenseCmd.h"
#include "LoginUserCmd.h"
#include "ProgramCmd.h"
#include "SignoutCmd.h"
#include "SubsetCmds.h"
#include "opendevmgrCmd.h"

// Account, configuration, download, transfer and subset commands.
class AppCmdHandler : public HttpCmdHandler {
 public:
  void Init() override {}
  void Shutdown() override {}
  int RegisterCommands(std::map<std::string, HttpCmd*>& paths) override;

 private:
  LoginUserCmd login_;
  SignoutCmd signout_;
  LicenseCmd license_;
  GetVersionCmd version_;
  DownloadCmd download_;
  ProgramCmd program_;
  opendevmgrCmd devmgr_;
  GetSubsetCmd getSubset_;
  ApplySubsetCmd applySubset_;
  SaveSubsetCmd saveSubset_;
  GetAirportsCmd getAirports_;
  AppUpdateCmd appUpdate_;
  GetConfigCmd getConfig_;
  SetConfigCmd setConfig_;
};
