#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One coverage file of a chart service.
struct ChartCovInfo {
  std::string unique_service_id;
  std::string service_code;
  std::string coverage_code;  // `filename` before its first '_'
  std::string product_item;
  std::string version;
  std::string filename;
  int64_t file_size = 0;
  uint64_t unpacked_size = 0;
  uint32_t file_crc = 0;  // 0: none
  std::string local_path;
  bool is_vfr = false;
  std::map<std::string, uint64_t> delta_sizes;  // by the cycle a delta starts from
};

// The chart part of a service record.
struct ChartSvcData {
  std::string folder;
  std::vector<ChartCovInfo> coverages;
  uint32_t ifr_count = 0;
  uint32_t vfr_count = 0;
  uint32_t apt_diagram_only_count = 0;
};
