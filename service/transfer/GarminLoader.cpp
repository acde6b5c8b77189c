/*
 * Sizes, copies and checks the chart set of a unit that takes a fixed list of files. The whole
 * fonts folder goes to "Fonts" and the listed files go to "Charts" below the destination. One name
 * list drives the size total, the load and the search for missing sources, so the three agree. A
 * load stops at the first failure and leaves what it has already copied.
 */
#include "GarminLoader.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include "PathUtil.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

// The loops run until the closing nullptr, so it must stay last. A change in the number of names
// also shifts the progress sum in Load.
const char* const GarminLoader::s_files_G1000[] = {
    "airports.dbf", "charts.bin",   "charts.dbf", "charts.ini", "chrtlink.dbf", "crcfiles.txt", "ctypes.dbf",
    "quorvane.tfl", "quorvane.tls", "lssdef.tcl", "notams.dbf", "notams.dbt",   nullptr};

// Returns 0 when the set cannot be loaded: no place for the freeable total, no fonts, or no chart
// size. The freeable count starts at zero and is handed to both size calls below.
uint64_t GarminLoader::GetRequiredFileSizeTotal(uint64_t* freeable) {
  if (freeable == nullptr) return 0;
  *freeable = 0;
  const path fontsTo = dest_ / "Fonts", chartsTo = dest_ / "Charts";
  uint64_t listed = 0;
  // The listed size serves only as a test that fonts are there. The total uses the whole folder,
  // because Load copies all of it.
  if (GetRequiredSizeForFonts(fontsSrc_, fontsTo, &listed) == 0) {
    SetErrorMsg("Missing font file(s)");
    return 0;
  }
  const uint64_t fonts = GetRequiredSizeForFolder(fontsSrc_, fontsTo, freeable);
  const uint64_t charts = GetRequiredSizeForFiles(src_, chartsTo, s_files_G1000, freeable);
  if (charts == 0) return 0;
  return fonts + charts + FolderBytes(fontsTo, TopFiles(fontsSrc_)) +
         FolderBytes(chartsTo, NamesOf(s_files_G1000));
}

int GarminLoader::Load(FileList& files) {
  publish(1);
  const path fonts = dest_ / "Fonts";
  const int copied = PathUtil::CopyDirectory(fontsSrc_, fonts);
  if (copied != 0) {
    SetErrorMsg("Failed to copy fonts");
    return copied;
  }
  addDirectoryFiles(fontsSrc_, fonts, files);
  publish(10);

  // Eleven files at 3 and charts.bin at 52 take the counter from 10 to 95, the value published
  // after the loop.
  int counter = 10;
  for (const char* const* name = s_files_G1000; *name != nullptr; ++name) {
    const path from = source(src_, *name);
    boost::system::error_code ec;
    if (!fs::exists(from, ec)) {
      wisplog::GetInstance()->LogFmt(LL_ERROR, "", "Missing required file: [%s]", from.string().c_str());
      SetErrorMsg("Missing required file");
      return -1;
    }
    const path to = dest_ / "Charts" / *name;
    bool ok = false;
    int increment = 3;
    if (boost::algorithm::iequals(*name, "charts.bin")) {
      ProgressInfo info;
      // As the second name in the list, charts.bin starts at 13 and its span ends at 65.
      info.start = counter;
      info.span = 52;
      info.uid = &svc_.unique_service_id;
      info.vers = &svc_.version;
      ok = PathUtil::CopyFileWithProgress(from, to, &ChartLoader::ProgressCallback, &info);
      increment = 52;
    } else {
      ok = PathUtil::CopyFile(from, to, false);
    }
    if (!ok) {
      wisplog::GetInstance()->LogFmt(LL_ERROR, "", "Failed to write chart file [%s]", to.string().c_str());
      SetErrorMsg("Failed to write chart file");
      return -1;
    }
    counter += increment;
    files.emplace_back(to.string());
    publish(static_cast<uint64_t>(counter));
  }
  publish(95);
  return 0;
}

std::vector<std::string> GarminLoader::GetMissingSources() {
  std::vector<std::string> missing;
  FindUnloadableFiles(src_, s_files_G1000, &IsChartPack, missing);
  return missing;
}
