#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

// Small stream helpers shared by the pack readers and writers.
namespace packio {

// The stream's length, its position kept; -1 when it cannot be measured.
inline int64_t StreamSize(std::istream& in) {
  if (!in) return -1;
  const std::streampos keep = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(keep);
  if (!in || size < 0) {
    in.clear();
    return -1;
  }
  return static_cast<int64_t>(size);
}

inline bool ReadAt(std::istream& in, uint64_t offset, void* buf, uint64_t count) {
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return false;
  in.read(static_cast<char*>(buf), static_cast<std::streamsize>(count));
  return in && static_cast<uint64_t>(in.gcount()) == count;
}

inline bool Write(std::ostream& out, const void* buf, uint64_t count) {
  out.write(static_cast<const char*>(buf), static_cast<std::streamsize>(count));
  return static_cast<bool>(out);
}

// Length of a zero-padded name field.
inline size_t NameLength(const char* name, size_t field) {
  size_t n = 0;
  while (n < field && name[n] != '\0') ++n;
  return n;
}

}  // namespace packio
