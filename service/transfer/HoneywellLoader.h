#pragma once

#include <string>
#include <vector>

#include "ChartLoader.h"

// The layout of Honeywell chart displays: the chart set and the display's OEM
// data packaged on the medium, optionally with a delta data loading set, and
// flattened into the medium's root for Primus Elite units. Every failure is
// thrown as std::runtime_error with the user's text.
class HoneywellLoader : public ChartLoader {
 public:
  HoneywellLoader(SvcInfo& svc, bool standard, bool deltaLoading, bool flatPack);

  int Load(FileList& files) override;
  // The fonts come with the OEM data, not with the chart database.
  path GetFontsSrc(const path& src) override;
  uint64_t GetRequiredFileSizeTotal(uint64_t* freeable) override;
  std::vector<std::string> GetMissingSources() override;

  void loadStandard(const path& src, const path& target, FileList& files);
  void loadDeltaDataLoading(const path& packaged, const path& dest, FileList& files);
  bool isVerifyOK(const path& folder);
  // True when a file could not be moved.
  bool EliteFlatten(const path& root, FileList& files);
  int moveDirFiles(const path& folder, const path& root, FileList& files,
                   const std::vector<std::string>& excluded);
  static int packageCallback(void* ctx, int percent);

  static const char* const s_apt_files[];
  static const char* const s_geo_files[];
  static const char* const s_obs_files[];
  static const char* const s_chart_files[];

 private:
  path deltaFolder(const path& dest) const;
  // True when `dest` is the root of the service's medium.
  bool isMediumRoot(const path& dest) const;
  // Removes what this load wrote under `folder` after a failed check, and the
  // folder itself unless it is the medium's root.
  void removeWritten(const path& folder, const FileList& files) const;

  path oemDir_;
  bool standard_;
  bool deltaLoading_;
  bool flatPack_;
};
