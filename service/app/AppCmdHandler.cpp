/*
 * Ties each URL path to a command object that is a member of this handler. The map gets plain
 * pointers, so the handler must outlive the map's use.
 */
#include "AppCmdHandler.h"

int AppCmdHandler::RegisterCommands(std::map<std::string, HttpCmd*>& paths) {
  paths["/authorize"] = &login_;
  paths["/signout"] = &signout_;
  paths["/license"] = &license_;
  paths["/getVersion"] = &version_;
  paths["/opendevmgr"] = &devmgr_;
  paths["/download"] = &download_;
  paths["/program"] = &program_;
  paths["/getSubset"] = &getSubset_;
  paths["/applySubset"] = &applySubset_;
  paths["/saveSubset"] = &saveSubset_;
  paths["/getAirports"] = &getAirports_;
  paths["/getAppUpdate"] = &appUpdate_;
  paths["/getConfig"] = &getConfig_;
  paths["/setConfig"] = &setConfig_;
  return 0;
}
