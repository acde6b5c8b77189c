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

  getdevices() = default;
  virtual ~getdevices() {}
};
