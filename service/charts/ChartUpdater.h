#pragma once

#include "LogFile.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <list>
#include <string>

// Merges a folder of downloaded update packs (<code>_charts.bin, <code>_vfrcharts.bin) with
// the tables and supporting files that came with them into a service's base chart folder.
class ChartUpdater {
 public:
  typedef boost::filesystem::path path;
  // Percentage; the result is not looked at.
  typedef int (*UpdateProgress)(void* ctx, int percent);

  struct ChartBinUpdate {
    std::string file_name;
    std::string pack_name;  // after the last '_'
    std::string coverage_code;
  };
  struct ChartBinInfo {
    std::string path;
    uint64_t size = 0;
  };

  explicit ChartUpdater(ILog* log) : log_(log) {}

  // 0; 1 failure; 3 source folder missing; 4 base folder missing or not writable.
  int MergeChartFiles(const std::string& srcFolder, const std::string& baseFolder, UpdateProgress cb,
                      void* ctx, std::list<ChartBinInfo>& changed, uint64_t& totalSize);
  int GetChartBinUpdates(const path& srcFolder, std::list<ChartBinUpdate>& updates);
  // 0 merged or skipped as older; 1 not added; -1 no flag.
  int DoChartMerge(const path& srcFolder, const path& baseFolder, const ChartBinUpdate& update, bool* merged);
  int CopySupportingFiles(const path& srcFolder, const path& baseFolder);
  int SubsetSupportingFiles(const path& srcFolder, const path& baseFolder,
                            const std::list<std::string>& codes);
  bool IsWriteable(const path& folder);

 private:
  ILog* log_;
};
