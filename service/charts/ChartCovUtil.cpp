/*
 * Rewrites a database's CRC list to match the tables present in the destination folder.
 * FixCRCFilesTxt reads the source list through ReadFileLines, lower-cases the lines, asks
 * IsKnownCRCFile about the name before the comma, and either recomputes the CRC from the
 * destination's file or passes the line on. The table of known names is static, filled by the
 * first constructor and guarded by cs_, so a lookup made before that finds nothing unless
 * InitCRCFileTable was called directly.
 */
#include "ChartCovUtil.h"

#include "CFile.h"

#include "CalcCRC.h"
#include "ChartFolder.h"
#include "wisplog.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

std::map<std::string, int> ChartCovUtil::crc_files_;
CritSect ChartCovUtil::cs_(true);

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

}  // namespace

ChartCovUtil::ChartCovUtil(ILog* log) : log_(log) {
  bool empty;
  {
    CritSectLock lock(cs_);
    empty = crc_files_.empty();
  }
  // The lock is released by now; InitCRCFileTable takes it again and repeats the test, so two
  // threads that both saw an empty table fill it once.
  if (empty) InitCRCFileTable();
}

ChartCovUtil::~ChartCovUtil() = default;

void ChartCovUtil::InitCRCFileTable() {
  CritSectLock lock(cs_);
  if (!crc_files_.empty()) return;
  for (const char* name :
       {"airports.dbf", "vfrapts.dbf", "notams.dbf", "notams.dbt", "vfrntms.dbf", "vfrntms.dbt", "charts.dbf",
        "vfrchrts.dbf", "coverags.dbf", "sbscrips.dbf", "chrtlink.dbf"})
    crc_files_[name] = 0;
}

bool ChartCovUtil::IsKnownCRCFile(const std::string& name) {
  CritSectLock lock(cs_);
  return crc_files_.count(name) != 0;
}

int ChartCovUtil::ReadFileLines(const std::string& path, std::list<std::string>& lines) {
  lines.clear();
  CFilePtr f(fopen(path.c_str(), "r"));
  if (!f) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open file  [%d]:[%s]", errno, path.c_str());
    return 1;
  }
  std::string line;
  for (int c; (c = fgetc(f.get())) != EOF;) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return 0;
}

int ChartCovUtil::FixCRCFilesTxt(const std::string& srcFolder, const std::string& dstFolder) {
  const std::string srcList = ChartFolder::Resolve(srcFolder, "crcfiles.txt").string();
  std::list<std::string> lines;
  if (ReadFileLines(srcList, lines) != 0 || lines.empty()) {
    Log()->LogFmt(LL_ERROR, "", "Missing or empty crc file [%s]", srcList.c_str());
    return 1;
  }
  const std::string dstList = ChartFolder::Resolve(dstFolder, "crcfiles.txt").string();
  // The source list is wholly in memory by now, so truncating this file loses nothing even when
  // both folders are the same.
  CFilePtr out(fopen(dstList.c_str(), "wb"));
  if (!out) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open File [%d]:[%s]", errno, dstList.c_str());
    return 2;
  }
  CalcCRC crc(log_);
  bool ok = true;
  for (std::string line : lines) {
    for (char& c : line) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // Without a comma, find gives npos and the whole line becomes the name.
    const std::string name = line.substr(0, line.find(','));
    std::string text;
    if (IsKnownCRCFile(name)) {
      ChartFolder::path file;
      if (!ChartFolder::Find(dstFolder, name, file)) continue;
      const uint32_t value = CalcCRC::CalcFileCRC32Q(file.c_str(), 0, nullptr, nullptr);
      // A known table that the destination lacks, or whose CRC comes out as 0, gets no line in the
      // new list.
      if (value == 0) continue;
      text = name + ",0x" + CalcCRC::crcToString(value) + "\r\n";
    } else {
      text = line + "\r\n";
    }
    ok = ok && fwrite(text.data(), 1, text.size(), out.get()) == text.size();
  }
  // A list that did not reach the disk would name CRCs the medium does not hold.
  if (fclose(out.release()) != 0 || !ok) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open File [%d]:[%s]", errno, dstList.c_str());
    return 2;
  }
  return 0;
}
