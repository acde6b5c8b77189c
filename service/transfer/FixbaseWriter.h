#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "WriterBase.h"

// Navigation databases (category 10): one zip unpacked onto the medium.
class FixbaseWriter : public WriterBase {
 public:
  int Program(ServiceLine& line) override;

  // Removes the staging folder's direct children that the archive's first
  // path components name; names that would leave the folder are skipped.
  static void fixbaseErase(const boost::filesystem::path& archive, const boost::filesystem::path& stage);
  // The folders fixbaseErase removes.
  static std::set<boost::filesystem::path> fixbaseEraseSet(const boost::filesystem::path& archive,
                                                           const boost::filesystem::path& stage);
  // `written` (when given) gets what the unpack made below the target, relative to it.
  static bool UnzipTo(const std::string& archive, const std::string& target, ServiceLine& line,
                      std::vector<std::string>* written = nullptr);
  // step: the unpack's progress step of the line (see UnzipTo); never cancels.
  static int ZipProgressCB(void* step, const char* name, uint64_t done, uint64_t total);
};
