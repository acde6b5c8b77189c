/*
 * Collects coverage descriptions and images from the services table and writes them as a JSON list
 * by hand. An outer query finds the rows of the requested service version, and for a row with a
 * serial number an inner query widens the result to the services sharing it. Both queries are
 * bound to the customer number.
 */
#include "getcoveragedetails.h"

#include "JsonReply.h"
#include "JsonText.h"
#include "StoreRows.h"
#include "wisplog.h"

#include <utility>
#include <vector>

namespace {

// No quotation marks are written around the values here, so jsontext::quote has to supply them.
std::string entry(const std::string& desc, const std::string& image) {
  return "{\"coverage_desc\": " + jsontext::quote(desc) + ",\"coverage_image\": " + jsontext::quote(image) +
         "}";
}

}  // namespace

std::string getcoveragedetails::getCovDetails(const std::string& custnum, const std::string& uid,
                                              const std::string& version) {
  if (uid.empty() || version.empty()) {
    wisplog::GetInstance()->LogFmt(LL_DBG1, "",
                                   "getCovDetails is missing required information uid:'%s'  vers:'%s'",
                                   uid.c_str(), version.c_str());
    return std::string();
  }
  // Without a number the login owns no row; rows stored without one are nobody's.
  if (custnum.empty()) return "{\"Coverages\":[]}";
  std::vector<std::string> entries;
  // Reads columns 0 and 1 only, so it serves both queries; the serial number is column 2 of the
  // outer one.
  const auto add = [&](const sqlite3pp::query::rows& row) {
    entries.push_back(entry(row.get<std::string>(0), row.get<std::string>(1)));
  };
  storeRows(
      "select coverage_desc, coverage_image, serial_number from services "
      "where unique_service_id = ? and version = ? and customer_number = ?",
      {uid, version, custnum}, [&](const sqlite3pp::query::rows& row) {
        const std::string serial = row.get<std::string>(2);
        if (serial.empty()) {
          add(row);
          return;
        }
        // The outer row matches this query too, so it is not added separately: a serial number
        // shared by three services gives three entries.
        storeRows(
            "select coverage_desc, coverage_image from services "
            "where serial_number = ? and customer_number = ?",
            {serial, custnum}, add);
      });
  std::string out = "{\"Coverages\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ",";
    out += entries[i];
  }
  return out + "]}";
}
