#pragma once

#include <string>

// Stand-in for the device manager: created and shut down by start-up, with no
// devices and no poll thread until device discovery is built.
class getdevices {
 public:
  static getdevices* Instance();
  void shutdown();
  // The display label of the device with this media id; "" for an empty id
  // or an unknown device (the latter logged).
  std::string getOnlyMountPtLabel(const std::string& mediaId);
  // Has every device re-read its medium's metadata file (no devices yet).
  void updateDeviceMetaData(const std::string& custnum);
  // Raises EV_PROGRAM_NEEDED for devices that need newer data of the customer (no devices yet).
  void sendUpdateDataNeeded(const std::string& custnum);

  getdevices() = default;
  virtual ~getdevices() {}
};
