#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ChartLoader.h"
#include "HoneywellPack.h"

class HoneywellSetSnapshot;

// The layout of Honeywell chart displays: the chart set and the display's OEM
// data packaged on the medium, optionally with a delta data loading set, and
// flattened into the medium's root for Primus Elite units. Every failure of
// Load is thrown as std::runtime_error with the user's text.
class HoneywellLoader : public ChartLoader {
 public:
  HoneywellLoader(SvcInfo& svc, bool standard, bool deltaLoading, bool flatPack);
  ~HoneywellLoader() override;

  int Load(FileList& files) override;
  // The fonts come with the OEM data, not with the chart database.
  path GetFontsSrc(const path& src) override;
  uint64_t GetRequiredFileSizeTotal(uint64_t* freeable) override;
  std::vector<std::string> GetMissingSources() override;
  // The refusals Load would raise before writing: no OEM data, no coverage, a
  // flat pack aimed below the medium's root, no usable serial number.
  bool CanLoad() override;

  // The delta set's folder for a destination: beside it when the service names
  // a destination and the destination is not the medium's root (`mediumRoot`),
  // inside it otherwise, so it always lies inside the medium. The chart
  // writer's erase list and the load use this one name.
  static path DeltaFolder(const path& dest, const std::string& destinationDir, const path& mediumRoot);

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
  // A folder of the OEM data, found as the checks find it.
  path oemFolder(const char* name) const;
  std::vector<std::string> coverageCodes() const;
  // True when `dest` is the root of the service's medium.
  bool isMediumRoot(const path& dest) const;
  // The root of the service's medium; empty when its device is not known.
  path mediumRoot() const;
  path deltaFolder() const;
  // Every file of the standard set, relative to its folder, with a bound of its bytes; false
  // when a part the load needs is missing.
  bool standardBounds(HoneywellFileBounds& set) const;
  // What a set's files take below `root` in the medium's units, with the folders and entries
  // made for them; adds to `freeable` what the same-named files there take.
  uint64_t setBytes(const path& root, const HoneywellFileBounds& set, uint64_t* freeable) const;
  // What flattening the standard set into the root takes beyond the set itself.
  uint64_t flattenBytes(const HoneywellFileBounds& set) const;
  void copyOemSet(const char* folder, const char* const* names, const path& target, FileList& files);
  // Takes away what this load wrote after a failed check, nothing else.
  void removeWritten();
  // A standard set an earlier transfer left in the destination.
  void removeStaleStandardSet(const path& dest);

  path oemDir_;
  bool standard_;
  bool deltaLoading_;
  bool flatPack_;
  // The folders this load writes into, as they were before it.
  std::vector<std::unique_ptr<HoneywellSetSnapshot>> before_;
};
