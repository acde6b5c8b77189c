// Update file reader: trailer and table of contents, read from the file's end.
#include "AviMUF.h"
#include "FuzzFiles.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFiles files;
  const std::string path = files.write("update.exe", data, size);
  AviMUF muf;
  if (muf.Open(path) != 0) return 0;
  // What the reader accepted must describe members inside the file.
  for (const AviScriptEntry& e : muf.GetEntries()) {
    for (const AviFileEntry& f : e.files) {
      if (uint64_t(f.offset) + f.compressed > size) __builtin_trap();
    }
  }
  return 0;
}
