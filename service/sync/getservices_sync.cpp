#include "getservices.h"

#include "wisplog.h"

// Until the services-list sync is built a request is only counted and logged.
int getservices::downloadservicesdata(const std::string& user, const std::string&) {
  ++syncs_;
  wisplog::GetInstance()->Log(LL_DBG1, user.c_str(), "services list sync requested");
  return 1;
}

int getservices::forceupdate(const std::string& user, const std::string& passhash) {
  return downloadservicesdata(user, passhash);
}
