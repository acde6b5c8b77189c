/*
 * Resets a service record and converts numeric dates to a form with an English month abbreviation.
 * The constructor runs init, and a later call brings a used object back to the same state.
 * monthcvrt reads no member, so its result depends on its argument alone.
 */
#include "service.h"

#include "wisplog.h"

#include <map>
#include <stdexcept>
#include <string>

namespace {

// The keys are two-digit texts, so "03" is found but "3" is not. The map is built on the first
// call and shared by later ones.
const std::map<std::string, std::string>& monthNames() {
  static const std::map<std::string, std::string> names = {
      {"01", "JAN"}, {"02", "FEB"}, {"03", "MAR"}, {"04", "APR"}, {"05", "MAY"}, {"06", "JUN"},
      {"07", "JUL"}, {"08", "AUG"}, {"09", "SEP"}, {"10", "OCT"}, {"11", "NOV"}, {"12", "DEC"}};
  return names;
}

}  // namespace

void service::init() {
  // The qualified name is needed because service::init hides media::init, which is not virtual. A
  // call through a media reference would reset only the inherited fields.
  media::init();
  mediaGroup.clear();
  // A text left out of this list would keep its old value when init runs on a used object.
  for (std::string* s : {&customer_number,
                         &service_code,
                         &order_code,
                         &unique_service_id,
                         &product_item,
                         &reference_number,
                         &filename,
                         &version,
                         &display_version,
                         &build_notes,
                         &file_crc,
                         &downloads_type,
                         &coverage,
                         &execute_download,
                         &service_renewal_date,
                         &version_start_date,
                         &version_end_date,
                         &next_version,
                         &next_display_version,
                         &next_version_avail_date,
                         &next_version_start_date,
                         &serial_number,
                         &mx20_cycle,
                         &tail_number,
                         &oracle_aircraft_tail_number,
                         &oracle_aircraft_manufacturer,
                         &oracle_aircraft_make,
                         &oracle_aircraft_model,
                         &avionics,
                         &service_type,
                         &service_type_code,
                         &avionics_image,
                         &avionics_image_crc,
                         &media_image,
                         &media_image_crc,
                         &why_disabled,
                         &delta1_cycle,
                         &delta2_cycle,
                         &delta3_cycle,
                         &delta4_cycle,
                         &coverage_desc,
                         &destination_dir,
                         &coverage_image,
                         &coverage_image_crc,
                         &oem_package_name,
                         &oem_package_filename,
                         &honeywell_fms_level,
                         &chart_product_code,
                         &date_label_override,
                         &honeywell_full_signature}) {
    s->clear();
  }
  // The numbers have no initialisers in the class, so one that is missing from these assignments
  // and the list below would be indeterminate after construction. The int and uint64_t fields are
  // set here because the list takes only uint32_t pointers.
  category = can_subset = data_revision = abbr_prog_filesectors = avionics_system = 0;
  file_size = delta1_filesize = delta2_filesize = delta3_filesize = delta4_filesize = oem_package_filesize =
      0;
  for (uint32_t* f : {&oem_avidyne,
                      &oem_garmin,
                      &oem_garmin_mx20,
                      &oem_garmin_g1000_fixme,
                      &oem_proline21,
                      &oem_rockwell_200_chartfilter_fix,
                      &oem_honeywell_elite_flatpack,
                      &oem_avidyne_e2,
                      &oem_honeywell,
                      &oem_honeywell_ddl,
                      &oem_metadata,
                      &oem_qs2_charts,
                      &jit_231_raster,
                      &combine_ifr_vfr,
                      &oem_erase_old_dir,
                      &pick_user_directory,
                      &zero_crcs_vfrcharts,
                      &oem_chart_reset,
                      &oem_hide_after_programmed,
                      &oem_load231,
                      &oem_garmin_sff_enabled,
                      &oem_subsetreport_cardwrite}) {
    *f = 0;
  }
}

std::string service::monthcvrt(const char* date) const {
  const std::string text = date != nullptr ? date : "";
  // The fixed length keeps the substr positions below in range; a null date became "" above and
  // ends here too.
  if (text.size() != 10) {
    wisplog::GetInstance()->LogFmt(LL_ERROR, "", "expecting a date format of dd-mm-yyyy but got: '%s'",
                                   text.c_str());
    return "";
  }
  const std::string day = text.substr(0, 2);
  const std::string month = text.substr(3, 2);
  const std::string year = text.substr(6, 4);
  const int dayNumber = std::stoi(day);  // throws std::invalid_argument without digits
  const auto it = monthNames().find(month);
  // "05-03-2024" gives day "05", month "03" and year "2024", and so "05 MAR 2024". The day is
  // compared as a number but returned as its original text, which keeps the leading zero.
  // "05-13-2024" fails the month lookup and "32-03-2024" the day limit, both without a log record.
  if (it == monthNames().end() || dayNumber > 31) return "";
  return day + " " + it->second + " " + year;
}
