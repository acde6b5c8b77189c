/*
 * Points three request paths at command objects the handler owns.
 */
#include "AppCmdHandler.h"

int AppCmdHandler::RegisterCommands(std::map<std::string, HttpCmd*>& paths) {
  paths["/signout"] = &signout_;
  paths["/getVersion"] = &version_;
  paths["/opendevmgr"] = &devmgr_;
  return 0;
}
