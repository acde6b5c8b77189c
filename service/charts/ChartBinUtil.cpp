/*
 * Loads the file table of a chart pack, finds a chart in it by name, inflates its data, and helps
 * to build and seal packs. A reader gets a sorted table from ReadFileTable, passes it to
 * GetFileInfo, and hands the entry found to ExtractChart. ReadHeaderAndFileTable leaves the stored
 * order alone, so its table must be known to be sorted, or be sorted, before a lookup. The begin
 * date and the checksum are patched into the header in place. The checksum covers the date, so
 * UpdateChartsBinCRC has to run after SetChartsBinBeginDate.
 */
#include "ChartBinUtil.h"

#include "CalcCRC.h"
#include "ChartFolder.h"
#include "PackIO.h"
#include "strutil.h"
#include "wisplog.h"

#include <zlib.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

// Closes the file on early returns. Code that writes releases the pointer and calls fclose itself,
// because it needs the result.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) fclose(f);
  }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

// The lengths are compared as well, since strncasecmp over len characters alone would let "ABC"
// match an entry named "ABCD".
bool NameEqualsNoCase(const ChartBinUtil::SFileTableEntry& e, const char* name) {
  const size_t len = strlen(name);
  return packio::NameLength(e.name, sizeof e.name) == len && strncasecmp(e.name, name, len) == 0;
}

// An entry name without its terminating zero is refused with the table. Member bounds are
// checked where a member is read: the delete orders of an update pack name members they do
// not carry.
bool EntriesFit(const ChartBinUtil::Table& table, int64_t) {
  for (const ChartBinUtil::SFileTableEntry& e : table)
    if (packio::NameLength(e.name, sizeof e.name) == sizeof e.name) return false;
  return true;
}

bool TableFits(uint64_t offset, uint64_t count, int64_t size) {
  // The sum is done in 64 bits, so a 32-bit count times 40 cannot wrap. For a 107-byte file with
  // the table at 27, two entries end at 107 and fit, while three end at 147 and do not. A negative
  // size is refused before the cast would turn it into a huge one.
  return size >= 0 && offset + count * sizeof(ChartBinUtil::SFileTableEntry) <= static_cast<uint64_t>(size);
}

}  // namespace

bool ChartBinUtil::CompareSFileTableEntries(const SFileTableEntry& a, const SFileTableEntry& b) {
  // Bounded by the field size, so the comparison ends even for a name without its zero.
  const int c = strncasecmp(a.name, b.name, sizeof a.name);
  if (c != 0) return c < 0;
  // Entries that share a name end up side by side in version order, for example 0x00, 0x01, 0x02.
  // GetFileInfo relies on such a run being unbroken.
  if (a.version != b.version) return a.version < b.version;
  return a.flags < b.flags;
}

bool ChartBinUtil::CompareSFileTableEntriesByNameOnly(const SFileTableEntry& a, const SFileTableEntry& b) {
  return strncasecmp(a.name, b.name, sizeof a.name) < 0;
}

void ChartBinUtil::SortFileTable(SFileTableEntry* entries, size_t count) {
  // Packs are stored in table order, so most tables come in sorted; sorting again would cost
  // millions of name comparisons for nothing.
  if (entries == nullptr || std::is_sorted(entries, entries + count, CompareSFileTableEntries)) return;
  std::stable_sort(entries, entries + count, CompareSFileTableEntries);
}

bool ChartBinUtil::ReadHeaderAndFileTable(std::istream& in, int extra, SPackFileHdr& hdr, Table& table) {
  const char* tag = "ReadHeaderAndFileTable";
  table.clear();
  const int64_t size = packio::StreamSize(in);
  // A file holding just the 27 header bytes is refused too. The cast keeps the comparison signed,
  // so a negative size also ends here.
  if (size <= static_cast<int64_t>(sizeof hdr)) {
    Log()->Log(LL_DBG1, tag, "Bad charts.bin file.");
    return false;
  }
  in.seekg(0);
  if (!in) {
    Log()->Log(LL_DBG1, tag, "error in charts.bin seekg call.");
    return false;
  }
  if (!in.read(reinterpret_cast<char*>(&hdr), sizeof hdr)) {
    Log()->Log(LL_DBG1, tag, "error in charts.bin read call.");
    return false;
  }
  // Checked before anything is allocated: a count from the file may claim gigabytes.
  if (!TableFits(hdr.tableOffset, hdr.count, size)) {
    Log()->Log(LL_DBG1, tag, "error in charts.bin index table read call.");
    return false;
  }
  in.seekg(static_cast<std::streamoff>(hdr.tableOffset));
  if (!in) {
    Log()->Log(LL_DBG1, tag, "error in charts.bin seekg call2.");
    return false;
  }
  try {
    // With the extra room reserved, a caller can append that many entries without the vector
    // moving and invalidating pointers into it. A negative extra counts as 0.
    table.reserve(size_t(hdr.count) + static_cast<size_t>(std::max(extra, 0)));
    table.resize(hdr.count);
  } catch (const std::bad_alloc&) {
    Log()->Log(LL_DBG1, tag, "error in charts.bin new call.");
    return false;
  }
  if (!in.read(reinterpret_cast<char*>(table.data()), std::streamsize(hdr.count) * 40)) {
    Log()->Log(LL_DBG1, tag, "error in charts.bin index table read call.");
    table.clear();
    return false;
  }
  if (!EntriesFit(table, size)) {
    Log()->Log(LL_DBG1, tag, "error - bad entry in charts.bin index table.");
    table.clear();
    return false;
  }
  return true;
}

