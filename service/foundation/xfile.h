#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace mfcx {

// Thin operations on an open C stream.
class xfile {
 public:
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  static uint64_t Write(FILE* f, const void* data, uint64_t count);
  static uint64_t Read(FILE* f, void* buf, uint64_t count);
  // One line without its line feed (a carriage return before it is kept).
  // False only at the end of the file with nothing read.
  static bool ReadString(FILE* f, std::string& line);
  // Size from the file's status, independent of the position; 0 when unknown.
  static int64_t GetLength(FILE* f);
  static int64_t GetPosition(FILE* f);
  // The new position, or -1.
  static int64_t Seek(FILE* f, int64_t offset, SeekPosition from);
  static int64_t SeekToBegin(FILE* f) { return Seek(f, 0, begin); }
  static int64_t SeekToEnd(FILE* f) { return Seek(f, 0, end); }
};

}  // namespace mfcx
