#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class RegionFile;

// One coverage file of a chart service, a row of table `services`.
struct ChartCovInfo {
  std::string unique_service_id;
  std::string service_code;
  std::string coverage_code;  // filename before its first '_'
  std::string product_item;
  std::string version;
  std::string filename;
  int64_t file_size = 0;
  uint64_t reserved_size = 0;
  uint32_t file_crc = 0;
  std::string reserved_text;
  bool is_vfr = false;
  std::map<std::string, uint64_t> delta_sizes;  // by the cycle the delta starts from
};

// The chart part of a chart service's record.
struct ChartSvcData {
  boost::filesystem::path folder;
  std::vector<ChartCovInfo> coverages;
  int32_t ifr_count = 0;
  int32_t vfr_count = 0;
  int32_t apt_diagram_only_count = 0;
};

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
