#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <vector>

// Follows a file that another writer appends to and folds every byte into a
// CRC-32 once, as it arrives, so checking a download needs no second read.
class GrowingFileCrc {
 public:
  explicit GrowingFileCrc(boost::filesystem::path file) : file_(std::move(file)) {}
  ~GrowingFileCrc();
  GrowingFileCrc(const GrowingFileCrc&) = delete;
  GrowingFileCrc& operator=(const GrowingFileCrc&) = delete;

  // Folds what was appended since the last call; a missing file counts as empty.
  void catchUp();
  // Starts over from the first byte: the file was cut or made anew.
  void restart();
  // The standard CRC-32 of the bytes folded so far (0 for none).
  uint32_t value() const { return reg_ ^ 0xFFFFFFFFu; }
  uint64_t bytes() const { return offset_; }

 private:
  void close();

  boost::filesystem::path file_;
  int fd_ = -1;
  uint64_t offset_ = 0;
  uint32_t reg_ = 0xFFFFFFFFu;
  std::vector<unsigned char> buffer_;
};
