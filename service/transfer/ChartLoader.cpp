/*
 * Sizes and copies a chart set for a unit: the fonts folder goes to "Fonts", the common files and
 * the chosen IFR and VFR sets to "Charts". Init stores the folders and the two choices that the
 * sizing, checking and loading methods then read, so it has to run before them. Load copies the
 * fonts first and then hands over to LoadGeneric, which runs CopyChartFiles once per name list
 * with a shared progress counter. The sizing methods go over the same lists and count in
 * allocation units, both what is needed and what overwritten files give back. Failures come back
 * as a code or a zero size, with a text kept for GetErrorMsg where one was set.
 */
#include "ChartLoader.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>
#include <exception>

#include "ChartFolder.h"
#include "PathUtil.h"
#include "WriterBase.h"
#include "stats.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

}  // namespace

// Ends in nullptr, as every walk over these lists stops there. LoadGeneric counts on exactly 11
// names here, so a name added or removed must be matched in its progress arithmetic.
const char* const ChartLoader::s_files_generic_common[] = {
    "charts.ini",   "chrtlink.dbf", "country.dbf", "coverags.dbf", "crcfiles.txt", "ctypes.dbf",
    "quorvane.tfl", "quorvane.tls", "lssdef.tcl",  "regions.dat",  "state.dbf",    nullptr};
// LoadGeneric counts on 5 names, exactly one of them a chart pack, which gets the large progress
// share. The VFR list keeps the same shape.
const char* const ChartLoader::s_files_generic_IFR[] = {"airports.dbf", "charts.bin", "charts.dbf",
                                                        "notams.dbf",   "notams.dbt", nullptr};
const char* const ChartLoader::s_files_generic_VFR[] = {"vfrapts.dbf", "vfrcharts.bin", "vfrchrts.dbf",
                                                        "vfrntms.dbf", "vfrntms.dbt",   nullptr};
const char* const ChartLoader::s_files_generic_jit231[] = {"sbscrips.dbf", nullptr};
// Serves for sizing only: Load copies the whole fonts folder, whatever this list names.
const char* const ChartLoader::s_font_files[] = {
    "arialbd.jtf", "arialn.jtf",   "crysn.jtf",   "font1.jtf",  "font2.jtf",  "font3.jtf",    "font4.jtf",
    "font5.jtf",   "font6.jtf",    "font7.jtf",   "font8.jtf",  "font11.jtf", "font12.jtf",   "font13.jtf",
    "font15.jtf",  "font16.jtf",   "font17.jtf",  "font21.jtf", "font23.jtf", "font24.jtf",   "font25.jtf",
    "font26.jtf",  "font27.jtf",   "font32.jtf",  "font34.jtf", "font35.jtf", "font43.jtf",   "font52.jtf",
    "font65.jtf",  "font71.jtf",   "font73.jtf",  "font74.jtf", "font75.jtf", "font76.jtf",   "font77.jtf",
    "font79.jtf",  "font80.jtf",   "font81.jtf",  "font82.jtf", "font84.jtf", "quorvane.tfl", "quorvane.tls",
    "lssdef.tcl",  "monspacb.jtf", "sserife.jtf", nullptr};

ChartLoader::ChartLoader(SvcInfo& svc) : svc_(svc) {}

// The size methods and Load take their folders and sets from here, and a second call redirects all
// of them at once.
void ChartLoader::Init(const path& src, const path& fontsSrc, const path& dest, bool ifr, bool vfr) {
  src_ = src;
  fontsSrc_ = fontsSrc;
  dest_ = dest;
  ifr_ = ifr;
  vfr_ = vfr;
}

ChartLoader::path ChartLoader::GetFontsSrc(const path& src) { return ChartFolder::Resolve(src, "Fonts"); }

// Lists files that are there but cannot be used as well as absent ones, since FindUnloadableFiles
// refuses both. Fonts are not looked at here.
std::vector<std::string> ChartLoader::GetMissingSources() {
  std::vector<std::string> missing;
  FindUnloadableFiles(src_, s_files_generic_common, &IsChartPack, missing);
  if (ifr_) FindUnloadableFiles(src_, s_files_generic_IFR, &IsChartPack, missing);
  if (vfr_) FindUnloadableFiles(src_, s_files_generic_VFR, &IsChartPack, missing);
  return missing;
}

// Matches "charts.bin" and "vfrcharts.bin" alike, in any letter case. CopyChartFiles picks the
// files with their own progress by the same test.
bool ChartLoader::IsChartPack(const std::string& name) {
  return boost::algorithm::icontains(name, "charts.bin");
}

