/*
 * Builds the set of handlers and alert commands and returns it by value. Unique pointers hold
 * them, so ownership passes to whoever takes the result, here the dispatcher made at start-up.
 */
#include "KelCommands.h"

#include "AlertCmds.h"
#include "AppCmdHandler.h"
#include "RedirectHandler.h"
#include "ServicesHandler.h"

DispatcherCommands kelCommands() {
  DispatcherCommands c;
  c.handlers.push_back(std::make_unique<AppCmdHandler>());
  c.handlers.push_back(std::make_unique<ServicesHandler>());
  c.handlers.push_back(std::make_unique<RedirectHandler>());
  c.own.emplace_back("/getAlertList", std::make_unique<GetAlertList>());
  c.own.emplace_back("/setAlertViewed", std::make_unique<SetAlertViewed>());
  c.own.emplace_back("/getAlertCount", std::make_unique<GetAlertCount>());
  return c;
}
