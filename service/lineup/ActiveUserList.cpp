#include "ActiveUserList.h"

#include "wisplog.h"

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

ActiveUserList* ActiveUserList::instance() {
  static ActiveUserList list;
  return &list;
}

void ActiveUserList::setWriteDirectory(const std::string& dir) {
  CritSectLock lock(cs_);
  writeDir_ = dir;
}

std::string ActiveUserList::getWriteDirectory() {
  CritSectLock lock(cs_);
  return writeDir_;
}

std::string ActiveUserList::folder(const char* name, const char* failText) {
  const fs::path p = fs::path(getWriteDirectory()) / name;
  boost::system::error_code ec;
  if (!fs::is_directory(p, ec)) {
    fs::create_directories(p, ec);
    if (ec || !fs::is_directory(p)) wisplog::GetInstance()->Log(LL_WARN, "", failText);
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

void ActiveUserList::removeInactiveUsers() {
  CritSectLock lock(cs_);
  // Nobody signs in yet, so there is nobody to drop.
}

void ActiveUserList::updateAlerts() {
  CritSectLock lock(cs_);
  for (auto& user : users_) user->updateAlerts();
}

boost::shared_ptr<ServiceLine> ActiveUserList::getService(const std::string& id) {
  CritSectLock lock(cs_);
  for (auto& user : users_) {
    if (auto line = user->getService(id)) return line;
  }
  return {};
}

boost::shared_ptr<ServiceLine> ActiveUserList::getService(const std::string& uniqueServiceId,
                                                          const std::string& version) {
  return getService(uniqueServiceId + "_" + version);
}
