#pragma once

#include "MountTable.h"

#include <cstdint>
#include <string>

// What volhost needs of a mounted volume, in the form the macOS file-system
// record gives it: type name "msdos" with subtype 0 (FAT12), 1 (FAT16) or
// 2 (FAT32), "exfat", or the mount's own type for anything else.
struct VolumeStat {
  std::string typeName;
  int subtype = 0;
  std::string mountSource;  // empty when the source cannot be trusted to name the volume's device
  // From the boot sector where it was read, else 0: the cluster in bytes, and
  // the fixed root folder's entries (FAT12/16).
  std::uint32_t clusterBytes = 0;
  std::uint32_t rootEntries = 0;
};

// The record of the volume mounted exactly at `mountPoint`; false when none is.
// A FAT-family mount is told apart from its boot sector. A FUSE mount made by
// another user names its source freely, so its source is not handed on.
bool statVolume(const IMountTable& mounts, const std::string& mountPoint, VolumeStat& stat);
