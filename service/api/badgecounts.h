#pragma once

#include <string>

// What the service views share about aircraft.
class badgecounts {
 public:
  virtual ~badgecounts() = default;

  // "<tail>-<manufacturer> <model>" without hyphens and blanks at either end; the
  // configured unassigned-aircraft text when nothing is left.
  std::string getAircraft(const std::string& tail, const std::string& manufacturer, const std::string& model);
};
