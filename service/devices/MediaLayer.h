#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the file-system statistics say about one mounted volume, in the form
// the device model reads: type names "msdos" (sub-type 0 FAT12, 1 FAT16,
// 2 FAT32), "exfat", "cd9660", "smbfs" or the mount's own type, and mount
// flags with the meanings of VolumeStats::MNT_*.
struct VolumeStats {
  enum : uint32_t {
    MNT_RDONLY = 0x1,
    MNT_SYNCHRONOUS = 0x2,
    MNT_NOEXEC = 0x4,
    MNT_NOSUID = 0x8,
    MNT_NODEV = 0x10,
    MNT_LOCAL = 0x1000,
    MNT_QUARANTINE = 0x400,
    MNT_ROOTFS = 0x4000,
    MNT_NOATIME = 0x10000000
  };

  uint32_t blockSize = 0;  // the unit of the block counts
  int32_t ioSize = 0;      // the preferred transfer size
  uint64_t blocks = 0, freeBlocks = 0, availBlocks = 0, files = 0, freeFiles = 0;
  uint32_t fsid[2] = {0, 0};
  uint32_t owner = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t subType = 0;
  // From the boot sector where it can be read, else 0: the cluster in bytes
  // (a FUSE driver's block unit need not be it), and the entries of a fixed
  // root folder (FAT12/16).
  uint32_t clusterBytes = 0;
  uint32_t rootEntries = 0;
  std::string typeName, mntOnName, mntFromName;
};

// The platform's mounted volumes: where they are mounted, their statistics,
// and ejecting one. The Linux implementation reads the mount table; tests
// serve folders as volumes.
class MediaLayer {
 public:
  virtual ~MediaLayer() = default;
  // The folders whose entries are mount points, in scan order.
  virtual std::vector<std::string> mountRoots() const = 0;
  // The statistics of the volume mounted exactly at `path` (a trailing "/"
  // is ignored); false with the reason when nothing is mounted there or it
  // cannot be examined.
  virtual bool statVolume(const std::string& path, VolumeStats& stats, std::string& error) const = 0;
  // Unmounts the volume mounted exactly at `path`; false with the reason.
  virtual bool unmount(const std::string& path, std::string& error) = 0;
};
