#pragma once

#include "CritSect.h"
#include "ServiceLine.h"
#include "User.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>
#include <vector>

// Registry of the signed-in users and the data folders of the write directory.
// The folder calls are complete; the user list stays empty until sign-in exists.
class ActiveUserList {
 public:
  static ActiveUserList* instance();

  void setWriteDirectory(const std::string& dir);
  std::string getWriteDirectory();
  // Each getter creates its folder when missing (a failure is logged, the path still returned).
  std::string getDownloadDirectory();
  std::string getUpdateDirectory();
  std::string getTempDirectory();
  // Not created here.
  std::string getRwHttpRoot();

  void removeInactiveUsers();
  void updateAlerts();
  boost::shared_ptr<ServiceLine> getService(const std::string& id);
  boost::shared_ptr<ServiceLine> getService(const std::string& uniqueServiceId, const std::string& version);
  // The user whose customer number equals the id, else the one whose user name does.
  boost::shared_ptr<User> getUser(const std::string& id);
  // Stand-in of sign-in (ActiveUserUsers.cpp): the user with that customer
  // number or name becomes the active one, else a new user is added and every
  // other one set inactive. An empty value only logs "Missing customer information.".
  void addUser(const std::string& custnum, const std::string& userName, const std::string& passhash);
  // Registers a user object made elsewhere (tests give users that are working).
  void addUser(const boost::shared_ptr<User>& user);

  ActiveUserList() = default;

 private:
  std::string folder(const char* name, const char* failText);

  CritSect cs_;
  std::string writeDir_;
  std::vector<boost::shared_ptr<User>> users_;
};
