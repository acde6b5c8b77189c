#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The data file of a programming, opened once so that its size and the bytes
// written come from the same file. Only a regular file opens: a FIFO or a
// device named as data file would block the request or never end.
class DataFile {
 public:
  explicit DataFile(const std::string& path);
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  // Reads size() bytes into the start of `image`; false when the image is
  // smaller or the file gave fewer bytes.
  bool readInto(std::vector<uint8_t>& image) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};
