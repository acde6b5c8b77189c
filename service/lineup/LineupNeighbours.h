#pragma once

#include <string>

// What the job queues ask of the device manager above them: the stage folder
// of the device with a media id. The program binds the live one at start-up;
// unbound, no device is known. Tests bind their own.
class LineupNeighbours {
 public:
  virtual ~LineupNeighbours() = default;

  // getdevices::getById, then Device::getStageDir; "" without such a device.
  virtual std::string stageDir(const std::string& mediaId);

  static LineupNeighbours& current();
  // Installs `n` (not owned; nullptr: the unbound answers again).
  static void bind(LineupNeighbours* n);
};
