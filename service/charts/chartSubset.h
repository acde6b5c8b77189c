#pragma once

#include <string>
#include <vector>

namespace chartSubset {

// One coverage of a chart subscription, a row of table `coverage`. The bounds
// stay empty until they have been worked out.
struct Coverage {
  std::string serial_number;
  std::string service_code;
  std::string version;
  std::string version_end_date;
  std::string description;
  std::string x1;
  std::string y1;
  std::string x2;
  std::string y2;
};

// Drops the coverages whose end date has passed, then adds each given one that
// has no row yet for its serial number, service code and version; existing rows
// (and the bounds stored in them) stay. Returns the result of the last insert (0 done).
int updateCoverageInfo(std::vector<Coverage>& rows);

}  // namespace chartSubset
