// Chart pack reader: header, table, lookup and extraction of every member.
#include "ChartBinUtil.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  ChartBinUtil::SPackFileHdr hdr{};
  ChartBinUtil::Table table;
  if (!ChartBinUtil::ReadHeaderAndFileTable(in, 1, hdr, table)) return 0;
  ChartBinUtil::Table sorted;
  ChartBinUtil::ReadFileTable(in, hdr.tableOffset, hdr.count, sorted);
  std::vector<unsigned char> out;
  for (size_t i = 0; i < sorted.size() && i < 256; ++i) {
    const ChartBinUtil::SFileTableEntry& e = sorted[i];
    for (char mode : {'A', 'D', ' '}) ChartBinUtil::GetFileInfo(sorted, e.name, mode);
    // The full size is the caller's buffer; keep it to what a chart can be.
    if (e.fullSize > (1u << 22)) continue;
    out.resize(e.fullSize + 1);
    ChartBinUtil::ExtractChart(in, &e, out.data(), e.fullSize);
    in.clear();
  }
  return 0;
}
