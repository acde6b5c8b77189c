#pragma once

#include <string>

// What the services-list sync, the smart folders and technical support ask of
// the layers above them: the signed-in users' service lines and smart-folder
// membership, and the devices' metadata. The program binds the live one at
// start-up; until then nothing is updated and nobody is working. Tests bind
// a recorder.
class SyncNeighbours {
 public:
  virtual ~SyncNeighbours() = default;

  // User::update of the signed-in user of that name, when there is one.
  virtual void updateUser(const std::string& user);
  // User::updateSmartFolders of the signed-in user of that name or customer number, when there is one.
  virtual void updateUserSmartFolders(const std::string& user);
  // getdevices::updateDeviceMetaData, then getdevices::sendUpdateDataNeeded.
  virtual void updateDevices(const std::string& custnum);
  // Whether the signed-in user with that customer number or user name has a line at work.
  virtual bool userIsWorking(const std::string& custnumOrUser);

  static SyncNeighbours& current();
  // Installs `n` (not owned; nullptr: the unbound answers again).
  static void bind(SyncNeighbours* n);
};
