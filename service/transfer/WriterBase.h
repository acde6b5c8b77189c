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
  // (see isSizeCheckOK); entries the unpack refuses count nothing.
  struct UnpackRoom {
    uint64_t required = 0;
    uint64_t freed = 0;
  };
  static UnpackRoom unpackRoom(const std::vector<ZArchive::ZA_FILE_INFO>& entries,
                               const boost::filesystem::path& stage,
                               const std::vector<boost::filesystem::path>& erased, uint64_t unit);
  // The free bytes a check counts on: for a mounted volume what the file
  // system lets an ordinary user write now, else the device's figure.
  static uint64_t freeBytesNow(const Device& device);
  // The archive's entries; empty (and logged) when it cannot be read.
  static std::vector<ZArchive::ZA_FILE_INFO> listEntries(const boost::filesystem::path& archive);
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
