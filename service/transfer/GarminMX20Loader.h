#pragma once

#include "ChartLoader.h"

// The MX20 display's layout of a converted chart set: three files at the
// destination, seven in "Charts" and the fonts.
class GarminMX20Loader : public ChartLoader {
 public:
  using ChartLoader::ChartLoader;

  int Load(FileList& files) override;
  uint64_t GetRequiredFileSizeTotal(uint64_t* freeable) override;
  std::vector<std::string> GetMissingSources() override;

  static const char* const s_mx20_root_files[];
  static const char* const s_mx20_files[];

 private:
  // Copies every name of the set; -1 with the error text at the first one
  // missing or failed, since a display with a partial set shows wrong charts.
  int copySet(const char* const* names, const path& target, FileList& files);
};
