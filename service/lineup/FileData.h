#pragma once

#include <cstdint>
#include <string>
#include <utility>

// One file a transfer wrote, as the line keeps it for the medium's metadata
// file. It lives here so that the line-up, below the devices, can hold the
// list; the devices fill in the medium's values.
namespace metaData {

struct FileData {
  FileData() = default;
  // What a loader records: the path it wrote.
  explicit FileData(std::string path) : fullPath(std::move(path)) {}
  // What a writer records: the path it wrote, its size and a CRC text.
  FileData(std::string path, uint64_t size, std::string crc)
      : fullPath(std::move(path)), fs(size), fh(std::move(crc)) {}

  std::string fullPath;  // never stored in the document
  std::string fp;        // relative to the medium's root, normally with a leading "/"
  uint64_t fs = 0;
  std::string fh;  // whole-file CRC-32Q; empty above kMaxFullCrcSize
  std::string sh;  // CRC-32Q of the first 8192 bytes
};

}  // namespace metaData
