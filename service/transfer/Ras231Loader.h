#pragma once

#include "ChartLoader.h"

// Raster chart units read the chart database as flat files in one folder:
// a common part and the IFR and VFR parts the flags choose.
class Ras231Loader : public ChartLoader {
 public:
  // `zeroCrc`: the unit wants zero CRC lines for the VFR tables.
  Ras231Loader(SvcInfo& svc, bool zeroCrc) : ChartLoader(svc), zeroCrc_(zeroCrc) {}

  int Load(FileList& files) override;
  uint64_t GetRequiredFileSizeTotal(uint64_t* freeable) override;
  std::vector<std::string> GetMissingSources() override;

  int LoadRas(const path& src, const path& dest, FileList& files);
  // 0, 1 (a source missing) or 2 (a copy failed).
  int CopyChartFiles(const char* const* names, const path& src, const path& dest);
  // Appends zero CRC lines for the VFR tables to the folder's CRC list once.
  static void AddVFRzeroCRCs(const path& folder);
  static int ProgressCallback(void* ctx, uint64_t done, uint64_t total);

  static const char* const s_ras_common[];
  static const char* const s_ras_IFR[];
  static const char* const s_ras_VFR[];

 private:
  bool zeroCrc_;
};
