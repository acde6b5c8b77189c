/*
 * Brings the coverage table in line with a list of rows. The purge has to come first: an expired
 * row would otherwise count as existing and keep out a given row with the same serial number,
 * service code and version.
 */
#include "chartSubset.h"

#include "wispdb.h"
#include "wisplog.h"

namespace chartSubset {

int updateCoverageInfo(std::vector<Coverage>& rows) {
  wispdb db;
  db.execute("delete from coverage where version_end_date < DATETIME('now')");
  int rc = 0;
  for (const Coverage& c : rows) {
    const int existing = db.getValue1<int>(
        "select count(*) from coverage where serial_number = ? and service_code = ? and version = ?",
        c.serial_number, c.service_code, c.version);
    if (existing > 0) continue;
    // No end date is NULL, not "", which would sort before every date and be purged.
    const char* endDate = c.version_end_date.empty() ? nullptr : c.version_end_date.c_str();
    rc = db.execute(
        "insert into coverage (serial_number, service_code, version, version_end_date, description, x1, y1, "
        "x2, y2) values (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        c.serial_number, c.service_code, c.version, endDate, c.description, c.x1, c.y1, c.x2, c.y2);
    // A failed insert is logged and the loop goes on, so one bad row does not hold back the rest.
    if (rc != 0) {
      wisplog::GetInstance()->LogFmt(LL_ERROR, "", "Failed to add coverage info for [%s]:[%d]",
                                     c.serial_number.c_str(), rc);
    }
  }
  return rc;
}

}  // namespace chartSubset
