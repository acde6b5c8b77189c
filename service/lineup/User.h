#pragma once

#include "ServiceLine.h"

#include <boost/shared_ptr.hpp>

#include <string>

// Stand-in for a signed-in user: no service lines until the line-up is built.
class User {
 public:
  virtual ~User() {}
  // The user's own line with the id "<unique_service_id>_<version>", or empty.
  virtual boost::shared_ptr<ServiceLine> getService(const std::string&) { return {}; }
  virtual bool isWorking() { return false; }
  virtual void updateAlerts() {}
};