// Given to FindUnloadableFiles as its predicate, this refuses an empty file under any name; a null
// predicate refuses none for being empty.
bool ChartLoader::AnyName(const std::string&) { return true; }

// Appends to `refused` without clearing it, so that one vector can collect several lists. Each
// entry is the resolved path, not the bare name.
void ChartLoader::FindUnloadableFiles(const path& folder, const char* const* names, EmptyRefused empty,
                                      std::vector<std::string>& refused) {
  if (names == nullptr) return;
  for (; *names != nullptr; ++names) {
    const path file = source(folder, *names);
    boost::system::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    const char* why = nullptr;
    if (!fs::exists(st)) {
      why = "missing";
    } else if (!fs::is_regular_file(st)) {
      why = "not a regular file";
    } else if (empty != nullptr && empty(*names) && (fs::file_size(file, ec) == 0 || ec)) {
      // When the size cannot be read, file_size returns the largest value and not zero, so the
      // error code is tested too and such a file also ends up here.
      why = "empty";
    }
    if (why == nullptr) continue;
    logger()->LogFmt(LL_ERROR, "", "Unusable source file [%s]: %s", file.string().c_str(), why);
    refused.push_back(file.string());
  }
}

// Applied to each file by itself: files do not share a unit, so a total has to add rounded sizes
// and not round a sum.
uint64_t ChartLoader::AllocatedBytes(uint64_t bytes) const { return PathUtil::AllocatedSize(bytes, unit_); }

// Covers the regular files directly in `src`, without descending. `freeable` may be null;
// otherwise it is added to and never reset, so the caller has to zero it first. A file whose size
// cannot be read is left out.
uint64_t ChartLoader::GetRequiredSizeForFolder(const path& src, const path& target, uint64_t* freeable) {
  uint64_t total = 0;
  boost::system::error_code ec;
  if (!fs::is_directory(src, ec)) return 0;
  for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
    boost::system::error_code fec;
    if (!fs::is_regular_file(it->path(), fec)) continue;
    const uint64_t size = fs::file_size(it->path(), fec);
    if (fec) continue;
    total += AllocatedBytes(size);
    const path there = ChartFolder::Resolve(target, it->path().filename().string());
    if (freeable != nullptr && fs::is_regular_file(there, fec)) {
      const uint64_t old = fs::file_size(there, fec);
      if (!fec) *freeable += AllocatedBytes(old);
    }
  }
  return total;
}

// The medium's bytes for folders and their entries, which the file sizes do not include. A name
// already in the folder costs nothing, as its entry is reused.
uint64_t ChartLoader::FolderBytes(const path& folder, const std::vector<std::string>& names) const {
  // Without a real unit there is nothing to charge folders by.
  if (unit_ <= 1) return 0;
  unsigned missing = 0;
  // Only the count of folders still to be made is wanted. If it is not zero, this folder is new
  // too and each name counts as fresh without a look at the medium.
  PathUtil::ExistingAncestor(folder, &missing);
  std::vector<std::string> fresh;
  boost::system::error_code ec;
  for (const std::string& name : names)
    if (missing != 0 || !fs::exists(ChartFolder::Resolve(folder, name), ec)) fresh.push_back(name);
  // The existing folder gets an entry, each new one above this one holds
  // one, and this one its own two and the names.
  return uint64_t(missing) * unit_ + WriterBase::folderEntryBytes(fresh, missing != 0, unit_);
}

std::vector<std::string> ChartLoader::NamesOf(const char* const* names) {
  std::vector<std::string> out;
  for (; names != nullptr && *names != nullptr; ++names) out.emplace_back(*names);
  return out;
}

// An error ends the walk quietly and the names found so far are returned, unlike LoadDirFileNames,
// which lets it through.
std::vector<std::string> ChartLoader::TopFiles(const path& folder) {
  std::vector<std::string> names;
  boost::system::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    boost::system::error_code fec;
    if (fs::is_regular_file(it->path(), fec)) names.push_back(it->path().filename().string());
  }
  return names;
}

namespace {

// Takes `a` by value and returns it extended, so the caller's vector changes only when the result
// is assigned back.
std::vector<std::string> joined(std::vector<std::string> a, const char* const* b) {
  for (; b != nullptr && *b != nullptr; ++b) a.emplace_back(*b);
  return a;
}

}  // namespace

// The last text wins. Load passes a failure of LoadGeneric on without setting a text, so the more
// exact one from CopyChartFiles stays.
void ChartLoader::SetErrorMsg(const std::string& text) { error_ = text; }

