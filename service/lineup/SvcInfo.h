#pragma once

#include <cstdint>
#include <string>

#include "ChartCovInfo.h"

// The by-value record of one service that writers, loaders, device program
// calls and event reports take, so that a refresh of the line cannot change
// it under them.
struct SvcInfo {
  SvcInfo() = default;
  // A copy shares the chart part of the record it was copied from, so what a
  // loader learns about the coverages reaches the writer and the other loaders.
  SvcInfo(const SvcInfo& other) = default;
  SvcInfo& operator=(const SvcInfo& other) = default;
  ~SvcInfo() = default;

  std::string unique_service_id;
  std::string version;
  std::string user_name;
  std::string customer_number;
  std::string service_code;
  std::string product_item;
  std::string version_start_date;
  std::string version_end_date;
  std::string avionics_desc;
  std::string serial_number;
  std::string filename;
  std::string display_version;
  uint64_t file_size = 0;
  uint32_t file_crc = 0;  // 0: none
  ChartSvcData chart;
  ChartSvcData* chart_data = &chart;
  std::string media_id;  // the target device
  std::string source_path;
  std::string work_path;
  std::string oem_dir;
  std::string stage_dir;
  std::string destination_dir;
  bool subset_enabled = false;
  std::string line_id;
  std::string oracle_aircraft_tail_number;
  // The maker's avionics system family, from the services row; kAvionicsSystemG1000
  // marks the G1000 family. 0 when the maker sent none.
  int avionics_system = 0;
  static constexpr int kAvionicsSystemG1000 = 1000;
};