// Offset and count come from the caller instead of a header read here. The table is empty after
// every failure, and sorted after success so that GetFileInfo can search it.
bool ChartBinUtil::ReadFileTable(std::istream& in, uint32_t offset, uint32_t count, Table& table) {
  table.clear();
  const int64_t size = packio::StreamSize(in);
  if (!TableFits(offset, count, size)) return false;
  try {
    table.resize(count);
  } catch (const std::bad_alloc&) {
    Log()->Log(LL_DBG1, "ReadFileTable", "error in charts.bin new call.");
    return false;
  }
  if (!packio::ReadAt(in, offset, table.data(), uint64_t(count) * 40) || !EntriesFit(table, size)) {
    table.clear();
    return false;
  }
  SortFileTable(table);
  return true;
}

// Binary search finds the first entry of the name, then the run of equal names is scanned for the
// wanted version. With versions 0x00, 0x01 and 0x02 present, 'A' returns 0x01, 'D' returns 0x02
// and any other mode 0x00. Without the 0x01 entry, 'A' falls back to 0x00. The result points into
// the caller's table and lasts only as long as that does.
const ChartBinUtil::SFileTableEntry* ChartBinUtil::GetFileInfo(const SFileTableEntry* entries, size_t count,
                                                               const char* name, char mode) {
  if (entries == nullptr || count == 0 || name == nullptr || *name == '\0') return nullptr;
  SFileTableEntry key{};
  // Copies 25 characters at most, so the last byte of the zeroed key stays its terminator. A
  // longer name may land on an entry with the same first 25 characters, but the loop compares the
  // full name and rejects it.
  strncpy(key.name, name, 25);
  const SFileTableEntry* end = entries + count;
  const SFileTableEntry* it = std::lower_bound(entries, end, key, CompareSFileTableEntriesByNameOnly);
  if (it == end || strncasecmp(it->name, key.name, sizeof key.name) != 0) return nullptr;
  const SFileTableEntry* fallback = nullptr;
  for (; it != end && NameEqualsNoCase(*it, name); ++it) {
    if (mode == 'A' || mode == 'R') {
      if (it->version & 0x01) return it;
      // Later entries overwrite the fallback, so with versions 0x00 and 0x10 the 0x10 entry is
      // returned.
      if (!(it->version & 0x02)) fallback = it;
    } else if (mode == 'D') {
      if (it->version & 0x02) return it;
      if (!(it->version & 0x01)) fallback = it;
    } else if (!(it->version & 0x03)) {
      return it;
    }
  }
  return fallback;
}

int ChartBinUtil::CopyFileInfo(std::istream& src, std::ostream& data, std::ostream& table, SPackFileHdr& hdr,
                               SFileTableEntry entry) {
  const uint32_t oldOffset = entry.offset;
  // Checked before anything is written, so this return leaves both streams and the header
  // unchanged.
  if (uint64_t(hdr.tableOffset) + entry.storedSize > std::numeric_limits<uint32_t>::max()) return 2;
  // With tableOffset at 27 and a stored size of 100, the member is recorded at 27 and the next one
  // goes to 127. The entry was passed by value, so the caller's copy keeps its source offset.
  entry.offset = hdr.tableOffset;
  if (!packio::Write(table, &entry, sizeof entry)) return 2;
  ++hdr.count;
  hdr.tableOffset += entry.storedSize;
  const int64_t size = packio::StreamSize(src);
  // By now the entry is written and the header advanced. After a return of 1 they describe a
  // member whose bytes were not appended, so the build cannot simply go on.
  if (size < 0 || uint64_t(oldOffset) + entry.storedSize > static_cast<uint64_t>(size)) return 1;
  std::vector<char> buf(entry.storedSize);
  if (!packio::ReadAt(src, oldOffset, buf.data(), buf.size())) return 1;
  return packio::Write(data, buf.data(), buf.size()) ? 0 : 2;
}

