/*
 * Finds and registers users under the list's critical section, keeping one entry per account.
 */
#include "ActiveUserList.h"

#include "wisplog.h"

#include <boost/make_shared.hpp>

boost::shared_ptr<User> ActiveUserList::getUser(const std::string& id) {
  CritSectLock lock(cs_);
  // Customer numbers are tried over the whole list first, so they win over an earlier name match.
  for (auto& user : users_) {
    if (user->custnum() == id) return user;
  }
  for (auto& user : users_) {
    if (user->userName() == id) return user;
  }
  return {};
}

void ActiveUserList::addUser(const std::string& custnum, const std::string& userName,
                             const std::string& passhash) {
  if (custnum.empty() || userName.empty() || passhash.empty()) {
    wisplog::GetInstance()->Log(LL_ERROR, "", "Missing customer information.");
    return;
  }
  addUser(boost::make_shared<User>(custnum, userName, passhash));
}

void ActiveUserList::addUser(const boost::shared_ptr<User>& added) {
  CritSectLock lock(cs_);
  for (auto& user : users_) {
    // Either key matching counts as the same account; the passed object is then dropped and the
    // listed one reactivated.
    if (user->custnum() == added->custnum() || user->userName() == added->userName()) {
      user->setActive(true);
      return;
    }
  }
  for (auto& user : users_) user->setActive(false);
  users_.push_back(added);
}
