#pragma once

#include <string>

// One mounted file system, as the mount table lists it.
struct MountRecord {
  std::string mountPoint;
  std::string source;        // what was mounted: a device node, an image file, or a name
  std::string fsType;        // e.g. "vfat", "fuseblk", "fuse.fusefat"
  std::string superOptions;  // e.g. "rw,user_id=0,group_id=0"
  std::string mountOptions;  // per mount, e.g. "rw,nosuid,nodev,relatime"
};

// The system's list of mounts, the one place volhost learns which device
// lies behind a mount point.
class IMountTable {
 public:
  virtual ~IMountTable() = default;
  // The file system mounted exactly at `mountPoint` (a trailing "/" is
  // ignored); the topmost one when several are stacked there.
  virtual bool find(const std::string& mountPoint, MountRecord& record) const = 0;
};

// Reads /proc/self/mountinfo (or another file of that format).
class LinuxMountTable : public IMountTable {
 public:
  explicit LinuxMountTable(std::string mountinfoPath = "/proc/self/mountinfo");
  bool find(const std::string& mountPoint, MountRecord& record) const override;

  // One mountinfo line; false when it is not of that form.
  static bool parseLine(const std::string& line, MountRecord& record);
  // Undoes the octal escapes (\040 for a blank) of mountinfo fields.
  static std::string unescape(const std::string& field);

 private:
  std::string path_;
};
