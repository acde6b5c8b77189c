#pragma once

#include "Device.h"
#include "MediaLayer.h"
#include "VolhostSerial.h"

#include <json/value.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TiXmlDocument;

// One mounted volume: label, file system, sizes and flags from the media
// layer's statistics, the media id hashed from them, the avionics unit's
// airframe_info.xml, the medium's metadata file and its serial number.
//
// The volume's own fields are guarded by volumeMutex_, taken after
// deviceMutex where both are held, so the accessors that toJson calls under
// deviceMutex may read them.
class DeviceFileSystem : public Device {
 public:
  // `mountPath` ends with "/". Card type 0 becomes "hard disk"; 2 makes the
  // volume ejectable. Throws std::runtime_error "Unable to initialize
  // device." when the volume cannot be examined.
  DeviceFileSystem(const std::string& mountPath, int cardType, std::shared_ptr<MediaLayer> media,
                   VolhostSerial serial = VolhostSerial());
  ~DeviceFileSystem() override;

  std::string getDisplayLabel() const override;
  std::string getSortField() const override;
  bool isEjectable() const override;
  // Unmounts through the media layer; the next refresh shows whether it went.
  void eject() override;
  bool isActive() const override { return stillMounted_.load(); }
  std::string getRootPath() const override { return mountPt_; }
  uint64_t getTotalSizeBytes() const override;
  uint64_t getFreeSizeBytes() const override;
  // The bytes an ordinary user may still write, asked of the file system now:
  // the shown figure is the last refresh's and counts the superuser's reserve.
  // false when the volume cannot be examined.
  bool availableBytesNow(uint64_t& bytes) const;
  // What a write may take, asked now: the bytes an ordinary user may write, the
  // allocation unit (the larger of the file system's block unit and the boot
  // sector's cluster: a FUSE driver may count in smaller blocks) and the
  // entries of a fixed root folder (0 where the root grows).
  struct Room {
    uint64_t available = 0;
    uint64_t unit = 1;
    uint32_t rootEntries = 0;
  };
  bool roomNow(Room& room) const;
  uint64_t getFreeableSize(const std::vector<std::string>& paths) const override;
  bool enoughRoomFor(const std::string&, const std::string&) const override { return false; }
  // The pick joined below the mount point; "" (logged) when it would lead
  // off the medium.
  std::string stageDirFor(const std::string& pick) override;
  // The refresh; false once the volume cannot be examined (it then stays inactive).
  bool update() override;
  // Asks volhost every time; 0 when no serial can be had.
  uint32_t getVolumeSerialNumber() const override;
  bool isFatStyleFileSystem() const override;
  bool isReadOnly() const override;
  std::string getProperties() const override;
  std::string ChildtoJson(const std::string& mediaId, const std::string& downloadTarget,
                          const std::string& programTargets) const override;

  void readGarminAirframeInfo();
  void loadGarminXML(const TiXmlDocument& doc);
  // Drops from the medium's metadata the services whose files no longer check out.
  void renewMetaData(const std::string& folder);

  std::string fileSystemName() const;
  uint32_t mountFlags() const;
  std::string mountedFrom() const;

  // The stage folder of a pick below `mountPt` (appending join, normalised);
  // false when it would not be the mount point or below it.
  static bool stageDirOf(const std::string& mountPt, const std::string& pick, std::string& dir);
  // The display label of a mount path: its last element.
  static std::string labelOf(const std::string& mountPt);
  // "FAT16", "FAT32", "EXFAT" or the type name.
  static std::string fileSystemText(const std::string& typeName, uint32_t subType, const std::string& from);

 private:
  void markGone();

  const std::string mountPt_;
  const std::shared_ptr<MediaLayer> media_;
  const VolhostSerial serial_;

  mutable std::mutex volumeMutex_;
  std::string volumeLabel_;
  std::string fsName_;
  std::string mntOnName_;
  std::string mntFromName_;
  bool canEject_ = false;
  uint32_t mountFlags_ = 0;
  uint64_t freeBytes_ = 0;
  uint64_t totalBytes_ = 0;
  bool readOnly_ = false;
  Json::Value airframeProps_{Json::objectValue};

  std::atomic<bool> stillMounted_{true};
  std::atomic<uint32_t> volumeSerial_{0};  // touched by the refresh only
};
