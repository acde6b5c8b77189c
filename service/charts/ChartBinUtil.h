#pragma once

#include "LogFile.h"
#include "PathUtil.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "chart packs are read as little-endian records");

// The chart pack (charts.bin, vfrcharts.bin): a 27-byte header, zlib members, and a table of
// 40-byte entries sorted by name. Every size and offset read from a pack is checked against
// the pack's length before it is used.
class ChartBinUtil {
 public:
#pragma pack(push, 1)
  struct SPackFileHdr {
    uint32_t crc;          // CRC-32Q of the file from offset 4
    uint8_t producer[4];   // copied unchanged from a source pack
    uint32_t count;        // number of entries
    uint32_t tableOffset;  // while a pack is built: where the next member goes
    char beginDate[11];    // Julian day text, zero-padded
  };
  struct SFileTableEntry {
    char name[26];  // zero-terminated
    uint32_t offset;
    uint32_t storedSize;
    uint32_t fullSize;
    uint8_t flags;    // 0x01 dropped; in update packs 0x10 add, 0x20 delete
    uint8_t version;  // 0x01 effective-new, 0x02 effective-delete, 0x10 georeferenced
  };
#pragma pack(pop)
  static_assert(sizeof(SPackFileHdr) == 27, "pack header is 27 bytes");
  static_assert(sizeof(SFileTableEntry) == 40, "pack entry is 40 bytes");

  typedef std::vector<SFileTableEntry> Table;

  // Table order: name without regard to case, then version, then flags.
  static bool CompareSFileTableEntries(const SFileTableEntry& a, const SFileTableEntry& b);
  static bool CompareSFileTableEntriesByNameOnly(const SFileTableEntry& a, const SFileTableEntry& b);

  // Reads the header and the table as stored, with capacity for `extra` more entries.
  // False (with a DBG1 record) for a pack too short, a table outside the file, or an entry
  // name without its terminating zero. Members are checked against the file when read.
  static bool ReadHeaderAndFileTable(std::istream& in, int extra, SPackFileHdr& hdr, Table& table);
  // Reads `count` entries at `offset`, checked as above, sorted into table order.
  static bool ReadFileTable(std::istream& in, uint32_t offset, uint32_t count, Table& table);
  static void SortFileTable(SFileTableEntry* entries, size_t count);
  static void SortFileTable(Table& table) { SortFileTable(table.data(), table.size()); }

  // Mode 'A'/'R': effective-new first; 'D': effective-delete first; other: current only.
  static const SFileTableEntry* GetFileInfo(const SFileTableEntry* entries, size_t count, const char* name,
                                            char mode);
  static const SFileTableEntry* GetFileInfo(const Table& t, const std::string& name, char mode) {
    return GetFileInfo(t.data(), t.size(), name.c_str(), mode);
  }

  // Appends one member to a pack being built (hdr.tableOffset is the running data position).
  // 0; 1 member unreadable; 2 write failure or a pack past 4 GiB.
  static int CopyFileInfo(std::istream& src, std::ostream& data, std::ostream& table, SPackFileHdr& hdr,
                          SFileTableEntry entry);
  // 0; 7 bad arguments; -1 the member cannot be read.
  static int LoadCompressedChart(std::istream& in, const SFileTableEntry* entry, unsigned char* buf,
                                 uint32_t size);
  // Inflates one member into `out` of exactly its full size. 0; 7 bad arguments; 3 no memory;
  // -1 read or inflate failure.
  static int ExtractChart(std::istream& in, const SFileTableEntry* entry, unsigned char* out, uint32_t size);
  // Stores the CRC-32Q from offset 4. 0; 4 no CRC (missing, empty, cancelled); 1 not writable.
  static int UpdateChartsBinCRC(const std::string& pack, ProgressCallback cb, void* ctx, ILog* log);

  static std::string GetChartsIniBeginDate(const std::string& folder);
  static std::string GetChartsBinBeginDate(const std::string& pack);
  // At most 10 characters, zero-padded; false when the pack cannot be opened or written.
  static bool SetChartsBinBeginDate(const std::string& pack, const std::string& date);

  // Merge and compaction.

  // Appends a copy of `entry` (flags 0) to `table` with its member copied to `out`.
  // 0; 1 member unreadable; 2 write failure.
  static int AddEntry(const SFileTableEntry& entry, Table& table, SPackFileHdr& hdr, std::ostream& out,
                      std::istream& in);
  // Applies an update pack to a target pack (or copies it when there is no target).
  // 0; 1 update unreadable; 2 write failure; 5 header or table unreadable; 6 update older.
  // New members and the new table are appended and the header is written last, so a failure
  // leaves the target as it was.
  static int AddCoverageToChartsBin(const std::string& updatePack, const std::string& targetPack);
  // Builds dst/charts.bin from src's charts.bin and vfrcharts.bin. 0; 1 read failure;
  // 2 write failure; 3 no memory; 6 VFR date not alignable; or the seal's code.
  static int MergeChartsBin(const std::string& srcFolder, const std::string& dstFolder);
  static bool isMatch(const std::string& pattern, const std::string& text);
  // Writes the pack without dropped, unlisted and superseded members. 0; 1 pack, chart table
  // or member unreadable; 2 output not written; 8 chart table unusable.
  static int CompactFile(const std::string& pack, const std::string& output);
  // Compacts in place and seals; a failure removes the pack's folder.
  static int FinalizeChartsBin(const std::string& pack, ProgressCallback cb, void* ctx, ILog* log);
};
