#include "ChartBinUtil.h"
#include "ChartCovUtil.h"
#include "ChartFolder.h"
#include "DBFFile.h"
#include "wisplog.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

typedef ChartBinUtil::SFileTableEntry Entry;

std::string CopiedName(const Entry& e) {
  std::string name(e.name, strnlen(e.name, sizeof e.name));
  if (e.version & 0x01)
    name += "_EFF_NEW";
  else if (e.version & 0x02)
    name += "_EFF_DEL";
  return name;
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Walks the cut chart table and hands `take` every pack entry the new pack gets, in order.
// 0; 2 table unreadable; 5 a chart not taken or the current version of a pending one missing.
int TakeCharts(const ChartBinUtil::Table& source, const std::string& tablePath,
               const std::function<bool(const Entry&)>& take) {
  DBFFile charts(64);
  if (charts.Open(tablePath) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open dbfile: [%s]", tablePath.c_str());
    return 2;
  }
  const int nameField = charts.GetFieldNumber("filenam_ba"), actionField = charts.GetFieldNumber("action"),
            dateField = charts.GetFieldNumber("date_eff");
  std::set<std::string> copied;
  std::string base, action, dateEff;
  for (int rc = charts.Query(); rc == 1; rc = charts.NextRecord()) {
    charts.GetFieldValue(nameField, base);
    charts.GetFieldValue(actionField, action);
    const char mode = action.empty() ? ' ' : action[0];
    const Entry* found = nullptr;
    std::string file;
    for (const char* ext : {".TCL", ".MPB", ".ras"}) {
      file = base + ext;
      if ((found = ChartBinUtil::GetFileInfo(source, file, mode)) != nullptr) break;
    }
    if (found == nullptr) continue;
    const std::string name = CopiedName(*found);
    if (!copied.insert(name).second) continue;
    if (!take(*found)) {
      Log()->LogFmt(LL_ERROR, "", "Failed to copy chart file info [%s]", name.c_str());
      return 5;
    }
    if (mode != 'R') continue;
    charts.GetFieldValue(dateField, dateEff);
    if (dateEff.empty()) continue;
    // A pending replacement travels with the version in force until it takes effect.
    const Entry* current = ChartBinUtil::GetFileInfo(source, file, ' ');
    if (current == nullptr && EndsWith(file, "MPB")) {
      for (const char* ext : {".TCL", ".ras"})
        if ((current = ChartBinUtil::GetFileInfo(source, base + ext, ' ')) != nullptr) break;
    }
    if (current == nullptr || !take(*current)) {
      Log()->LogFmt(LL_ERROR, "", "Failed to copy chart file info [%s]", file.c_str());
      return 5;
    }
  }
  return 0;
}

// The source pack's header and entry table. 0, or 1 logged.
int ReadSourcePack(std::ifstream& src, const std::string& srcPack, ChartBinUtil::SPackFileHdr& hdr,
                   ChartBinUtil::Table& source) {
  if (!src) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open file [%d]:[%s]", errno, srcPack.c_str());
    return 1;
  }
  if (!src.read(reinterpret_cast<char*>(&hdr), sizeof hdr)) {
    Log()->LogFmt(LL_ERROR, "", "Failed to read file [%d]:[%s]", errno, srcPack.c_str());
    return 1;
  }
  // A table that cannot be read would give an empty pack that looks like a good one.
  if (!ChartBinUtil::ReadFileTable(src, hdr.tableOffset, hdr.count, source)) {
    Log()->LogFmt(LL_ERROR, "", "Failed to read file [%d]:[%s]", errno, srcPack.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int ChartCovUtil::CreateCoverageAreaChartsBin(const path& srcFolder, const path& dstFolder,
                                              const std::string& tableName, const std::string& packName,
                                              bool updateCRC) {
  const std::string srcPack = ChartFolder::Resolve(srcFolder, packName).string();
  const std::string dstPack = ChartFolder::Resolve(dstFolder, packName).string();
  std::ifstream src(srcPack, std::ios::binary);
  ChartBinUtil::SPackFileHdr hdr{};
  ChartBinUtil::Table source;
  if (ReadSourcePack(src, srcPack, hdr, source) != 0) return 1;
  std::ofstream dst(dstPack, std::ios::binary | std::ios::trunc);
  if (!dst) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open file [%d].[%s]", errno, dstPack.c_str());
    return 2;
  }
  hdr.count = 0;
  hdr.tableOffset = sizeof hdr;
  if (!dst.write(reinterpret_cast<const char*>(&hdr), sizeof hdr)) {
    Log()->LogFmt(LL_ERROR, "", "Failed to write to file [%d]:[%s]", errno, dstPack.c_str());
    return 2;
  }
  std::ostringstream entries;
  const int taken =
      TakeCharts(source, ChartFolder::Resolve(dstFolder, tableName).string(),
                 [&](const Entry& e) { return ChartBinUtil::CopyFileInfo(src, dst, entries, hdr, e) == 0; });
  if (taken != 0) return taken;

  const std::string bytes = entries.str();
  ChartBinUtil::Table table(bytes.size() / sizeof(Entry));
  if (!table.empty()) memcpy(table.data(), bytes.data(), table.size() * sizeof(Entry));
  ChartBinUtil::SortFileTable(table);
  if (!table.empty()) dst.write(reinterpret_cast<const char*>(table.data()), std::streamsize(bytes.size()));
  dst.seekp(0);
  dst.write(reinterpret_cast<const char*>(&hdr), sizeof hdr);
  dst.close();
  if (!dst) {
    Log()->LogFmt(LL_ERROR, "", "Failed to write table file [%s]", dstPack.c_str());
    return 4;
  }
  // An unsealed pack is refused by the units, so a failed seal fails the cut.
  if (updateCRC && ChartBinUtil::UpdateChartsBinCRC(dstPack, nullptr, nullptr, log_) != 0) {
    Log()->LogFmt(LL_ERROR, "", "Failed to update crc [%s]", dstPack.c_str());
    return 2;
  }
  return 0;
}

int ChartCovUtil::SubsetPackSize(const path& srcFolder, const path& dstFolder, const std::string& tableName,
                                 const std::string& packName, uint64_t& size) {
  size = 0;
  const std::string srcPack = ChartFolder::Resolve(srcFolder, packName).string();
  std::ifstream src(srcPack, std::ios::binary);
  ChartBinUtil::SPackFileHdr hdr{};
  ChartBinUtil::Table source;
  if (ReadSourcePack(src, srcPack, hdr, source) != 0) return 1;
  uint64_t data = 0, count = 0;
  const int rc = TakeCharts(source, ChartFolder::Resolve(dstFolder, tableName).string(), [&](const Entry& e) {
    data += e.storedSize;
    ++count;
    return true;
  });
  if (rc != 0) return rc;
  size = sizeof hdr + data + count * sizeof(Entry);
  return 0;
}
