#pragma once

#include <string>

// What the services-list sync and the smart folders bring up to date outside
// this folder: the signed-in user's service lines and smart-folder membership,
// and the devices' metadata. Tests put a recorder in its place.
class SyncNeighbours {
 public:
  virtual ~SyncNeighbours() = default;

  // User::update of the signed-in user of that name, when there is one.
  virtual void updateUser(const std::string& user) = 0;
  // User::updateSmartFolders of the signed-in user of that name, when there is one.
  virtual void updateUserSmartFolders(const std::string& user) = 0;
  // getdevices::updateDeviceMetaData, then getdevices::sendUpdateDataNeeded.
  virtual void updateDevices(const std::string& custnum) = 0;

  static SyncNeighbours& current();
  // Installs `n` (not owned) until called again with nullptr.
  static void setForTest(SyncNeighbours* n);
};
