#pragma once

#include <cstdint>
#include <string>

// CRC-32 of a whole file with neither progress nor log, for quiet checks of files on disk.
class zpk_util {
 public:
  virtual ~zpk_util() = default;

  // 0 when the file cannot be opened or read (an empty file gives 0 as well).
  static uint32_t calculateFileCRC(const std::string& path);
};