std::string ChartLoader::GetErrorMsg() { return error_; }

ChartLoader::path ChartLoader::source(const path& folder, const std::string& name) {
  return ChartFolder::Resolve(folder, name);
}

void ChartLoader::publish(uint64_t value) const {
  if (stats* hub = stats::Instance()) hub->setEvent(value, svc_.unique_service_id, svc_.version, "", "");
}

// A missing source only lowers the sum, so a result above zero does not prove the set complete;
// CopyChartFiles is what stops at a missing name. `freeable` may be null and is added to, not
// reset.
uint64_t ChartLoader::GetRequiredSizeForFiles(const path& src, const path& target, const char* const* names,
                                              uint64_t* freeable) {
  uint64_t total = 0;
  if (names == nullptr) return 0;
  boost::system::error_code ec;
  // A folder still to be made holds nothing to overwrite: one look instead of one per name.
  const bool targetThere = freeable != nullptr && fs::is_directory(target, ec);
  for (; *names != nullptr; ++names) {
    const path from = source(src, *names);
    if (!fs::exists(from, ec)) {
      logger()->LogFmt(LL_DBG1, svc_.user_name.c_str(),
                       "Missing required file: [%s] This is maybe ok in corner cases", from.string().c_str());
      continue;
    }
    const uint64_t size = fs::file_size(from, ec);
    if (ec) continue;
    total += AllocatedBytes(size);
    if (!targetThere) continue;
    // Looked at only after the source was found and sized: a file that will not be copied
    // overwrites nothing and so frees nothing.
    const path there = ChartFolder::Resolve(target, *names);
    if (fs::exists(there, ec)) {
      const uint64_t old = fs::file_size(there, ec);
      if (!ec) *freeable += AllocatedBytes(old);
    }
  }
  return total;
}

uint64_t ChartLoader::GetRequiredSizeForFonts(const path& src, const path& target, uint64_t* freeable) {
  return GetRequiredSizeForFiles(src, target, s_font_files, freeable);
}

// Zero means the load cannot go ahead, so each part that comes to zero ends the sum at once.
// `freeable` may by then hold a partial amount and means nothing without a total.
uint64_t ChartLoader::GetRequiredFileSizeTotal(uint64_t* freeable) {
  if (freeable == nullptr) return 0;
  *freeable = 0;
  const path fontsTo = dest_ / "Fonts";
  // Takes the freeable bytes of the listed fonts and is then dropped. The folder pass below counts
  // the same old files again, and adding both would promise their room twice.
  uint64_t listed = 0;
  if (GetRequiredSizeForFonts(fontsSrc_, fontsTo, &listed) == 0) {
    logger()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Missing font files [%s]", fontsSrc_.string().c_str());
    SetErrorMsg("Missing font file(s)");
    return 0;
  }
  // The whole folder is copied, not only the fonts the list names.
  const uint64_t fonts = GetRequiredSizeForFolder(fontsSrc_, fontsTo, freeable);
  const path charts = dest_ / "Charts";
  const uint64_t common = GetRequiredSizeForFiles(src_, charts, s_files_generic_common, freeable);
  if (common == 0) return 0;
  uint64_t total = fonts + common;
  std::vector<std::string> written = NamesOf(s_files_generic_common);
  if (ifr_) {
    const uint64_t ifr = GetRequiredSizeForFiles(src_, charts, s_files_generic_IFR, freeable);
    if (ifr == 0) return 0;
    total += ifr;
    written = joined(written, s_files_generic_IFR);
  }
  if (vfr_) {
    const uint64_t vfr = GetRequiredSizeForFiles(src_, charts, s_files_generic_VFR, freeable);
    if (vfr == 0) return 0;
    total += vfr;
    written = joined(written, s_files_generic_VFR);
  }
  // Font names come from the folder, as all its files are copied; chart names come from the lists.
  // If `dest_` itself is still to be made, both calls count it, so the total errs on the high
  // side.
  return total + FolderBytes(fontsTo, TopFiles(fontsSrc_)) + FolderBytes(charts, written);
}

// Plain byte sizes, not rounded to allocation units as in GetTotalSizeForFiles. Names without a
// readable size are logged and skipped.
uint64_t ChartLoader::getTotalFileSizes(const std::vector<std::string>& names, const path& folder) {
  uint64_t total = 0;
  for (const std::string& name : names) {
    const path file = source(folder, name);
    boost::system::error_code ec;
    const uint64_t size = fs::file_size(file, ec);
    if (ec) {
      logger()->LogFmt(LL_DBG1, svc_.user_name.c_str(), "Error Missing required file: [%s]  '%s'",
                       file.string().c_str(), ec.message().c_str());
      continue;
    }
    total += size;
  }
  return total;
}

