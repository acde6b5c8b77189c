#pragma once

// Stand-in for the device manager: created and shut down by start-up, with no
// devices and no poll thread until device discovery is built.
class getdevices {
 public:
  static getdevices* Instance();
  void shutdown();

  getdevices() = default;
  virtual ~getdevices() {}
};