// Delivers the bytes as stored, still compressed. The buffer must be exactly the stored size.
int ChartBinUtil::LoadCompressedChart(std::istream& in, const SFileTableEntry* entry, unsigned char* buf,
                                      uint32_t size) {
  if (entry == nullptr || buf == nullptr || size != entry->storedSize) return 7;
  return packio::ReadAt(in, entry->offset, buf, size) ? 0 : -1;
}

int ChartBinUtil::ExtractChart(std::istream& in, const SFileTableEntry* entry, unsigned char* out,
                               uint32_t size) {
  if (!in || entry == nullptr || out == nullptr || size != entry->fullSize) {
    Log()->Log(LL_DBG1, "ExtractChart", "error - bad arguments were passed to function.");
    return 7;
  }
  // Never allocate for a member that cannot be in the pack.
  const int64_t packSize = packio::StreamSize(in);
  if (packSize < 0 || uint64_t(entry->offset) + entry->storedSize > static_cast<uint64_t>(packSize))
    return -1;
  std::vector<unsigned char> stored;
  try {
    stored.resize(entry->storedSize);
  } catch (const std::bad_alloc&) {
    return 3;
  }
  const int rc = LoadCompressedChart(in, entry, stored.data(), entry->storedSize);
  if (rc != 0) return rc;
  uLongf outLen = size;
  // outLen goes in as the capacity and comes back as the bytes produced. A member that inflates to
  // 900 bytes where 1000 were declared gives Z_OK, so the length has to be compared as well.
  if (uncompress(out, &outLen, stored.data(), stored.size()) != Z_OK || outLen != size) return -1;
  return 0;
}

int ChartBinUtil::UpdateChartsBinCRC(const std::string& pack, ProgressCallback cb, void* ctx, ILog*) {
  const std::string path = ChartFolder::ResolvePath(pack).string();
  const uint32_t crc = CalcCRC::CalcFileCRC32Q(path.c_str(), 4, cb, ctx);
  // Zero stands for "no CRC", and the header is then left untouched.
  if (crc == 0) return 4;
  FilePtr f(fopen(path.c_str(), "r+b"));
  if (!f) return 1;
  // Low byte first, as the header is read: 0x12345678 is stored as 78 56 34 12.
  const unsigned char b[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                              static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
  const bool ok = fwrite(b, 1, 4, f.get()) == 4;
  // Buffered bytes may reach the disk only at fclose, so its result counts. It is called first so
  // that the file is closed even after a failed write, and release keeps the deleter from closing
  // it twice.
  return fclose(f.release()) == 0 && ok ? 0 : 1;
}

// Returns the text after the key up to the end of the line: "Database_Begin_Date = 2459000" gives
// "2459000". A missing key gives an empty string.
std::string ChartBinUtil::GetChartsIniBeginDate(const std::string& folder) {
  const std::string ini = strutil::string_from_file(ChartFolder::Resolve(folder, "charts.ini").c_str());
  const char* key = "Database_Begin_Date";
  const char* hit = strutil::stristr(ini.c_str(), key);
  if (hit == nullptr) return "";
  size_t pos = static_cast<size_t>(hit - ini.c_str()) + strlen(key);
  while (pos < ini.size() && (ini[pos] == ' ' || ini[pos] == '=')) ++pos;
  if (pos >= ini.size()) return "";
  const size_t end = ini.find_first_of("\r\n", pos + 1);
  return ini.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

std::string ChartBinUtil::GetChartsBinBeginDate(const std::string& pack) {
  FilePtr f(fopen(ChartFolder::ResolvePath(pack).c_str(), "rb"));
  char date[11] = {};
  // The date follows four 4-byte header fields, hence offset 16. A file too short to hold all 11
  // bytes gives an empty string.
  if (!f || fseeko(f.get(), 16, SEEK_SET) != 0 || fread(date, 1, sizeof date, f.get()) != sizeof date)
    return "";
  return std::string(date, packio::NameLength(date, sizeof date));
}

bool ChartBinUtil::SetChartsBinBeginDate(const std::string& pack, const std::string& date) {
  FilePtr f(fopen(ChartFolder::ResolvePath(pack).c_str(), "r+b"));
  if (!f) return false;
  char buf[11] = {};
  // At most 10 of the 11 bytes are filled, so a zero always ends the text. The whole field is
  // written, which clears what is left of a longer earlier date.
  memcpy(buf, date.data(), std::min<size_t>(date.size(), 10));
  const bool ok = fseeko(f.get(), 16, SEEK_SET) == 0 && fwrite(buf, 1, sizeof buf, f.get()) == sizeof buf;
  return fclose(f.release()) == 0 && ok;
}
