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
  boost::shared_ptr<User> getUser(const std::string& id);

  ActiveUserList() = default;

 private:
  std::string folder(const char* name, const char* failText);

  CritSect cs_;
  std::string writeDir_;
  std::vector<boost::shared_ptr<User>> users_;
};
