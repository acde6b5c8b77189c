/*
 * Wraps stdio calls with 64-bit sizes and offsets, on a stream that the caller opens and closes.
 */
#include "xfile.h"

#include <sys/stat.h>

namespace mfcx {

uint64_t xfile::Write(FILE* f, const void* data, uint64_t count) { return fwrite(data, 1, count, f); }

uint64_t xfile::Read(FILE* f, void* buf, uint64_t count) { return fread(buf, 1, count, f); }

bool xfile::ReadString(FILE* f, std::string& line) {
  line.clear();
  bool any = false;
  // c stays an int so that a 0xFF byte is not mistaken for EOF. "a\n\nb" yields "a", "", "b", then
  // false.
  for (int c = getc(f); c != EOF; c = getc(f)) {
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
    any = true;
  }
  return any;
}

// Written data still in the stream's buffer is not counted until it is flushed.
int64_t xfile::GetLength(FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

int64_t xfile::GetPosition(FILE* f) { return static_cast<int64_t>(ftello(f)); }

int64_t xfile::Seek(FILE* f, int64_t offset, SeekPosition from) {
  if (fseeko(f, static_cast<off_t>(offset), static_cast<int>(from)) != 0) return -1;
  return GetPosition(f);
}

}  // namespace mfcx
