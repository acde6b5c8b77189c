#pragma once

#include "ChartCovInfo.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class RegionFile;

// Chart cycles of chart database folders and the coverages of chart services.
class ChartUtil {
 public:
  typedef boost::filesystem::path path;

  std::string GetChartsIniBeginDate(const char* iniPath);
  std::string GetCycle(const char* revisionPath);
  static void DateFromJulian(double jd, int* year, int* month, int* day);
  std::string CycleFromJulian(double jd, bool dashed);
  std::string GetChartCycle(const path& folder);
  std::string GetServiceCodesForKey(const std::string& key, RegionFile& regions);
  // 0; 1 regions.dat not readable; -1 no chart part.
  int GetCoverageTypes(const path& folder, ChartSvcData* chart);
  std::set<std::string> getLocalCoverages(const path& folder);
  // Throws sqlite3pp::database_error on a failing step.
  bool GetChartServices(const std::string& serial, const std::string& version, ChartSvcData& out);
};
