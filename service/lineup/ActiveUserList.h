#pragma once

#include "ServiceLine.h"
#include "User.h"

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Registry of the signed-in users, and owner of the data folders of the write
// directory and of the per-file download locks.
// Lock order: users lock, then a user's locks, then a line's lock.
class ActiveUserList {
 public:
  // Holds one path in the registry's locked-files set while it lives.
  class lockFile {
   public:
    lockFile(ActiveUserList& owner, const boost::filesystem::path& path) : owner_(owner), path_(path) {}
    virtual ~lockFile();
    lockFile(const lockFile&) = delete;
    lockFile& operator=(const lockFile&) = delete;
    const boost::filesystem::path& path() const { return path_; }

   private:
    ActiveUserList& owner_;
    boost::filesystem::path path_;
  };

  static ActiveUserList* instance();
  ActiveUserList() = default;
  // Stops every user and waits for the working ones to finish.
  ~ActiveUserList();
  ActiveUserList(const ActiveUserList&) = delete;
  ActiveUserList& operator=(const ActiveUserList&) = delete;

  void setWriteDirectory(const std::string& dir);
  std::string getWriteDirectory();
  // Each getter creates its one folder level when missing (a failure is logged,
  // the path still returned).
  std::string getDownloadDirectory();
  std::string getUpdateDirectory();
  std::string getTempDirectory();
  // Not created here.
  std::string getRwHttpRoot();

  // Registers a new account as the only active one, or makes a registered one active again.
  void addUser(const std::string& custnum, const std::string& userName, const std::string& passhash);
  // The same for a user object made elsewhere (tests register users that are busy).
  void addUser(const boost::shared_ptr<User>& user);
  // The first user whose customer number or user name equals the id.
  boost::shared_ptr<User> getUser(const std::string& id);
  boost::shared_ptr<ServiceLine> getService(const std::string& uid, const std::string& version);
  // By "<unique_service_id>_<version>".
  boost::shared_ptr<ServiceLine> getService(const std::string& id);
  boost::shared_ptr<ServiceLine> getService(const std::string& userId, const std::string& uid,
                                            const std::string& version);
  std::vector<boost::shared_ptr<ServiceLine>> getServices(const std::string& uid);
  void removeInactiveUsers();
  // Each listed user's alerts from the maker, without holding the list meanwhile.
  void updateAlerts();
  std::set<std::string> userIdList();
  size_t numberOfUsers();
  boost::shared_ptr<ServiceLine> getAutoDownloadService();

  // None while another holder has the path; the caller retries later.
  std::unique_ptr<lockFile> getFileLock(const boost::filesystem::path& path);
  void releaseFileLock(const boost::filesystem::path& path);

 private:
  std::string folder(const char* name, const char* failText);
  // Caller holds the users lock.
  boost::shared_ptr<User> findUser(const std::string& id) const;
  // Caller holds the users lock; drops the users that are inactive and idle.
  void dropIdleUsers(bool onlyInactive);

  std::vector<boost::shared_ptr<User>> users_;
  std::mutex usersLock_;
  std::string writeDir_;
  std::mutex writeDirLock_;
  std::set<boost::filesystem::path> lockedFiles_;
  std::mutex fileLockLock_;
};
