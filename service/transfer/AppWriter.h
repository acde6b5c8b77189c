#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <string>

#include "WriterBase.h"

struct SvcInfo;

// Application updates (category 2): the checked installer is handed to the
// shell through the installer folder beside the write directory.
class AppWriter : public WriterBase {
 public:
  int Program(ServiceLine& line) override;

  // False when the installer was handed over, true when that failed.
  bool LaunchApp(const boost::filesystem::path& installer, const SvcInfo& info);

  // "installer" in the parent of the write directory; empty when the write
  // directory has no parent.
  static boost::filesystem::path installerFolder(const std::string& writeDir);
  // The record beside the placed installer that names it, its size and its
  // CRC-32: the shell opens that file and no other.
  static const char* const kRecordName;
  static bool writeRecord(const boost::filesystem::path& folder, const std::string& fileName, uint64_t size,
                          uint32_t crc);
};
