// Display chart set: the chart table shortens the long names, then the pack's table is renamed.
#include "ChartQS2Convert.h"
#include "FuzzFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFiles src, dst;
  // Two length bytes, the chart table, then the pack.
  if (size < 2) return 0;
  const size_t tableSize = std::min<size_t>(size - 2, data[0] | size_t(data[1]) << 8);
  src.write("charts.dbf", data + 2, tableSize);
  src.write("charts.bin", data + 2 + tableSize, size - 2 - tableSize);
  // The copies refuse a destination that exists.
  unlink(dst.path("strach.bfd").c_str());
  unlink(dst.path("charts.bin").c_str());
  ChartQS2Convert::NameMap names;
  try {
    ChartQS2Convert::createQS2strachBFD(src.dir(), dst.dir(), names);
    ChartQS2Convert::createQS2ChartsBIN(src.dir(), dst.dir(), names, (tableSize & 1) != 0);
  } catch (const std::exception&) {
  }
  return 0;
}
