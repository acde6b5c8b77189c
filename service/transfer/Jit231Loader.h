#pragma once

#include "ChartLoader.h"

// The generic layout plus the subscription table, for units that read it.
class Jit231Loader : public ChartLoader {
 public:
  using ChartLoader::ChartLoader;

  int Load(FileList& files) override;
  uint64_t GetRequiredFileSizeTotal(uint64_t* freeable) override;
  std::vector<std::string> GetMissingSources() override;
};
