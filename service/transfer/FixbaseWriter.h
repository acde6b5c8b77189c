#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <string>

#include "WriterBase.h"

// Navigation databases (category 10): one zip unpacked onto the medium.
class FixbaseWriter : public WriterBase {
 public:
  int Program(ServiceLine& line) override;

  // Removes the staging folder's direct children that the archive's first
  // path components name; names that would leave the folder are skipped.
  static void fixbaseErase(const boost::filesystem::path& archive, const boost::filesystem::path& stage);
  static bool UnzipTo(const std::string& archive, const std::string& target, ServiceLine& line);
  // step: the unpack's progress step of the line (see UnzipTo); never cancels.
  static int ZipProgressCB(void* step, const char* name, uint64_t done, uint64_t total);

  // The expected CRC of a `file_crc` text: false when the text is not wholly
  // hexadecimal; an empty text gives 0 (no check).
  static bool parseCrc(const std::string& text, uint32_t& crc);
};
