/*
 * Keeps the shared list of users, answers lookups of users and their service lines, and hands out
 * data folders and per-file locks. Three mutexes split the state: one for the list, one for the
 * write directory and one for the locked paths. Public methods take the mutex they need, while
 * findUser and dropIdleUsers expect the caller to hold the list's. Results leave as shared
 * pointers, so a user stays alive for its holder after the list has dropped it.
 */
#include "ActiveUserList.h"

#include "wisplog.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <thread>

namespace fs = boost::filesystem;

namespace {
wisplog* logger() { return wisplog::GetInstance(); }
}  // namespace

ActiveUserList* ActiveUserList::instance() {
  static ActiveUserList list;
  return &list;
}

// Users are first made inactive and the idle ones dropped, then the loop looks again until the
// list is empty. There is no time limit, so exit lasts as long as the slowest user's work.
// Exceptions are caught because one leaving a destructor would end the program.
ActiveUserList::~ActiveUserList() {
  try {
    {
      std::lock_guard<std::mutex> lock(usersLock_);
      for (auto& user : users_) user->setAsInactive();
      dropIdleUsers(false);
    }
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(usersLock_);
        if (users_.empty()) break;
        for (auto& user : users_)
          logger()->LogFmt(LL_INFO, "", "Shutdown waiting on %s", user->userName().c_str());
      }
      // Sleeps with the list unlocked, so that work still under way can look users up and finish.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::lock_guard<std::mutex> lock(usersLock_);
      dropIdleUsers(false);
    }
    logger()->Log(LL_INFO, "", "All users cleaned up.");
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, "", "caught exception while exiting ActiveUserList: [%s]", e.what());
  }
}

void ActiveUserList::setWriteDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(writeDirLock_);
  writeDir_ = dir;
}

std::string ActiveUserList::getWriteDirectory() {
  std::lock_guard<std::mutex> lock(writeDirLock_);
  return writeDir_;
}

// create_directory makes a single level, so the write directory itself has to exist already. The
// disk is touched only after writeDirLock_ has been released.
std::string ActiveUserList::folder(const char* name, const char* failText) {
  const fs::path p = fs::path(getWriteDirectory()) / name;
  if (!fs::exists(p)) {
    boost::system::error_code ec;
    fs::create_directory(p, ec);
    if (ec) logger()->Log(LL_WARN, "", failText);
  }
  return p.string();
}

std::string ActiveUserList::getDownloadDirectory() {
  return folder("download", "Unable to create download directory.");
}

std::string ActiveUserList::getUpdateDirectory() {
  return folder("update", "Unable to create update directory.");
}

std::string ActiveUserList::getTempDirectory() { return folder("temp", "Unable to create temp directory."); }

std::string ActiveUserList::getRwHttpRoot() { return (fs::path(getWriteDirectory()) / "htdocsrw").string(); }

// One pass tests both keys, so the earliest entry matching by either one wins. It takes no lock
// itself because std::mutex cannot be locked twice by one thread.
boost::shared_ptr<User> ActiveUserList::findUser(const std::string& id) const {
  for (const auto& user : users_) {
    if (user->custnum() == id || user->userName() == id) return user;
  }
  return {};
}

void ActiveUserList::addUser(const std::string& custnum, const std::string& userName,
                             const std::string& passhash) {
  if (custnum.empty() || userName.empty() || passhash.empty()) {
    logger()->Log(LL_ERROR, "", "Missing customer information.");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(usersLock_);
    if (const auto found = findUser(custnum)) {
      found->setAsActive();
      return;
    }
  }
  // Made outside the users lock: its lines refresh at once, and a refresh may
  // wait for a merge set that a transfer holds while it looks users up.
  addUser(boost::make_shared<User>(custnum, userName, passhash));
}

void ActiveUserList::addUser(const boost::shared_ptr<User>& added) {
  std::lock_guard<std::mutex> lock(usersLock_);
  // Looked up again because the list was unlocked while the user was built: another thread may
  // have added the same account, and then the new object is discarded.
  if (const auto found = findUser(added->custnum())) {
    found->setAsActive();
    return;
  }
  for (auto& user : users_) user->setAsInactive();
  users_.push_back(added);
}

boost::shared_ptr<User> ActiveUserList::getUser(const std::string& id) {
  std::lock_guard<std::mutex> lock(usersLock_);
  return findUser(id);
}

boost::shared_ptr<ServiceLine> ActiveUserList::getService(const std::string& uid,
                                                          const std::string& version) {
  std::lock_guard<std::mutex> lock(usersLock_);
  for (auto& user : users_) {
    if (auto line = user->getService(uid, version)) return line;
  }
  return {};
}

