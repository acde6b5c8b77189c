#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "MediaWriter.h"
#include "ZArchive.h"

class Device;

// The helpers the writers share on top of the line-up's MediaWriter.
class WriterBase : public MediaWriter {
 public:
  // Removes a destination folder with everything in it; never a medium's root
  // (a mount point) nor the file system's.
  static void DirsErase(const boost::filesystem::path& folder);
  // The bytes DirsErase would free, each file counted in whole allocation units
  // of `unit`: 0 for what it leaves alone.
  static uint64_t erasableSize(const boost::filesystem::path& folder, uint64_t unit = 1);
  // The bytes the erase of all `folders` frees, each file once however many of
  // them name it: a folder below another, or one folder spelled twice on a
  // medium that ignores letter case.
  static uint64_t erasableSize(const std::vector<boost::filesystem::path>& folders, uint64_t unit);
  // The first link on the way from the medium's root down to `folder` or
  // anywhere below it; empty when there is none. A write or an erase through
  // one would leave the medium or change what the load does not own. A folder
  // that is not below the root is returned itself.
  static boost::filesystem::path linkOnTheWay(const boost::filesystem::path& root,
                                              const boost::filesystem::path& folder);
  // Clears the immutable flag (the read-only attribute on a FAT mount) of the
  // folder and everything below it; a plain file or no folder is left alone.
  static void clearfileflags(boost::filesystem::path folder);
  // True when the file begins with "PK".
  static bool isZipFile(const boost::filesystem::path& file);
  // True when the zip unpacked below `stage` fits on the device: every file and
  // every folder it makes in whole allocation units of the file system there,
  // against the free bytes now, what the erase of `erased` frees and the files
  // of the stage it overwrites. Throws std::runtime_error when the device is
  // unknown.
  static bool isSizeCheckOK(const boost::filesystem::path& zip, const std::string& mediaId,
                            const boost::filesystem::path& stage,
                            const std::vector<boost::filesystem::path>& erased);
  // What unpacking `entries` below `stage` takes and frees, in whole units
  // (see isSizeCheckOK): the files, and the directory entries of the new names
  // in each folder; entries the unpack refuses count nothing. What is freed is
  // counted once by the names the file system lists.
  struct UnpackRoom {
    uint64_t required = 0;
    uint64_t freed = 0;
    // False when the medium's fixed root folder lacks the entries its new names take.
    bool rootFits = true;
  };
  // The medium's figures the count depends on: its root, allocation unit and
  // the entries of a fixed root folder (0: the root grows like any folder).
  struct Medium {
    boost::filesystem::path root;
    uint64_t unit = 1;
    uint32_t rootEntries = 0;
  };
  static UnpackRoom unpackRoom(const std::vector<ZArchive::ZA_FILE_INFO>& entries,
                               const boost::filesystem::path& stage,
                               const std::vector<boost::filesystem::path>& erased, const Medium& medium);
  static UnpackRoom unpackRoom(const std::vector<ZArchive::ZA_FILE_INFO>& entries,
                               const boost::filesystem::path& stage,
                               const std::vector<boost::filesystem::path>& erased, uint64_t unit);
  // What the directory entries of `names`, new in one folder, take in whole
  // units; with `madeNow` the folder itself is new and holds its own two entries.
  // 0 where the unit is plain bytes (1).
  static uint64_t folderEntryBytes(const std::vector<std::string>& names, bool madeNow, uint64_t unit);
  // The 32-byte records a new name may take in a FAT or exFAT folder: a long
  // name's parts, the short or stream record and the file record.
  static uint64_t entryRecords(const std::string& name);
  // The first member path of `entries` below `stage` the unpack cannot write:
  // a file where a folder of it goes, or a folder where a file goes, unless the
  // erase of `erased` removes it first; empty when there is none.
  static boost::filesystem::path memberClash(const std::vector<ZArchive::ZA_FILE_INFO>& entries,
                                             const boost::filesystem::path& stage,
                                             const std::vector<boost::filesystem::path>& erased);
  // The free bytes a check counts on: for a mounted volume what the file
  // system lets an ordinary user write now, else the device's figure.
  static uint64_t freeBytesNow(const Device& device);
  // The allocation unit of the file system at `folder` on `device`: the larger of
  // the file system's block and, where the boot sector tells it, the cluster.
  static uint64_t allocationUnitOn(const Device& device, const boost::filesystem::path& folder);
  // The archive's entries; empty (and logged) when it cannot be read.
  static std::vector<ZArchive::ZA_FILE_INFO> listEntries(const boost::filesystem::path& archive);
  // The same, false (logged) when the archive's entries cannot be listed: then
  // neither can they be unpacked.
  static bool listEntries(const boost::filesystem::path& archive,
                          std::vector<ZArchive::ZA_FILE_INFO>& entries);
  // The CRC's progress: reports the bytes read so far of the SvcInfo's service.
  static int crc_callback(void* info, uint64_t done, uint64_t total);
  // True for a relative path of plain components (no "..", no root).
  static bool isSafeRelative(const std::string& dir);
  // True when the folder is a medium's root (a mount point) or the file system's,
  // told by the path alone: a load never removes such a folder.
  static bool isRootFolder(const boost::filesystem::path& folder);

 private:
  // A folder DirsErase removes: an existing one that is not a root.
  static bool erasable(const boost::filesystem::path& folder);
};
