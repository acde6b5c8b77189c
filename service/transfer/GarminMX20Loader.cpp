/*
 * Does the same work as the G1000 loader for a layout split in two: some files lie directly in the
 * destination and the others in "Charts", with the fonts folder beside them. Each list has its own
 * target, and copySet handles both. Sizing and the search for missing sources walk the same lists,
 * so a name added to one is counted, copied and checked.
 */
#include "GarminMX20Loader.h"

#include <boost/filesystem.hpp>

#include "PathUtil.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

// Both lists end in nullptr, which is where copySet stops.
const char* const GarminMX20Loader::s_mx20_root_files[] = {"quorvane.tfl", "quorvane.tls", "lssdef.tcl",
                                                           nullptr};
const char* const GarminMX20Loader::s_mx20_files[] = {"charts.bin",   "charts.ini", "crcfiles.txt",
                                                      "stropria.bfd", "strach.bfd", "smaton.bfd",
                                                      "smaton.btd",   nullptr};

// Zero means the set cannot be loaded, as when the fonts or the chart files give no size. The
// three size calls share one freeable count, which is reset first.
uint64_t GarminMX20Loader::GetRequiredFileSizeTotal(uint64_t* freeable) {
  if (freeable == nullptr) return 0;
  *freeable = 0;
  const path fontsTo = dest_ / "Fonts", chartsTo = dest_ / "Charts";
  uint64_t listed = 0;
  if (GetRequiredSizeForFonts(fontsSrc_, fontsTo, &listed) == 0) return 0;
  // What the load writes: the whole fonts folder and the root files too.
  const uint64_t fonts = GetRequiredSizeForFolder(fontsSrc_, fontsTo, freeable);
  const uint64_t charts = GetRequiredSizeForFiles(src_, chartsTo, s_mx20_files, freeable);
  if (charts == 0) return 0;
  const uint64_t root = GetRequiredSizeForFiles(src_, dest_, s_mx20_root_files, freeable);
  return fonts + charts + root + FolderBytes(fontsTo, TopFiles(fontsSrc_)) +
         FolderBytes(chartsTo, NamesOf(s_mx20_files)) + FolderBytes(dest_, NamesOf(s_mx20_root_files));
}

// Copies the names in order and returns -1 at the first one missing or not written. Files copied
// before that stay on the target and in the list, since each path is added only after its copy
// succeeded.
int GarminMX20Loader::copySet(const char* const* names, const path& target, FileList& files) {
  for (; *names != nullptr; ++names) {
    const path from = source(src_, *names);
    const path to = target / *names;
    boost::system::error_code ec;
    if (!fs::exists(from, ec)) {
      wisplog::GetInstance()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Missing required file: [%s]",
                                     from.string().c_str());
      SetErrorMsg("Missing required file");
      return -1;
    }
    if (!PathUtil::CopyFile(from, to, false)) {
      wisplog::GetInstance()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Failed to write chart file [%s]",
                                     to.string().c_str());
      SetErrorMsg("Failed to write chart file");
      return -1;
    }
    files.emplace_back(to.string());
  }
  return 0;
}

// Progress moves in fixed marks between the groups, not per file. The fonts come last here, so a
// failure there leaves both chart groups already written.
int GarminMX20Loader::Load(FileList& files) {
  publish(1);
  if (copySet(s_mx20_root_files, dest_, files) != 0) return -1;
  publish(20);
  if (copySet(s_mx20_files, dest_ / "Charts", files) != 0) return -1;
  publish(80);
  const path fonts = dest_ / "Fonts";
  const int copied = PathUtil::CopyDirectory(fontsSrc_, fonts);
  if (copied != 0) {
    SetErrorMsg("Failed to copy fonts");
    // Passes on the folder copy's own code, while the file groups above fail with -1.
    return copied;
  }
  addDirectoryFiles(fontsSrc_, fonts, files);
  publish(90);
  return 0;
}

// Gathers the gaps of both lists in one result. The fonts are not looked at here; the size total
// is what tests for them.
std::vector<std::string> GarminMX20Loader::GetMissingSources() {
  std::vector<std::string> missing;
  FindUnloadableFiles(src_, s_mx20_root_files, nullptr, missing);
  FindUnloadableFiles(src_, s_mx20_files, nullptr, missing);
  return missing;
}
