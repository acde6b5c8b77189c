/*
 * Lists a customer's logged activity together with details of the services concerned, as a JSON
 * array. The query starts with the customer number, and each optional argument that is not empty
 * adds a condition and its value. Rows are then written in query order, with a configured text
 * standing in for the tail number of an unassigned aircraft. The method catches nothing, so a
 * store error reaches the caller.
 */
#include "getloghistory.h"

#include "JsonReply.h"
#include "JsonText.h"
#include "StoreRows.h"
#include "wispconfig.h"
#include "wispconfigkeys.h"
#include "wisplog.h"

#include <vector>

std::string getloghistory::getLog(const std::string& userName, const std::string& custnum,
                                  const std::string& dateBegin, const std::string& uid,
                                  const std::string& version) {
  // This is an inner join: a log row without a service row of the same id, version and customer
  // does not appear.
  std::string sql =
      "select s.avionics_desc, s.service_type, l.message, l.date, s.oracle_aircraft_tail_number, "
      "s.oracle_aircraft_manufacturer, s.oracle_aircraft_model, s.product_item, s.coverage_desc, "
      "s.display_version from log l join services s on s.unique_service_id = l.unique_service_id and "
      "s.version = l.version and s.customer_number = l.customer_number where l.customer_number = ?";
  // Each condition below must add its placeholder and its value together, since values are bound
  // by position.
  std::vector<std::string> values = {custnum};
  if (!dateBegin.empty()) {
    // The date function drops the time of day, so a begin of 14:30 still includes that morning's
    // entries. A text it cannot read becomes null, and the comparison then matches no row.
    sql += " and l.date >= date(?)";
    values.push_back(dateBegin);
  }
  if (!uid.empty()) {
    sql += " and l.unique_service_id = ?";
    values.push_back(uid);
  }
  if (!version.empty()) {
    sql += " and l.version = ?";
    values.push_back(version);
  }
  // Events of one second keep the order in which they were recorded.
  sql += " order by l.date desc, l.rowid desc";
  wisplog::GetInstance()->LogFmt(LL_DBG2, userName.c_str(), "getLog '%s'", sql.c_str());

  // Read once before the loop, as the text is the same for every row.
  const std::string unassigned =
      wispconfig().getValue(cfgkey::tail_not_assigned.name, cfgkey::tail_not_assigned.def);
  std::string out = "[";
  bool first = true;
  storeRows(sql, values, [&](const sqlite3pp::query::rows& row) {
    const auto col = [&](int i) { return row.get<std::string>(i); };
    std::string tail = col(4);
    // Only an aircraft with no data at all gets the text; with a manufacturer or model known, an
    // empty tail number stays empty.
    if (tail.empty() && col(5).empty() && col(6).empty()) tail = unassigned;
    if (!first) out += ",";
    first = false;
    out += "{\"device\": " + jsontext::quote(col(0)) + ",\"service\": " + jsontext::quote(col(1)) +
           ",\"activity\": " + jsontext::quote(col(2)) + ",\"date\": " + jsontext::quote(col(3)) +
           ",\"oracle_aircraft_tail_number\":" + jsontext::quote(tail) +
           ",\"oracle_aircraft_manufacturer\":" + jsontext::quote(col(5)) +
           ",\"oracle_aircraft_model\":" + jsontext::quote(col(6)) +
           ",\"product_item\":" + jsontext::quote(col(7)) + ",\"coverage_desc\":" + jsontext::quote(col(8)) +
           ",\"display_version\":" + jsontext::quote(col(9)) + "}";
  });
  return out + "]";
}
