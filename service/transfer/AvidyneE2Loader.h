#pragma once

#include "ChartLoader.h"

// For units that take their charts through an OEM package: the load only
// checks that the service's package folder is there. Writes nothing.
class AvidyneE2Loader : public ChartLoader {
 public:
  AvidyneE2Loader(SvcInfo& svc, const path& oemDir);

  // 0, or 3 when the service names no OEM package or its folder is missing.
  int Load(FileList& files) override;
  // Only the OEM package folder: the load takes nothing from the chart set.
  std::vector<std::string> GetMissingSources() override;

 private:
  path oemDir_;
};
