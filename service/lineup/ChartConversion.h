#pragma once

#include <string>

// What the download of a chart line needs of the chart conversion tools,
// which stand above the line-up: the program binds the real ones.
class ChartConversion {
 public:
  virtual ~ChartConversion() = default;

  // The space-separated 4-character ids of the airports with more than 200
  // chart records in the folder's "charts.dbf"; "" when there is none or the
  // table cannot be read. `failed`, when given, is set only in the second case.
  virtual std::string AirportsWithMoreThan200Charts(const std::string& chartFolder,
                                                    bool* failed = nullptr) = 0;

  // The bound tools, or the stand-in while none are bound.
  static ChartConversion& current();
  // Installs `tools` (not owned) until called again with nullptr.
  static void bind(ChartConversion* tools);
};
