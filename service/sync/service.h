#pragma once

#include "media.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

// One service element of a services-list reply. The inherited media part keeps
// its defaults; the reply's media requirements are the records of the media group.
class service : public media {
 public:
  service() { init(); }
  ~service() override = default;
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  // Empties every text, zeroes every number and drops the media group.
  void init();
  void clearMediaGroup() { mediaGroup.clear(); }

  // A date "dd-mm-yyyy" as "dd MON yyyy"; "" (with an ERROR record) for a text
  // that is not 10 characters long, and "" for an unknown month or a day above 31.
  // Throws std::invalid_argument when the day holds no digits.
  std::string monthcvrt(const char* date) const;

  std::deque<std::unique_ptr<media>> mediaGroup;

  std::string customer_number;
  int category;
  std::string service_code;
  std::string order_code;
  std::string unique_service_id;
  std::string product_item;
  std::string reference_number;
  int can_subset;
  std::string filename;
  std::string version;
  std::string display_version;
  int data_revision;
  std::string build_notes;
  uint64_t file_size;
  std::string file_crc;
  std::string downloads_type;
  std::string coverage;
  std::string execute_download;
  std::string service_renewal_date;
  std::string version_start_date;
  std::string version_end_date;
  std::string next_version;
  std::string next_display_version;
  std::string next_version_avail_date;
  std::string next_version_start_date;
  std::string serial_number;
  std::string mx20_cycle;
  std::string tail_number;
  std::string oracle_aircraft_tail_number;
  std::string oracle_aircraft_manufacturer;
  std::string oracle_aircraft_make;
  std::string oracle_aircraft_model;
  int abbr_prog_filesectors;
  std::string avionics;
  std::string service_type;
  std::string service_type_code;
  std::string avionics_image;
  std::string avionics_image_crc;
  std::string media_image;
  std::string media_image_crc;
  std::string why_disabled;
  uint64_t delta1_filesize;
  uint64_t delta2_filesize;
  uint64_t delta3_filesize;
  uint64_t delta4_filesize;
  std::string delta1_cycle;
  std::string delta2_cycle;
  std::string delta3_cycle;
  std::string delta4_cycle;
  std::string coverage_desc;
  std::string destination_dir;
  std::string coverage_image;
  std::string coverage_image_crc;
  uint32_t oem_avidyne;
  uint32_t oem_garmin;
  uint32_t oem_garmin_mx20;
  uint32_t oem_garmin_g1000_fixme;
  uint32_t oem_proline21;
  uint32_t oem_rockwell_200_chartfilter_fix;
  uint32_t oem_honeywell_elite_flatpack;
  uint32_t oem_avidyne_e2;
  uint32_t oem_honeywell;
  uint32_t oem_honeywell_ddl;
  uint32_t oem_metadata;
  uint32_t oem_qs2_charts;
  uint32_t jit_231_raster;
  uint32_t combine_ifr_vfr;
  uint32_t oem_erase_old_dir;
  uint32_t pick_user_directory;
  std::string oem_package_name;
  std::string oem_package_filename;
  uint64_t oem_package_filesize;
  uint32_t zero_crcs_vfrcharts;
  uint32_t oem_chart_reset;
  std::string honeywell_fms_level;
  uint32_t oem_hide_after_programmed;
  uint32_t oem_load231;
  std::string chart_product_code;
  std::string date_label_override;
  std::string honeywell_full_signature;
  uint32_t oem_garmin_sff_enabled;
  uint32_t oem_subsetreport_cardwrite;
  // The maker's number for the avionics system family of the service.
  int avionics_system;
};
