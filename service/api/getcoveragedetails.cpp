#include "getcoveragedetails.h"

#include "JsonReply.h"
#include "wispdb.h"
#include "wisplog.h"

#include <utility>
#include <vector>

namespace {

std::string entry(const std::string& desc, const std::string& image) {
  return "{\"coverage_desc\": " + jsonreply::quote(desc) + ",\"coverage_image\": " + jsonreply::quote(image) +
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
  std::vector<std::string> entries;
  // Without a number the login owns no row; rows stored without one are nobody's.
  if (custnum.empty()) return "{\"Coverages\":[]}";
  wispdb db;
  std::lock_guard<std::recursive_mutex> lock(wispdb::db_.mutex());
  sqlite3pp::query rows(wispdb::db_,
                        "select coverage_desc, coverage_image, serial_number from services "
                        "where unique_service_id = ? and version = ? and customer_number = ?");
  rows.bind(1, uid);
  rows.bind(2, version);
  rows.bind(3, custnum);
  sqlite3pp::query shared(wispdb::db_,
                          "select coverage_desc, coverage_image from services "
                          "where serial_number = ? and customer_number = ?");
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    const std::string serial = (*it).get<std::string>(2);
    if (serial.empty()) {
      entries.push_back(entry((*it).get<std::string>(0), (*it).get<std::string>(1)));
      continue;
    }
    shared.reset();
    shared.bind(1, serial);
    shared.bind(2, custnum);
    for (auto s = shared.begin(); s != shared.end(); ++s)
      entries.push_back(entry((*s).get<std::string>(0), (*s).get<std::string>(1)));
  }
  std::string out = "{\"Coverages\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ",";
    out += entries[i];
  }
  return out + "]}";
}
