#include "User.h"

#include "alerts.h"
#include "wisplog.h"

void User::updateAlerts() {
  if (!active_.load()) return;
  alerts::updateLocal(custnum_, userName_, passhash_, [this] { return active_.load(); });
  wisplog::GetInstance()->LogFmt(LL_DBG1, "", "Update alerts for %s", userName_.c_str());
}

std::string User::getAlertsJson() { return alerts::alertsJson(custnum_); }

std::string User::unreadAlerts() { return alerts::numUnreadJson(custnum_); }

void User::setAlertRead(const std::string& id) { alerts::setRead(custnum_, id, true); }

void User::setAlertUnread(const std::string& id) { alerts::setRead(custnum_, id, false); }
