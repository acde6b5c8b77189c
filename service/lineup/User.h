#pragma once

#include "ServiceLine.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// One signed-in customer account and its service line-up, one line per service
// version of the customer in table `services`, kept in line-up order.
// Lock order: update lock, lines lock, then a line's lock; the smart-folder
// lock comes last. No line is refreshed under the lines lock.
class User {
 public:
  // Stores the account and loads the line-up at once.
  User(const std::string& custnum, const std::string& userName, const std::string& passhash);
  virtual ~User();
  User(const User&) = delete;
  User& operator=(const User&) = delete;

  // Refreshes every line, adds the customer's new rows, drops expired lines and
  // sorts. Database errors reach the caller as exceptions.
  void update();
  void setAsActive();
  // Clears the active flag and stops every line.
  void setAsInactive();
  // True while any line is busy or referenced outside the line-up.
  virtual bool isWorking();
  bool autoDownloadOn() const;
  boost::shared_ptr<ServiceLine> getAutoDownloadService();

  // Lookups answer nothing for an inactive user, and only ever this user's lines.
  boost::shared_ptr<ServiceLine> getService(const std::string& uid, const std::string& version);
  // By "<unique_service_id>_<version>".
  boost::shared_ptr<ServiceLine> getService(const std::string& id);
  std::vector<boost::shared_ptr<ServiceLine>> getServices(const std::string& uid);
  void dataStoreChanged();
  // Offers every line, in order, to the device as a program target
  // (Device::addTarget); a template, as the devices stand above the line-up.
  // The lines are offered from a copy: a device queries the store and its
  // medium for each, and the lookups need the lines lock meanwhile.
  template <class DevicePtr>
  void updateDeviceTargets(const DevicePtr& device) {
    for (const auto& line : getLines()) device->addTarget(line);
  }
  // The line-up as it stands, in order, also of an inactive user; for the line-up's own work.
  std::vector<boost::shared_ptr<ServiceLine>> getLines();

  void updateSmartFolders();
  bool inSmartFolder(const std::string& label, const std::string& uid);

  // Alerts of the customer (UserAlerts.cpp). A user made inactive while the
  // maker answers (another account signed in, or the registry dropped it)
  // writes and fetches nothing more.
  void updateAlerts();
  std::string unreadAlerts();
  void setAlertRead(const std::string& id);
  void setAlertUnread(const std::string& id);
  std::string getAlertsJson();

  // The services-list replies of the web interface.
  std::string toTailJson(const std::string& smartFolder, const std::string& aircraft,
                         const std::string& avionics, const std::string& serviceType);
  std::string toTailJsonService(const std::string& uid, const std::string& version);

  const std::string& custnum() const { return custnum_; }
  const std::string& userName() const { return userName_; }
  const std::string& passhash() const { return passhash_; }
  bool isActive() const { return active_.load(); }
  size_t lineCount();

 private:
  // Caller holds the lines lock.
  bool hasService(const std::string& uid, const std::string& version);
  // Caller holds the smart-folder lock.
  void loadSmartFolders();
  std::string emptyReply(const std::string& key) const;
  // Caller holds the lines lock: forgets the dropped lines no job holds any more.
  void dropFinishedRetired();

  std::list<boost::shared_ptr<ServiceLine>> lines_;
  // Lines dropped from the line-up that a queue or a job may still hold.
  std::list<boost::shared_ptr<ServiceLine>> retired_;
  std::mutex linesLock_;
  // Taken before the lines lock, by update() alone.
  std::mutex updateLock_;
  const std::string custnum_;
  const std::string userName_;
  const std::string passhash_;
  std::set<std::string> smartFolders_;
  std::mutex smartFolderLock_;
  std::atomic<bool> active_{true};
};
