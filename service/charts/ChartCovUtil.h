#pragma once

#include "CritSect.h"
#include "LogFile.h"

#include <list>
#include <map>
#include <string>

// The subsetting tool of a chart database, made on the stack where it is needed. This part
// holds its CRC file list work: crcfiles.txt and the class-wide table of known CRC files.
class ChartCovUtil {
 public:
  explicit ChartCovUtil(ILog* log);
  ~ChartCovUtil();

  // Fills the known-file table once.
  static void InitCRCFileTable();
  // Exact lookup; callers lower-case first.
  static bool IsKnownCRCFile(const std::string& name);
  // Lines without CR; LF ends a line; a last line without LF counts when not empty.
  // 0, or 1 when the file cannot be opened.
  static int ReadFileLines(const std::string& path, std::list<std::string>& lines);
  // Writes dst's crcfiles.txt from src's, recomputing the lines of the known tables that dst
  // holds. 0; 1 src list missing or empty; 2 dst list not written.
  int FixCRCFilesTxt(const std::string& srcFolder, const std::string& dstFolder);

 private:
  ILog* log_;
  static std::map<std::string, int> crc_files_;
  static CritSect cs_;
};
