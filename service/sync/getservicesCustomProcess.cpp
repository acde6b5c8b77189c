/*
 * Pairs flag members of a service record with process names and writes a customprocess row for a
 * flag that is set. The table holds pointers to members, so a caller can walk it, read each flag
 * from a record and pass its value and name to the insert. The insert looks for an equal row
 * first, which makes a repeated call with the same values harmless.
 */
#include "CustomProcesses.h"
#include "getservices.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/algorithm/string/case_conv.hpp>

// Built on the first call and then shared by reference. The text is what gets stored, and it need
// not equal the member's name: jit_231_raster is stored as "oem_ras231". Changing a text makes
// rows already stored under the old one no longer match.
const std::vector<CustomProcessFlag>& customProcessFlags() {
  static const std::vector<CustomProcessFlag> flags = {
      {&service::oem_avidyne, "oem_avidyne"},
      {&service::oem_garmin, "oem_garmin"},
      {&service::oem_garmin_mx20, "oem_garmin_mx20"},
      {&service::oem_garmin_sff_enabled, "oem_garmin_sff_enabled"},
      {&service::oem_garmin_g1000_fixme, "oem_garmin_g1000_fixme"},
      {&service::oem_proline21, "oem_proline21"},
      {&service::oem_avidyne_e2, "oem_avidyne_e2"},
      {&service::oem_honeywell, "oem_honeywell"},
      {&service::oem_honeywell_ddl, "oem_honeywell_ddl"},
      {&service::oem_metadata, "oem_metadata"},
      {&service::oem_qs2_charts, "oem_qs2_charts"},
      {&service::jit_231_raster, "oem_ras231"},
      {&service::combine_ifr_vfr, "oem_merge_vfr_ifr"},
      {&service::oem_erase_old_dir, "oem_erase_old_dir"},
      {&service::pick_user_directory, "oem_user_pick_dir"},
      {&service::zero_crcs_vfrcharts, "oem_zero_crc"},
      {&service::oem_chart_reset, "oem_chart_reset"},
      {&service::oem_load231, "oem_load231"},
      {&service::oem_rockwell_200_chartfilter_fix, "oem_rockwell_200_chartfilter_fix"},
      {&service::oem_honeywell_elite_flatpack, "oem_honeywell_elite_flatpack"},
      {&service::oem_subsetreport_cardwrite, "oem_subsetreport_cardwrite"},
  };
  return flags;
}

int getservices::AddCustomProcess(wispdb& db, const std::string& productItem, const std::string& custnum,
                                  const std::string& uid, const std::string& version, unsigned int flag,
                                  const std::string& processName) {
  if (flag == 0 || productItem.empty()) return 0;
  // The count and the insert both use the lower-case name; with different spellings the count
  // would miss rows written here.
  const std::string name = boost::to_lower_copy(processName);
  // A failed count is logged by the database layer ("Exception:'%s'") and reads as 0.
  const int existing = db.getValue1<int>(
      "select count(*) from customprocess where product_item = ? and process_name = ? and "
      "customer_number = ? and unique_service_id = ? and version = ?",
      productItem, name, custnum, uid, version);
  if (existing > 0) return 0;
  const int rc = db.execute(
      "insert into customprocess (product_item, process_name, customer_number, unique_service_id, version) "
      "values (?, ?, ?, ?, ?)",
      productItem, name, custnum, uid, version);
  // 19: the row exists after all (a constraint violation), which is what was wanted.
  if (rc == 0 || rc == 19) return 0;
  wisplog::GetInstance()->LogFmt(LL_ERROR, "",
                                 "error while trying to insert data into customprocess table  rc:%d(0x%x)",
                                 rc, static_cast<unsigned>(rc));
  // The caller gets the database code unchanged, so it can tell a failed insert from a row that
  // was not due.
  return rc;
}
