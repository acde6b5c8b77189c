#pragma once

#include <string>

#include "ChartLoader.h"

// The layout of Universal Avionics chart displays: the converted set and the
// OEM files in "Charts" with the display's CRC list, the fonts under upper-case
// names and the licence notice.
class QS2ChartsLoader : public ChartLoader {
 public:
  using ChartLoader::ChartLoader;

  int Load(FileList& files) override;
  uint64_t GetRequiredFileSizeTotal(uint64_t* freeable) override;
  std::vector<std::string> GetMissingSources() override;

  // Writes "crcfiles.txt" in `charts` for the files there and lists them;
  // throws std::runtime_error when the list cannot be written.
  void makeCrcFile(const path& charts, FileList& files);
  // Upper-case order; a name that begins a longer one comes first.
  static bool compare(const std::string& a, const std::string& b);
  // The notice's one line, with the maker's web site from the settings.
  static std::string noticeText();

  static const char* const s_qs2_files[];
  static const char* const s_qs2_oem_files[];
  static const char* const s_qs2_font_files[];

 private:
  // Copies every name of the set; -1 with the error text at the first one
  // missing or failed: a display without one of them cannot show the charts.
  int copySet(const char* const* names, const path& from, const path& to);
};
