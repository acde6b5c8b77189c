#pragma once

#include "ChangedPaths.h"
#include "SvcInfo.h"
#include "metaData.h"

#include <json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class ServiceLine;

// A medium the service can write to. The kinds (mounted volume, card
// adaptors) supply identity, sizes and programming; the base holds the rules
// that do not depend on the kind: program targets with the reasons a service
// is refused, the medium's metadata file and the devices-list entry.
//
// The device's mutexes are never held together. toJson holds deviceMutex while it
// calls getDisplayLabel, getProperties and ChildtoJson, so those must not take it.
// A file just written onto the medium read back with an error.
struct ReadBackFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Device {
 public:
  enum DT_TYPE { DT_UNKNOWN = 0, DT_FILESYSTEM = 1, DT_OPTICAL = 2, DT_MK1 = 3, DT_MK2 = 4 };
  enum CARD_TYPE {
    CT_MISSING = 0,
    CT_REMOVABLE = 2,
    CT_HARDDISK = 3,
    CT_PCMCIA = 4,
    CT_CDROM = 5,
    CT_EDGE = 6,
    CT_GARMIN = 7,
    CT_REMOTE = 9
  };

  Device();
  virtual ~Device() = 0;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  virtual std::string getDisplayLabel() const = 0;
  virtual std::string getSortField() const = 0;
  virtual bool isEjectable() const { return false; }
  virtual void eject() {}
  virtual bool isActive() const = 0;
  virtual bool isVisible() const { return true; }
  virtual std::string getRootPath() const = 0;
  virtual uint64_t getTotalSizeBytes() const = 0;
  virtual uint64_t getFreeSizeBytes() const = 0;
  virtual uint64_t getFreeableSize(const std::vector<std::string>& /*paths*/) const { return 0; }
  virtual bool enoughRoomFor(const std::string& /*a*/, const std::string& /*b*/) const { return false; }
  virtual void programFolder(const std::string& /*serviceId*/, SvcInfo& /*info*/) {}
  // The staging folder of the transfer under way: stageDirFor the picked folder.
  virtual std::string getStageDir() { return stageDirFor(getUserPickDir()); }
  // The staging folder that `pick` would give; "" when it is not on the
  // medium or the kind has no folders.
  virtual std::string stageDirFor(const std::string& /*pick*/) { return std::string(); }
  virtual std::string program(const std::string& /*id*/, const std::string& /*folder*/) {
    return std::string();
  }
  // Refreshes the device from the medium; false when that fails.
  virtual bool update() = 0;
  virtual uint32_t getVolumeSerialNumber() const { return 0; }
  virtual bool writeIsDestructive() const { return false; }
  virtual bool isFatStyleFileSystem() const { return false; }
  virtual void StartPlugin() {}
  // Stops the device's plug-in; the device manager calls it on its own thread
  // once it has dropped the device from the list, never under the list's lock.
  virtual void StopPlugin() {}
  // Records a service just written onto a volume in its metadata file, with
  // its files as they read back from the medium (links are no files of it);
  // the other services' files where the transfer erased or wrote (`changed`,
  // its written files added) stay only while still on the medium as recorded,
  // the rest stand unread. metaDataMutex is held only to merge and write. False
  // when the file could not be written (the medium then keeps its old file).
  // Throws ReadBackFailed, writing nothing, when a written file cannot be read
  // back: the medium does not hold what the transfer wrote.
  virtual bool addServiceMeta(metaData::ServiceMetaData entry, metaData::ChangedPaths changed);
  // The same with every recorded file checked.
  bool addServiceMeta(metaData::ServiceMetaData entry);
  // After a failed transfer: the entries keep their files under `changed` only
  // while still as recorded, and one left with none goes; the record is
  // rewritten only when an entry lost a file. False when that write failed.
  virtual bool dropChangedMeta(const metaData::ChangedPaths& changed);
  virtual void delMetaDataFile();
  virtual bool isReadOnly() const = 0;
  virtual std::string getProperties() const = 0;
  virtual std::string ChildtoJson(const std::string& /*mediaId*/, const std::string& /*downloadTarget*/,
                                  const std::string& /*programTargets*/) const {
    return std::string();
  }
  virtual bool isChildCardTypeOK(CARD_TYPE& /*type*/, std::string& why) {
    why.clear();
    return true;
  }
  // kind 1 is a data-card service.
  virtual bool isProgramCandidate(int kind, const std::string& uid, const std::string& version,
                                  const std::string& custnum, std::string& why) const;