boost::shared_ptr<ServiceLine> ActiveUserList::getService(const std::string& id) {
  std::lock_guard<std::mutex> lock(usersLock_);
  for (auto& user : users_) {
    if (auto line = user->getService(id)) return line;
  }
  return {};
}

boost::shared_ptr<ServiceLine> ActiveUserList::getService(const std::string& userId, const std::string& uid,
                                                          const std::string& version) {
  std::lock_guard<std::mutex> lock(usersLock_);
  const auto user = findUser(userId);
  return user ? user->getService(uid, version) : boost::shared_ptr<ServiceLine>();
}

// Lines of different users are not mixed: the first user with a match supplies the whole result.
std::vector<boost::shared_ptr<ServiceLine>> ActiveUserList::getServices(const std::string& uid) {
  std::lock_guard<std::mutex> lock(usersLock_);
  for (auto& user : users_) {
    auto lines = user->getServices(uid);
    if (!lines.empty()) return lines;
  }
  return {};
}

// Passing false drops active users too, as shutdown needs, but a working user stays in either
// mode. erase returns the next element, so the iterator is advanced by hand only when a user is
// kept.
void ActiveUserList::dropIdleUsers(bool onlyInactive) {
  for (auto it = users_.begin(); it != users_.end();) {
    try {
      const auto& user = *it;
      if ((onlyInactive && user->isActive()) || user->isWorking()) {
        ++it;
        continue;
      }
      logger()->LogFmt(LL_INFO, "", "Deactivating %s.", user->userName().c_str());
      it = users_.erase(it);
    } catch (const std::exception& e) {
      // Examined again on the next pass; a user that keeps failing is kept rather than spun on.
      logger()->LogFmt(LL_DBG1, "ActiveUserList::removeInactiveUsers()", "Caught exception: %s", e.what());
      ++it;
    }
  }
}

void ActiveUserList::removeInactiveUsers() {
  std::lock_guard<std::mutex> lock(usersLock_);
  dropIdleUsers(true);
}

void ActiveUserList::updateAlerts() {
  // The maker may take its time over each user: the lookups of every request
  // must not wait for it, so the refresh walks a copy of the list.
  std::vector<boost::shared_ptr<User>> users;
  {
    std::lock_guard<std::mutex> lock(usersLock_);
    users = users_;
  }
  // A user dropped meanwhile is inactive, and an inactive one fetches and writes nothing.
  for (const auto& user : users) user->updateAlerts();
}

std::set<std::string> ActiveUserList::userIdList() {
  std::lock_guard<std::mutex> lock(usersLock_);
  std::set<std::string> ids;
  for (auto& user : users_) ids.insert(user->custnum());
  return ids;
}

size_t ActiveUserList::numberOfUsers() {
  std::lock_guard<std::mutex> lock(usersLock_);
  return users_.size();
}

// Picks the smallest download among the users' candidates. With sizes 500, 200 and 200 the second
// is returned, since an equal size does not replace an earlier one.
boost::shared_ptr<ServiceLine> ActiveUserList::getAutoDownloadService() {
  std::lock_guard<std::mutex> lock(usersLock_);
  boost::shared_ptr<ServiceLine> best;
  uint64_t bestSize = 0;
  for (auto& user : users_) {
    if (!user->autoDownloadOn()) continue;
    const auto candidate = user->getAutoDownloadService();
    if (!candidate) continue;
    const uint64_t size = candidate->totalDownloadSize();
    // The test for an empty best lets the first candidate in, as no size is below the initial 0.
    if (!best || size < bestSize) {
      best = candidate;
      bestSize = size;
    }
  }
  return best;
}

// A failed insert means the path is already held. Paths compare as spelled, so all users of one
// file must name it alike.
std::unique_ptr<ActiveUserList::lockFile> ActiveUserList::getFileLock(const fs::path& path) {
  std::lock_guard<std::mutex> lock(fileLockLock_);
  if (!lockedFiles_.insert(path).second) return nullptr;
  return std::make_unique<lockFile>(*this, path);
}

void ActiveUserList::releaseFileLock(const fs::path& path) {
  std::lock_guard<std::mutex> lock(fileLockLock_);
  lockedFiles_.erase(path);
}

ActiveUserList::lockFile::~lockFile() {
  try {
    owner_.releaseFileLock(path_);
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, "", "caught exception while exiting lockFile: [%s]", e.what());
  }
}
