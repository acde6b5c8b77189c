#pragma once

#include "FileData.h"

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

// Files a Honeywell builder writes, each a path relative to the set's folder with a bound of
// its bytes.
typedef std::vector<std::pair<std::string, uint64_t>> HoneywellFileBounds;

// Progress of the Honeywell builders: (caller's context, percent); the result is ignored.
typedef int (*PackageProgress)(void* ctx, int percent);

// Turns a chart database into the package a Honeywell chart display reads. The destination
// already holds the OEM folders and, in charts_data, the chart files copied by the loader.
// Results: 0; 1 an input unreadable; 2 an output not creatable; 4 no memory; -1 no usable
// coverage code or a header or directory file not written.
class HoneywellPack {
 public:
  // Stops at the first failing step and returns its code; `files` gets one record per file
  // written, in step order, also when a later step fails.
  int PackageCharts(const std::string& src, const std::string& dst, const std::string& serial,
                    const std::list<std::string>& codes, const std::string& version,
                    std::vector<metaData::FileData>& files, PackageProgress cb, void* ctx) const;

  // What PackageCharts writes, bounded before it runs from the same inputs: `src` is the chart
  // database folder, whose charts.bin and charts.dbf the package holds as copies.
  static HoneywellFileBounds PackageBounds(const std::string& src, const std::list<std::string>& codes);

  int CreateSbscripsDBF(const std::string& table, const std::string& serial,
                        const std::list<std::string>& codes, const std::string& product) const;
  // Index files: the number of records read, then their 1-based numbers in sort order.
  int CreateSbscripsIdx(const std::string& dataFolder) const;
  int CreateCoveragsIdx(const std::string& dataFolder) const;
  // filedata.dbf (one record per current pack member) and charts_ext.dbf (per chart, where its
  // members start in the sorted pack table and how many there are).
  int CreateFileData(const std::string& dataFolder) const;
  int CreateCRCFilesExt(const std::string& packageFolder) const;
  int CreateHRFiles(const std::string& dataFolder) const;
  int CreateDRFile(const std::string& packageFolder, const std::string& version) const;

  // "chart disk " and the version as the directory file's part number carries it.
  static std::string DiskPartNumber(const std::string& version);
  // The files of the chart header files, in their order: the main one (21 files), the one
  // without the two chart tables (19) and the display's own (6).
  static const char* const kChartFiles;
  static const char* const kKFFiles;
  static const char* const kCMCFiles;
  // The 51 font files the package's second CRC list names, in its order.
  static std::vector<std::string> FontFiles();
};