  void setMediaId(const std::string& id);
  std::string mediaId() const;
  boost::posix_time::ptime lastUpdated() const;
  void updateTimeStamp();
  std::string getDeviceTypeString() const;
  std::string getCardTypeString(CARD_TYPE type) const;
  std::string getFileFormatString(int format) const;
  void setFileSystemFormat(const std::string& fileSystem);
  std::string getTotalSizeString() const;
  std::string getFreeSizeString() const;
  bool isSystemDrive();
  // The devices-list entry with a line feed; empty while the device is not shown.
  std::string toJson() const;

  // The caller must not hold the line's lock: it is taken shared here.
  bool addTarget(const boost::shared_ptr<ServiceLine>& line);
  void clearTargets();
  void addWhyFailedDropMsg(const std::string& uid, const std::string& version, const std::string& msg);
  std::string getTargetErrorMsgs(const std::string& uid, const std::string& version);
  // Throws sqlite3pp::database_error when the media table cannot be read.
  bool areMediaConstraintsMet(const std::string& uid, const std::string& version, const std::string& custnum);

  void setRawMetaData(const std::string& text);
  Json::Value metaDataJsonRaw();
  void updateMetaData();
  void checkDeviceServices() { updateMetaData(); }

  // The folder picked for the transfer under way, relative to the root or absolute.
  std::string getUserPickDir() const;
  void setUserPickDir(const std::string& pick);

  // Read directly by the kinds, the device manager and the transfer.
  mutable std::mutex deviceMutex;  // media_id, programTargets
  int fileSystemFormat = 0;
  std::string media_id = "-1";
  DT_TYPE deviceType = DT_UNKNOWN;
  CARD_TYPE cardType = CT_MISSING;
  std::mutex metaDataMutex;  // metaDataList, rawMetaData, metaDataDir
  metaData::MetaDataList metaDataList;
  std::string rawMetaData;
  std::string metaDataDir;

 protected:
  std::string deviceTypeText(const std::string& mediaId) const;
  // Removes a metadata file with the log lines of delMetaDataFile.
  static void removeMetaDataFile(const std::string& file);
  bool takesMetaData();
  // Reads a written file back from the medium for its record (sets fp, fs, sh, fh).
  virtual metaData::ReadBack readBack(metaData::FileData& file, const std::string& root);
  // Keeps the entry's files that `changed` does not cover as they stand and the
  // others while still on the medium as recorded; false when none is left.
  // `whole` tells whether every file stayed.
  static bool carryOver(metaData::ServiceMetaData& entry, const std::string& root,
                        const metaData::ChangedPaths& changed, bool* whole = nullptr);

 private:
  // Set by the transfer thread, read by the poll and sync threads; taken alone.
  mutable std::mutex pickMutex_;
  std::string userPickDir_;
  struct MetaDataRead {
    std::string raw;
    metaData::MetaDataList list;
    std::string dir;
  };
  // The medium's record as updateMetaData takes it; empty where there is none.
  void readMetaData(MetaDataRead& read);
  // Writes the record with `fresh` (null: none) in place of its service's and
  // its type's entries; see addServiceMeta and dropChangedMeta.
  bool rewriteRecord(metaData::ServiceMetaData* fresh, const metaData::ChangedPaths& changed,
                     const std::string& root);

  // The text of a metadata file of the wrong shape already logged, so each
  // poll does not log it again; guarded by metaDataMutex.
  std::string badMetaDataLogged_;
  // Counts the writes and removals of the record, so that a read begun before
  // one is not put in place after it; guarded by metaDataMutex.
  uint64_t recordChanges_ = 0;
  mutable std::mutex timeMutex_;
  boost::posix_time::ptime lastUpdateTime;
  std::string programTargets;
  std::mutex whyFailedMutex;
  std::map<std::string, std::string> whyFailedDropMsgs;
};
