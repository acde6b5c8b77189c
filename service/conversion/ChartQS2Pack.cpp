/*
 * Copies a chart pack into the destination and patches the copy's file table in place, so the
 * chart data and the offsets to it stay as they were. The table is read from the source and
 * checked against the file size; then each entry can lose its georeference bit and have a long
 * name replaced through the map, which createQS2strachBFD must have filled. The changed table goes
 * back over the same bytes, and the pack's checksum is renewed last, over the finished file.
 */
#include "ChartBinUtil.h"
#include "ChartFolder.h"
#include "ChartQS2Convert.h"
#include "CopyToNewFile.h"
#include "PackIO.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

typedef ChartBinUtil::SFileTableEntry Entry;

const uint8_t kGeoreferenced = 0x10;

[[noreturn]] void Fail(const char* what, const ChartQS2Convert::path& p) {
  throw std::runtime_error(what + p.string());
}

// A base name of 9 characters or more takes its short name from the chart table's map.
void Rename(Entry& e, const ChartQS2Convert::NameMap& names) {
  const std::string name(e.name, packio::NameLength(e.name, sizeof e.name));
  const size_t dot = name.rfind('.');
  // With the dot at index 8 or lower the base name already fits; "ABCD10001.tcl" has it at 9 and
  // is looked up.
  if (dot == std::string::npos || dot < 9) return;
  std::string base = name.substr(0, dot);
  for (char& c : base) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const auto known = names.find(base);
  if (known == names.end()) throw std::runtime_error("File naming mismatch.");
  // The cut leaves room for at least one zero byte at the end of the name field.
  const std::string shortName = (known->second + name.substr(dot)).substr(0, sizeof e.name - 1);
  memset(e.name, 0, sizeof e.name);
  memcpy(e.name, shortName.data(), shortName.size());
}

}  // namespace

void ChartQS2Convert::createQS2ChartsBIN(const path& src, const path& dst, const NameMap& names,
                                         bool clearGeoref) {
  const path from = ChartFolder::Resolve(src, "charts.bin");
  std::ifstream in(from.string(), std::ios::binary);
  if (!in) Fail("Unable to open ", from);
  ChartBinUtil::SPackFileHdr hdr;
  if (!packio::ReadAt(in, 0, &hdr, sizeof hdr)) Fail("Failed to read header from ", from);
  const int32_t count = static_cast<int32_t>(hdr.count);
  // The table must end the pack; the sum is taken in 32 bits as the format's own readers do.
  const int64_t size = packio::StreamSize(in);
  const uint32_t end = hdr.count * static_cast<uint32_t>(sizeof(Entry)) + hdr.tableOffset;
  if (static_cast<int64_t>(end) != size) Fail("File format error ", from);
  if (count < 0) throw std::bad_alloc();
  // A count that wraps the 32-bit sum would have the table claim gigabytes of a small file.
  if (uint64_t(hdr.count) * sizeof(Entry) + hdr.tableOffset != static_cast<uint64_t>(size))
    Fail("File format error ", from);
  std::vector<Entry> table(static_cast<size_t>(count));
  if (!packio::ReadAt(in, hdr.tableOffset, table.data(), table.size() * sizeof(Entry)))
    Fail("Unable to read file table ", from);
  in.close();

  const path to = dst / "charts.bin";
  CopyToNewFile(from, to);
  for (Entry& e : table) {
    if (clearGeoref) e.version &= static_cast<uint8_t>(~kGeoreferenced);
    Rename(e, names);
  }
  // Opening for reading and writing keeps the copied contents; a plain output stream would empty
  // the file.
  std::fstream out(to.string(), std::ios::binary | std::ios::in | std::ios::out);
  if (!out) Fail("Unable to open ", to);
  out.seekp(hdr.tableOffset);
  if (!packio::Write(out, table.data(), table.size() * sizeof(Entry))) Fail("Error writing ", to);
  // Closing flushes the table, so a late write error shows before the checksum step opens the pack
  // by its path.
  out.close();
  if (out.fail()) Fail("Error writing ", to);
  if (ChartBinUtil::UpdateChartsBinCRC(to.string(), nullptr, nullptr, nullptr) != 0)
    Fail("Error calculating crc for ", to);
}