// Only the look at a single entry is guarded. Opening the folder and moving on in it throw to the
// caller.
size_t ChartLoader::LoadDirFileNames(const path& folder, std::vector<std::string>& names) {
  names.clear();
  for (fs::directory_iterator it(folder), end; it != end; ++it) {
    try {
      if (fs::is_regular_file(it->status())) names.push_back(it->path().filename().string());
    } catch (const std::exception& e) {
      logger()->LogFmt(LL_ERROR, "", "failure reason: %s", e.what());
    }
  }
  return names.size();
}

// `missing` is appended to, and callers compare its size with the list's length to tell an absent
// set from a partial one. A file that exists but whose size cannot be read adds nothing to the
// total and is not reported missing.
uint64_t ChartLoader::GetTotalSizeForFiles(const path& folder, const char* const* names,
                                           std::vector<std::string>* missing, bool log) {
  uint64_t total = 0;
  if (names == nullptr) return 0;
  for (; *names != nullptr; ++names) {
    const path file = source(folder, *names);
    boost::system::error_code ec;
    if (fs::exists(file, ec)) {
      const uint64_t size = fs::file_size(file, ec);
      if (!ec) total += AllocatedBytes(size);
      continue;
    }
    if (missing != nullptr) {
      if (log) logger()->LogFmt(LL_ERROR, "", "Missing source file [%s]", file.string().c_str());
      missing->push_back(file.string());
    }
  }
  return total;
}

// Maps the bytes done onto the span of the file being copied. With start 34 and span 55, half the
// file gives 34 + int(27.5 + 0.5) = 62.
int ChartLoader::ProgressCallback(void* ctx, uint64_t done, uint64_t total) {
  auto* info = static_cast<ProgressInfo*>(ctx);
  if (info == nullptr || total == 0) return 0;
  const int64_t value =
      info->start +
      static_cast<int64_t>(
          static_cast<double>(done) / static_cast<double>(total) * static_cast<double>(info->span) + 0.5);
  // A large file calls back far more often than the whole number changes, so repeats are dropped
  // before they are logged and published.
  if (value == info->last) return 0;
  info->last = value;
  logger()->LogFmt(LL_DBG3, "ChartLoader::ProgressCallback", "SetProgress [%d]", static_cast<int>(value));
  if (stats* hub = stats::Instance()) {
    hub->setEvent(static_cast<uint64_t>(value), info->uid != nullptr ? *info->uid : std::string(),
                  info->vers != nullptr ? *info->vers : std::string(), "", "");
  }
  return 0;
}

// Returns 1 for a missing source and 2 for a failed write, and stops at the first of either. Files
// copied before that stay on the medium and in `files`. `counter` carries the progress from one
// list to the next; with null it starts at 0 and is lost.
int ChartLoader::CopyChartFiles(const char* const* names, const path& src, const path& target,
                                FileList& files, int* counter, int step, int chartsBinStep) {
  if (names == nullptr) return 0;
  int local = 0;
  int& progress = counter != nullptr ? *counter : local;
  for (; *names != nullptr; ++names) {
    const std::string name = *names;
    const path from = source(src, name);
    boost::system::error_code ec;
    if (!fs::exists(from, ec)) {
      logger()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Missing required file: [%s]",
                       from.string().c_str());
      SetErrorMsg("Missing required file");
      return 1;
    }
    const path to = target / name;
    int increment = step;
    if (boost::algorithm::icontains(name, "charts.bin")) {
      ProgressInfo info;
      info.start = progress;
      // A zero chartsBinStep, as passed for the common files, falls back to the ordinary step.
      info.span = static_cast<uint64_t>(chartsBinStep != 0 ? chartsBinStep : step);
      info.uid = &svc_.unique_service_id;
      info.vers = &svc_.version;
      if (!PathUtil::CopyFileWithProgress(from, to, &ChartLoader::ProgressCallback, &info)) {
        SetErrorMsg("Failed to write chart file");
        return 2;
      }
      // The callback has already moved the display through this span, so the counter must advance
      // by all of it or the next file would step backwards.
      increment = static_cast<int>(info.span);
    } else if (!PathUtil::CopyFile(from, to, false)) {
      logger()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Failed to write chart file [%s]",
                       to.string().c_str());
      SetErrorMsg("Failed to write chart file");
      return 2;
    }
    // Listed only once its copy has succeeded.
    files.emplace_back(to.string());
    progress += increment;
    publish(static_cast<uint64_t>(progress));
  }
  return 0;
}

