/*
 * Builds the record of a mounted volume from two sources: the mount table gives type and device,
 * and the boot sector then refines a FAT-like type and adds the sizes. Failing to read or
 * recognise the sector is no error; the record keeps the mount's own type and zero sizes.
 */
#include "VolumeStat.h"

#include "BootSector.h"

#include <unistd.h>

#include <sstream>

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool isFuseByName(const std::string& type) { return type == "fuse" || startsWith(type, "fuse."); }

bool mayHoldFat(const std::string& type) {
  return type == "vfat" || type == "msdos" || type == "fat" || type == "exfat" || type == "fuseblk" ||
         isFuseByName(type);
}

// A FUSE file system mounted by an ordinary user sets its source text itself.
bool sourceTrusted(const MountRecord& record) {
  if (!isFuseByName(record.fsType)) return true;
  std::istringstream options(record.superOptions);
  for (std::string option; std::getline(options, option, ',');) {
    if (startsWith(option, "user_id=")) {
      const std::string uid = option.substr(8);
      // Accepts mounts made by root or by the user this process runs as; options without a user_id
      // are refused.
      return uid == "0" || uid == std::to_string(::geteuid());
    }
  }
  return false;
}

}  // namespace

bool statVolume(const IMountTable& mounts, const std::string& mountPoint, VolumeStat& stat) {
  MountRecord record;
  if (!mounts.find(mountPoint, record)) return false;
  stat = VolumeStat{record.fsType, 0, sourceTrusted(record) ? record.source : std::string()};
  // An empty source ends the work here, before a device is opened.
  if (stat.mountSource.empty() || !mayHoldFat(record.fsType)) return true;
  BootSector sector{};
  if (readBootSector(stat.mountSource, sector) != RawRead::Ok) return true;
  // The assignments below replace the whole record and so reset the sizes to 0, which is why the
  // layout is filled in afterwards.
  switch (classifyBootSector(sector)) {
    case BootKind::FAT12:
      stat = VolumeStat{"msdos", 0, stat.mountSource};
      break;
    case BootKind::FAT16:
      stat = VolumeStat{"msdos", 1, stat.mountSource};
      break;
    case BootKind::FAT32:
      stat = VolumeStat{"msdos", 2, stat.mountSource};
      break;
    case BootKind::EXFAT:
      stat = VolumeStat{"exfat", 0, stat.mountSource};
      break;
    case BootKind::Unknown:
      break;
  }
  BootLayout layout;
  if (bootLayout(sector, layout)) {
    stat.clusterBytes = layout.clusterBytes;
    stat.rootEntries = layout.rootEntries;
  }
  return true;
}
