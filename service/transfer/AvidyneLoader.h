#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AviMUF.h"
#include "ChartLoader.h"

// Packs the fonts and the chart database into one self-extracting update
// program, "AviUtility.exe", with the script that tells the unit which folders
// to clear and fill, and puts the companion "AviUtil.dat" beside it. Both the
// update's base executable and the companion come from the OEM data folder.
class AvidyneLoader : public ChartLoader {
 public:
  AvidyneLoader(SvcInfo& svc, const path& oemDir);

  // 0, 3 (an OEM file missing or the companion not copied), 8 (the update file
  // not written) or -1. Where the medium has room for the new files beside
  // the old ones, a failure leaves the old ones as they were; otherwise the
  // old update makes the room and a failure leaves none. A partial file of
  // the load never stays behind.
  int Load(FileList& files) override;
  // At least the bytes the load writes, in whole allocation units of the
  // medium; `freeable` gets what the old update and companion take there.
  uint64_t GetRequiredFileSizeTotal(uint64_t* freeable) override;
  // The OEM files, every font, the common files and what a partial IFR or
  // VFR set lacks (the IFR set when neither is there).
  std::vector<std::string> GetMissingSources() override;

  // The update writer's callback: `ctx` is a ProgressInfo over 10 to 95.
  static int AviMUF_ProgressCallback(void* ctx, int percent, uint32_t total, uint32_t done,
                                     const char* message);
  // The begin date of the first version text an update file carries; "" when
  // there is none or the file is no update file.
  static std::string GetQSDBBeginDateAvidyne(const path& updateFile);

  static const char* const s_avidyne_output_files[];
  static const char* const s_avidyne_chart_files1[];
  static const char* const s_avidyne_ifr_chart_files[];
  static const char* const s_avidyne_vfr_chart_files[];
  static const char* const s_avidyne_data[];
  static const char* const s_avidyne_fonts[];

 private:
  void addEntries(AviMUF& muf, const std::string& beginDate);
  std::string versionText(bool vfr, const std::string& beginDate);
  // The table read back from the medium must be the one written.
  bool verify(const AviMUF& written, const path& file);
  void logMissingMembers(const AviMUF& muf);
  // The medium's bytes the new update file and companion take at most.
  uint64_t roomNeeded(const AviMUF& muf, const path& base, const path& companion);
  int failWrite(const path& file, const char* why, int rc = 0);
  int failCompanion();
  // Removes a file the load wrote; folders are never touched.
  void removeWritten(const path& file);

  path oemDir_;
};
