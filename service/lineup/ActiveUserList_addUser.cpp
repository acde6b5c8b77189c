#include "ActiveUserList.h"

#include "wisplog.h"

// Until the line-up is built there is no user record to add; only the
// check of the three values is done.
void ActiveUserList::addUser(const std::string& custnum, const std::string& user,
                             const std::string& passhash) {
  CritSectLock lock(cs_);
  if (custnum.empty() || user.empty() || passhash.empty()) {
    wisplog::GetInstance()->Log(LL_ERROR, user.c_str(), "Missing customer information.");
  }
}
