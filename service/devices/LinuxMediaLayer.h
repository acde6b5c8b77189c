#pragma once

#include "MediaLayer.h"

#include <string>
#include <vector>

// Mounted volumes from /proc/self/mountinfo and statfs. FAT and exFAT are told
// apart from the boot sector when the device can be read, otherwise by the
// kernel driver's type and cluster count; flags are mapped from the mount
// options by meaning.
class LinuxMediaLayer : public MediaLayer {
 public:
  explicit LinuxMediaLayer(std::vector<std::string> roots, std::string mountinfo = "/proc/self/mountinfo");
  // The roots of the configuration key platform.MountRoots, read once.
  static std::vector<std::string> configuredRoots();
  // "a:b:c" with "$USER" replaced by the name of the user the service runs as.
  static std::vector<std::string> splitRoots(const std::string& text, const std::string& user);

  std::vector<std::string> mountRoots() const override { return roots_; }
  bool statVolume(const std::string& path, VolumeStats& stats, std::string& error) const override;
  // FUSE mounts through "fusermount -u", others with umount2.
  bool unmount(const std::string& path, std::string& error) override;

  // The flags a mount's options and statfs flags mean.
  static uint32_t flagsOf(const std::string& mountPoint, const std::string& options,
                          const std::string& source, unsigned long statfsFlags);

 private:
  std::vector<std::string> roots_;
  std::string mountinfo_;
};