// Spreads progress from 10 to 95 over the files, in order common, IFR, VFR. A failing set keeps
// the later ones from starting.
int ChartLoader::LoadGeneric(const path& src, const path& target, FileList& files) {
  int counter = 10;
  // The lengths of the three lists, written out as numbers; they must follow any change to the
  // lists.
  const int n = 11 + (ifr_ ? 5 : 0) + (vfr_ ? 5 : 0);
  // Half an even share, so that small files leave most of the range to the chart packs. With both
  // sets, 85 / 21 is 4 and the step 2; with IFR alone, 85 / 16 is 5 and the step again 2.
  const int step = (85 / n) / 2;
  // What the small files leave over, split between the packs if there are two. IFR alone: 85 - 15
  // * 2 = 55. Both: (85 - 19 * 2) / 2 = 23 each.
  const int chartsBinStep = (ifr_ && vfr_) ? (85 - (n - 2) * step) / 2 : 85 - (n - 1) * step;
  int rc = CopyChartFiles(s_files_generic_common, src, target, files, &counter, step, 0);
  if (rc == 0 && ifr_)
    rc = CopyChartFiles(s_files_generic_IFR, src, target, files, &counter, step, chartsBinStep);
  if (rc == 0 && vfr_)
    rc = CopyChartFiles(s_files_generic_VFR, src, target, files, &counter, step, chartsBinStep);
  if (rc != 0) return rc;
  // The counter need not end here by itself: division leaves it at 94 with both sets, and without
  // a set it stops at 43.
  publish(95);
  return 0;
}

// Returns 0, the code of CopyChartFiles, 1 also when the fonts fail, or -1 for an exception. After
// a failure, `files` still names what was copied before it.
int ChartLoader::Load(FileList& files) {
  try {
    publish(0);
    const path fonts = dest_ / "Fonts";
    if (PathUtil::CopyDirectory(fontsSrc_, fonts) != 0) {
      logger()->Log(LL_ERROR, svc_.user_name.c_str(), "Failed to copy fonts");
      SetErrorMsg("Failed to copy fonts");
      return 1;
    }
    addDirectoryFiles(fontsSrc_, fonts, files);
    // The value LoadGeneric's counter starts from; the two must agree for progress to run on
    // evenly.
    publish(10);
    const int rc = LoadGeneric(src_, dest_ / "Charts", files);
    if (rc != 0) {
      logger()->Log(LL_DBG1, svc_.user_name.c_str(), "Failed to load charts");
      return rc;
    }
    return 0;
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Exception transferring charts [%s]", e.what());
    SetErrorMsg("Internal error");
    return -1;
  }
}

// Reads the names from the source but lists them under `target`, so it fits only after the copy
// has succeeded. Files in subfolders are not listed.
void ChartLoader::addDirectoryFiles(const path& src, const path& target, FileList& files) {
  boost::system::error_code ec;
  if (!fs::is_directory(src, ec)) return;
  for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
    if (fs::is_regular_file(it->path(), ec)) files.emplace_back((target / it->path().filename()).string());
  }
}

// Lists the files where they lie, at any depth, with no mapping to another folder.
void ChartLoader::addDirectoryFilesRec(const path& folder, FileList& files) {
  boost::system::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (fs::is_directory(it->path(), ec)) {
      addDirectoryFilesRec(it->path(), files);
    } else if (fs::is_regular_file(it->path(), ec)) {
      files.emplace_back(it->path().string());
    }
  }
}

// Checks each name and lists only what exists, whereas the overload for a name array lists every
// path unchecked.
void ChartLoader::addFileSet(const std::vector<std::string>& names, const path& folder, FileList& files) {
  for (const std::string& name : names) {
    const path file = folder / name;
    boost::system::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (ec || !fs::exists(st)) {
      logger()->LogFmt(LL_DBG1, svc_.user_name.c_str(), "Error Missing required file: [%s]  '%s'",
                       file.string().c_str(), ec ? ec.message().c_str() : "No such file or directory");
      continue;
    }
    files.emplace_back(file.string());
  }
}

void ChartLoader::addFileSet(const char* const* names, const path& folder, FileList& files) {
  if (names == nullptr) return;
  for (; *names != nullptr; ++names) files.emplace_back((folder / *names).string());
}
