/*
 * Connects the service's URL paths to command objects that live inside the handler itself, one
 * object per path. Registration only fills the caller's map and start-up does nothing, so the one
 * lifecycle step with an effect is shutdown, which goes through a static call on the long-poll
 * command's class and not through the registered object.
 */
#pragma once

#include "GetCoverageDetailsCmd.h"
#include "GetCustDetailCmd.h"
#include "GetDeviceDetailsCmd.h"
#include "GetDevicesCmd.h"
#include "GetDevicesMsgCmd.h"
#include "GetFiltersCmd.h"
#include "GetLogHistoryCmd.h"
#include "GetServiceDetailCmd.h"
#include "GetSvcsListCmd.h"
#include "HttpCmd.h"
#include "ListenCmd.h"
#include "SmartCmd.h"
#include "TechSupportCmd.h"
#include "ejectCmd.h"
#include "getDeviceHistoryCmd.h"
#include "getNetStatsCmd.h"
#include "pickDirCmd.h"

// Services, devices, history, support and the long-poll channel.
class ServicesHandler : public HttpCmdHandler {
 public:
  void Init() override {}
  // Ends every open long poll.
  void Shutdown() override { ListenCmd::Shutdown(); }
  // The map receives plain pointers to this handler's own members, so the handler must stay alive
  // and at the same address for as long as the map is used. A path that is already in the map is
  // silently taken over by the assignment, and the result is 0 in either case.
  int RegisterCommands(std::map<std::string, HttpCmd*>& paths) override {
    paths["/getServicesList"] = &servicesList_;
    paths["/listen"] = &listen_;
    paths["/getDevices"] = &devices_;
    paths["/eject"] = &eject_;
    paths["/smartFolder"] = &smart_;
    paths["/TechSupport"] = &techSupport_;
    paths["/getDropTargetMsg"] = &dropTargetMsg_;
    paths["/getDeviceDetails"] = &deviceDetails_;
    paths["/getNetStats"] = &netStats_;
    paths["/getServiceDetail"] = &serviceDetail_;
    paths["/getFilters"] = &filters_;
    paths["/getCoverageDetails"] = &coverageDetails_;
    paths["/getCustDetail"] = &custDetail_;
    paths["/getLogHistory"] = &logHistory_;
    paths["/getDeviceHistory"] = &deviceHistory_;
    paths["/pickDir"] = &pickDir_;
    return 0;
  }

 private:
  GetSvcsListCmd servicesList_;
  ListenCmd listen_;
  GetDevicesCmd devices_;
  ejectCmd eject_;
  SmartCmd smart_;
  TechSupportCmd techSupport_;
  GetDevicesMsgCmd dropTargetMsg_;
  GetDeviceDetailsCmd deviceDetails_;
  getNetStatsCmd netStats_;
  GetServiceDetailCmd serviceDetail_;
  GetFiltersCmd filters_;
  GetCoverageDetailsCmd coverageDetails_;
  GetCustDetailCmd custDetail_;
  GetLogHistoryCmd logHistory_;
  getDeviceHistoryCmd deviceHistory_;
  pickDirCmd pickDir_;
};
