#pragma once

#include <map>
#include <string>
#include <vector>

#include "Arinc665.h"
#include "ChartLoader.h"

// Lays a chart database out for Pro Line 21 and Pro Line Fusion units: one loadable part in
// the disk folder "Quorvane_Disk_<label>" below the destination, with the chart files and the
// display's two resource files in "Charts", the two Pro Line signature lines in crcfiles.txt
// and the load files (Arinc665.h).
//
// The disk folder of the same label is replaced, but only after every source file, the
// charts.bin signatures and the free space (the old folder counted as freeable) were checked,
// so a load that cannot succeed leaves the medium as it was. A failed copy removes the disk
// folder this load wrote, nothing above it.
class ProlineLoader : public ChartLoader {
 public:
  explicit ProlineLoader(SvcInfo& svc);

  // 0 written; 1 no OEM data (nothing touched); -1 any other failure, with the error text.
  int Load(FileList& files) override;
  // The bytes of the chart and resource files; freeable: the existing disk folder of the
  // same label. 0 (with the error text) when a source file is missing or the label unusable.
  uint64_t GetRequiredFileSizeTotal(uint64_t* freeable) override;
  // The chart files of the source and the resource files of the OEM folder that are not there.
  std::vector<std::string> GetMissingSources() override;
  // The label, the sources and the pack's signatures, with the loader's own texts.
  bool CanLoad() override;

  // "Quorvane_Disk_<display version>", a final ".<digit>" dropped: the folder name and the
  // part number of the load files.
  std::string GetVersLabel();
  // The disk folder: the destination joined with the label.
  std::string getMediaOutStr();

  // Copies the named files from `src` to `target` (names found without regard to case,
  // written as listed); false, with the error text, at the first missing or failed one.
  bool CpyRCIFiles(const std::vector<std::string>& names, const path& src, const path& target);
  // CRC-32Q of the pack's 27-byte header and of its file table; false when either cannot be
  // read or is 0.
  bool getChartsbinSignatures(const path& chartsBin, uint32_t& header, uint32_t& table);
  // Replaces the two signature lines of crcfiles.txt (at the end, CR LF each).
  bool AddProlineSignatures(const path& crcFiles, uint32_t header, uint32_t table);
  // Erases every line that starts with `key`; true when one was there.
  static bool inplaceremove(std::string& text, const std::string& key);
  // Removes the disk folder of this label, when there is one and it is a folder of its own
  // below the destination; false when it is still there.
  bool ErasePrevDestFolderData();

  static int ProgressCallback(void* data, uint64_t done, uint64_t total);

  const std::vector<std::string>& chartFiles() const { return chartFiles_; }
  const std::vector<std::string>& rciFiles() const { return rciFiles_; }

 private:
  int load(FileList& files);
  // The checks made before the medium is touched; false with the error text set.
  bool labelUsable();
  bool sourcesPresent();
  bool signaturesReadable();
  bool roomForLoad();
  bool signaturesEnabled();
  // What the load files hold of each source but crcfiles.txt.
  std::map<std::string, DataFileDigest> sourceDigests() const;

  std::vector<std::string> chartFiles_;
  std::vector<std::string> rciFiles_;
};
