#pragma once

#include "ChartLoader.h"

// The G1000 family's layout: the fonts and a fixed set of twelve chart files.
class GarminLoader : public ChartLoader {
 public:
  using ChartLoader::ChartLoader;

  int Load(FileList& files) override;
  // The fonts folder and the twelve files the unit takes, whatever the chart-kind flags.
  uint64_t GetRequiredFileSizeTotal(uint64_t* freeable) override;
  std::vector<std::string> GetMissingSources() override;

  static const char* const s_files_G1000[];
};
