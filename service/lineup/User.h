#pragma once

#include "ServiceLine.h"

#include <boost/shared_ptr.hpp>

#include <string>

// Stand-in for a signed-in user: no service lines until the line-up is built.
class User {
 public:
  User() = default;
  User(const std::string& custnum, const std::string& userName, const std::string& passhash)
      : custnum_(custnum), userName_(userName), passhash_(passhash) {}
  virtual ~User() {}
  // The user's own line with the id "<unique_service_id>_<version>", or empty.
  virtual boost::shared_ptr<ServiceLine> getService(const std::string&) { return {}; }
  virtual bool isWorking() { return false; }
  // Refreshes the customer's alerts from the maker's service while active.
  virtual void updateAlerts();

  // Rebuilds the service lines from the stored rows; nothing to rebuild yet.
  virtual void update() {}
  virtual void updateSmartFolders() {}

  // The alerts of the user's customer (UserAlerts.cpp).
  std::string getAlertsJson();
  std::string unreadAlerts();
  void setAlertRead(const std::string& id);
  void setAlertUnread(const std::string& id);

  const std::string& custnum() const { return custnum_; }
  const std::string& userName() const { return userName_; }
  bool isActive() const { return active_; }
  void setActive(bool active) { active_ = active; }

 private:
  std::string custnum_;
  std::string userName_;
  std::string passhash_;
  bool active_ = true;
};
