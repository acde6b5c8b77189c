/*
 * Builds a Honeywell chart set on the medium in up to three steps: the standard set (OEM data,
 * charts and packaged files), a delta set made from it, and a flattening of the subfolders into
 * the root. Load runs CanLoad first and then the chosen steps in that order. Both packaging steps
 * push a snapshot of their folder into before_ ahead of writing and check the result with
 * isVerifyOK; when that fails, removeWritten undoes the writes and the step throws.
 * GetRequiredFileSizeTotal bounds the same steps beforehand, so the two must change together.
 */
#include "HoneywellLoader.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>
#include <list>
#include <map>
#include <set>
#include <stdexcept>

#include "ActiveUserList.h"
#include "ChartFolder.h"
#include "Device.h"
#include "HoneywellDDL.h"
#include "HoneywellPack.h"
#include "HoneywellSetSnapshot.h"
#include "PathComponent.h"
#include "PathUtil.h"
#include "WriterBase.h"
#include "getdevices.h"
#include "primuselite.h"
#include "stats.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// An entry's bound in a folder, as the chart loaders count one.
const uint64_t kEntryBytes = 128;

const char kMisconfigured[] = "Primus Elite transferring stopped. Service is mis-configured.";

// The path without "." parts and trailing separators, so two spellings of one
// folder compare equal.
std::string trimmed(const fs::path& p) {
  // A trailing separator can come out of the normalisation as a "/." part or as a plain slash, so
  // both forms are cut. A lone "/" stays, because DeltaFolder and under compare with it.
  std::string s = p.lexically_normal().string();
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "/.") == 0) s.erase(s.size() - 2);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Strictly below: a folder is not under itself. The separator check keeps "/x/honeywellDDL" from
// counting as under "/x/honeywell", although the text begins the same.
bool under(const std::string& file, const std::string& folder) {
  return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 &&
         (folder == "/" || file[folder.size()] == '/');
}

}  // namespace

// Loops over these lists stop at the null entry, so it has to stay last. A name added here is
// sized, copied and checked for by the methods below without further changes.
const char* const HoneywellLoader::s_apt_files[] = {"airporttext._hr", "Apt_dat.dat", "Apt_dir.dat", nullptr};
const char* const HoneywellLoader::s_geo_files[] = {"geo._hr", "GeoDat.dat", "GeoDir.dat", "GeoHash.dat",
                                                    nullptr};
const char* const HoneywellLoader::s_obs_files[] = {"obstacles._hr", "obstructions.dat", nullptr};
const char* const HoneywellLoader::s_chart_files[] = {
    "airports.dbf", "charts.bin", "charts.dbf",   "charts.ini",   "chrtlink.dbf",
    "country.dbf",  "ctypes.dbf", "quorvane.tfl", "quorvane.tls", "lssdef.tcl",
    "notams.dbf",   "notams.dbt", "regions.dat",  "state.dbf",    nullptr};

HoneywellLoader::HoneywellLoader(SvcInfo& svc, bool standard, bool deltaLoading, bool flatPack)
    : ChartLoader(svc),
      oemDir_(svc.oem_dir),
      standard_(standard),
      deltaLoading_(deltaLoading),
      flatPack_(flatPack) {}

// Defined here because the header only declares HoneywellSetSnapshot, and destroying the
// unique_ptrs in before_ needs the whole type.
HoneywellLoader::~HoneywellLoader() = default;

ChartLoader::path HoneywellLoader::oemFolder(const char* name) const {
  return ChartFolder::Resolve(oemDir_, name);
}

ChartLoader::path HoneywellLoader::GetFontsSrc(const path&) { return oemFolder("charts_fonts"); }

// A single missing file is passed over, but a group whose files add up to zero bytes makes the
// result false, and GetRequiredFileSizeTotal then answers 0. Entries are kept as "folder/name",
// the form setBytes and flattenBytes split again.
bool HoneywellLoader::standardBounds(HoneywellFileBounds& set) const {
  set.clear();
  uint64_t fontBytes = 0;
  boost::system::error_code ec;
  for (const std::string& name : TopFiles(fontsSrc_)) {
    const uint64_t size = fs::file_size(fontsSrc_ / name, ec);
    if (ec) continue;
    fontBytes += size;
    set.emplace_back("charts_fonts/" + name, size);
  }
  if (fontBytes == 0) return false;
  struct Set {
    path from;
    const char* folder;
    const char* const* names;
  };
  for (const Set& s :
       {Set{src_, "charts_data", s_chart_files}, Set{oemFolder("aptdata"), "aptdata", s_apt_files},
        Set{oemFolder("geodata"), "geodata", s_geo_files},
        Set{oemFolder("obsdata"), "obsdata", s_obs_files}}) {
    uint64_t bytes = 0;
    for (const char* const* name = s.names; *name != nullptr; ++name) {
      const path file = source(s.from, *name);
      if (!fs::is_regular_file(file, ec)) continue;
      const uint64_t size = fs::file_size(file, ec);
      if (ec) continue;
      bytes += size;
      set.emplace_back(std::string(s.folder) + "/" + *name, size);
    }
    if (bytes == 0) return false;
  }
  const std::vector<std::string> codes = coverageCodes();
  // Packaging writes files of its own that no list here names, so their bounds come from
  // HoneywellPack, for the same source and coverages that loadStandard passes to it.
  const HoneywellFileBounds packaged =
      HoneywellPack::PackageBounds(src_.string(), std::list<std::string>(codes.begin(), codes.end()));
  set.insert(set.end(), packaged.begin(), packaged.end());
  return true;
}

uint64_t HoneywellLoader::setBytes(const path& root, const HoneywellFileBounds& set,
                                   uint64_t* freeable) const {
  // Grouped by folder, since the space for directory entries is counted per folder.
  // "aptdata/Apt_dat.dat" goes under "aptdata"; a name without a slash goes under the empty key,
  // which stands for the root.
  std::map<std::string, std::vector<std::string>> folders;
  uint64_t total = 0;
  boost::system::error_code ec;
  for (const auto& file : set) {
    const size_t slash = file.first.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : file.first.substr(0, slash);
    const std::string name = file.first.substr(slash == std::string::npos ? 0 : slash + 1);
    folders[folder].push_back(name);
    total += AllocatedBytes(file.second);
    const path there = ChartFolder::Resolve(root / folder, name);
    // The load writes over a file of the same name, so the space it takes now can be counted as
    // given back.
    if (fs::is_regular_file(there, ec)) {
      const uint64_t old = fs::file_size(there, ec);
      if (!ec) *freeable += AllocatedBytes(old);
    }
  }
  // The index adds an empty entry when the set has no file at the root, so the loops around here
  // skip the empty key. The root's own entries are its files plus one for each subfolder.
  std::vector<std::string> top = folders[""];
  for (const auto& folder : folders)
    if (!folder.first.empty()) top.push_back(folder.first);
  total += FolderBytes(root, top);
  // A folder already there is left to FolderBytes. A new one is counted by its names: "aptdata"
  // with three files gives (3 + 2) * 128 = 640 bytes, which then go through AllocatedBytes.
  for (const auto& folder : folders) {
    if (folder.first.empty()) continue;
    if (fs::is_directory(root / folder.first, ec))
      total += FolderBytes(root / folder.first, folder.second);
    else if (unit_ > 1)
      // A new folder: its entry lies in the set's folder, counted above.
      total += AllocatedBytes((folder.second.size() + 2) * kEntryBytes);
  }
  return total;
}

// Sizes the flattening without touching the disk. It must leave out the same extensions as
// EliteFlatten, or the bound would no longer match what is moved.
uint64_t HoneywellLoader::flattenBytes(const HoneywellFileBounds& set) const {
  std::map<std::string, uint64_t> moved;
  for (const auto& file : set) {
    const size_t slash = file.first.find('/');
    if (slash == std::string::npos || boost::algorithm::iends_with(file.first, "._hr") ||
        boost::algorithm::iends_with(file.first, "._dr"))
      continue;
    // The folder part is lost in the move, so "charts_data/charts.bin" becomes "charts.bin" and
    // equal names from two folders end in one file. The larger size is kept to stay on the high
    // side.
    moved[file.first.substr(slash + 1)] = std::max(moved[file.first.substr(slash + 1)], file.second);
  }
  // Whatever else those folders hold is moved too.
  boost::system::error_code ec;
  for (const char* const* sub = HoneywellSetSnapshot::s_subfolders; *sub != nullptr; ++sub)
    for (const std::string& name : TopFiles(dest_ / *sub)) {
      const uint64_t size = fs::file_size(dest_ / *sub / name, ec);
      if (!ec && !boost::algorithm::iends_with(name, "._hr") && !boost::algorithm::iends_with(name, "._dr"))
        moved[name] = std::max(moved[name], size);
    }
  // Each file is copied into the root before its own goes: the largest is there twice for a
  // while. The file list merges the medium's with four header lines and the names.
  uint64_t largest = 0, list = 18 + 4 + 10 + svc_.version.size() + 22;
  const uint64_t old = fs::file_size(dest_ / "filelist.txt", ec);
  if (!ec) list += old;
  std::vector<std::string> names = {"filelist.txt"};
  for (const auto& file : moved) {
    largest = std::max(largest, AllocatedBytes(file.second));
    // Each moved name adds its length and two more bytes to the list: "charts.bin" adds 12.
    list += file.first.size() + 2;
    names.push_back(file.first);
  }
  return largest + AllocatedBytes(list) + FolderBytes(dest_, names);
}

// An answer of 0 means that no load is possible: either a needed part is missing or the caller
// gave no place for the freeable bytes. The total is for all chosen steps together, and the bytes
// of files to be overwritten are reported apart from it.
uint64_t HoneywellLoader::GetRequiredFileSizeTotal(uint64_t* freeable) {
  if (freeable == nullptr) return 0;
  *freeable = 0;
  HoneywellFileBounds set;
  if (!standardBounds(set)) return 0;
  uint64_t total = 0;
  // A delta-only load builds its standard set off the medium.
  if (standard_) total += setBytes(dest_, set, freeable);
  if (deltaLoading_) {
    boost::system::error_code ec;
    if (standard_) {
      // The delta set copies the OEM folders of the package, with what earlier loads left there.
      std::set<std::string> listed;
      // Files of this set are already in the bounds, so only names not listed are added; otherwise
      // an earlier load's copy of the same file would count twice.
      for (const auto& file : set) listed.insert(file.first);
      for (const char* folder : {"aptdata", "charts_fonts", "geodata", "obsdata"})
        for (const std::string& name : TopFiles(dest_ / folder)) {
          const std::string file = std::string(folder) + "/" + name;
          const uint64_t size = fs::file_size(dest_ / file, ec);
          if (!ec && listed.count(file) == 0) set.emplace_back(file, size);
        }
    }
    const path ddl = deltaFolder();
    // Chart packs already in the delta folder from earlier loads are counted and handed to
    // DeltaBounds.
    size_t bins = 0;
    for (const std::string& name : TopFiles(ddl / "charts_data"))
      if (boost::algorithm::iends_with(name, ".bin")) ++bins;
    const HoneywellFileBounds delta = HoneywellDDL().DeltaBounds(set, source(src_, "charts.bin").string(),
                                                                 source(src_, "airports.dbf").string(), bins);
    total += setBytes(ddl, delta, freeable);
  }
  // Without a standard set in the destination the empty set is passed, and flattenBytes counts
  // just what already lies in the subfolders.
  if (flatPack_) total += flattenBytes(standard_ ? set : HoneywellFileBounds());
  return total;
}

int HoneywellLoader::packageCallback(void* ctx, int percent) {
  auto* info = static_cast<ProgressInfo*>(ctx);
  if (info == nullptr || percent == 0) return 0;
  // Maps a step's own percentage onto its part of the whole progress, rounded to the nearest: with
  // start 75 and span 10, 50 percent gives 75 + 5 = 80. A value not above the last one sent is
  // dropped, so progress within a step does not run backwards.
  const int64_t value =
      info->start + static_cast<int64_t>(percent / 100.0 * static_cast<double>(info->span) + 0.5);
  if (value > info->last) {
    info->last = value;
    if (stats* hub = stats::Instance())
      hub->setEvent(static_cast<uint64_t>(value), *info->uid, *info->vers, "", "");
  }
  return 0;
}

// Used for the standard and the delta set alike. It only reports and logs; removing the files and
// throwing is left to the caller.
bool HoneywellLoader::isVerifyOK(const path& folder) {
  std::string root = folder.string();
  PathUtil::fixfilepath(root);
  const VerifyChartSetInfo info = HoneywellDDL().VerifyChartSet(root);
  if (info.failures == 0) {
    logger()->LogFmt(LL_INFO, "", "INDS passed verification on: [%s]", root.c_str());
    return true;
  }
  logger()->LogFmt(LL_ERROR, "", "INDS verification failed: [%s]", root.c_str());
  if (!info.messages.empty())
    logger()->LogFmt(LL_ERROR, "", "INDS verify failed %d out of %d [%s]", info.failures, info.filesChecked,
                     info.messages.c_str());
  return false;
}

// Callers have to test for the empty path before comparing, since an unknown device gives no root.
ChartLoader::path HoneywellLoader::mediumRoot() const {
  const boost::shared_ptr<Device> device = getdevices::Instance()->getById(svc_.media_id);
  return device ? path(device->getRootPath()) : path();
}

bool HoneywellLoader::isMediumRoot(const path& dest) const {
  if (WriterBase::isRootFolder(dest)) return true;
  const path root = mediumRoot();
  return !root.empty() && trimmed(dest) == trimmed(root);
}

ChartLoader::path HoneywellLoader::deltaFolder() const {
  return DeltaFolder(dest_, svc_.destination_dir, mediumRoot());
}

// The newest snapshot goes first. A delta folder can lie inside the destination, and the
// destination can only be found empty, and so removed, after that inner folder is gone.
void HoneywellLoader::removeWritten() {
  for (auto it = before_.rbegin(); it != before_.rend(); ++it) (*it)->removeWritten();
}

// Missing chart data gives an empty list, which CanLoad and loadStandard both refuse as missing
// coverage.
std::vector<std::string> HoneywellLoader::coverageCodes() const {
  std::vector<std::string> codes;
  if (svc_.chart_data != nullptr)
    for (const ChartCovInfo& c : svc_.chart_data->coverages) codes.push_back(c.coverage_code);
  return codes;
}

bool HoneywellLoader::CanLoad() {
  std::string refusal;
  if (PathUtil::DirectorySize(oemDir_, false) == 0) {
    refusal = "Missing required OEM data";
  } else if (coverageCodes().empty()) {
    refusal = "Missing required coverage information";
  } else if (flatPack_ && !isMediumRoot(dest_)) {
    // A flat pack fills the medium's root and nothing else.
    logger()->LogFmt(LL_ERROR, "Primus Elite", "Trying to program to non-root folder. [%s]",
                     dest_.string().c_str());
    refusal = kMisconfigured;
  } else if (!standard_ && deltaLoading_ && !isPlainPathComponent(svc_.serial_number)) {
    // Load names its working folder after the serial number in this mode alone, so it has to be a
    // single plain path component here.
    refusal = "The service has no usable serial number.";
  }
  if (refusal.empty()) return true;
  SetErrorMsg(refusal);
  return false;
}

// Only files really copied are added to `files`, so the list does not name a file that is missing
// from the target.
void HoneywellLoader::copyOemSet(const char* folder, const char* const* names, const path& target,
                                 FileList& files) {
  const path from = oemFolder(folder);
  for (; *names != nullptr; ++names) {
    const path file = source(from, *names);
    boost::system::error_code ec;
    // What is missing or fails to copy surfaces in the verification.
    if (!fs::is_regular_file(file, ec)) continue;
    const path to = target / folder / *names;
    if (PathUtil::CopyFile(file, to, false)) files.emplace_back(to.string());
  }
}

void HoneywellLoader::loadStandard(const path& src, const path& target, FileList& files) {
  publish(1);
  if (PathUtil::DirectorySize(oemDir_, false) == 0) throw std::runtime_error("Missing required OEM data");
  const std::vector<std::string> found = coverageCodes();
  if (found.empty()) throw std::runtime_error("Missing required coverage information");
  const std::list<std::string> codes(found.begin(), found.end());
  // Has to come before the first write below: a file copied earlier would be noted as the user's
  // own and would stay after a failed check.
  before_.push_back(std::make_unique<HoneywellSetSnapshot>(target));

  const path fonts = target / "charts_fonts";
  if (PathUtil::CopyDirectory(fontsSrc_, fonts) != 0) throw std::runtime_error("Missing required data file");
  std::vector<std::string> names;
  // The names are read from the target after the copy, so font files that were already there are
  // listed too.
  LoadDirFileNames(fonts, names);
  addFileSet(names, fonts, files);
  publish(4);

  struct Set {
    const char* folder;
    const char* const* names;
    int progress;
  };
  for (const Set& set :
       {Set{"aptdata", s_apt_files, 8}, Set{"geodata", s_geo_files, 12}, Set{"obsdata", s_obs_files, 15}}) {
    copyOemSet(set.folder, set.names, target, files);
    publish(static_cast<uint64_t>(set.progress));
  }

  // Goes on from the 15 published after the last OEM folder.
  int counter = 15;
  if (CopyChartFiles(s_chart_files, src, target / "charts_data", files, &counter, 2, 34) != 0)
    throw std::runtime_error("Missing required data file");

  // Packaging reports through packageCallback with this structure as its context. It lives on the
  // stack and points into svc_, so it must not be used after the call returns.
  ProgressInfo info;
  info.start = 75;
  info.span = 10;
  info.uid = &svc_.unique_service_id;
  info.vers = &svc_.version;
  if (HoneywellPack().PackageCharts(src.string(), target.string(), svc_.serial_number, codes, svc_.version,
                                    files, &HoneywellLoader::packageCallback, &info) != 0)
    throw std::runtime_error("Failed to package charts");

  if (!isVerifyOK(target)) {
    removeWritten();
    logger()->LogFmt(LL_INFO, "INDS", "Removing bad data due to verify fail: [%s]", dest_.string().c_str());
    throw std::runtime_error("Verify failed.");
  }
  publish(80);
}

ChartLoader::path HoneywellLoader::DeltaFolder(const path& dest, const std::string& destinationDir,
                                               const path& mediumRoot) {
  const std::string folder = trimmed(dest);
  // Beside the medium's root would be off the medium.
  const bool root = folder == "/" || WriterBase::isRootFolder(dest) ||
                    (!mediumRoot.empty() && folder == trimmed(mediumRoot));
  // The suffix is joined to the trimmed text, not added as a path part: "/media/x/honeywell" gives
  // "/media/x/honeywellDDL" beside it. A medium's root "/media/x" gives "/media/x/DDL" instead.
  if (!destinationDir.empty() && !root) return path(folder + "DDL");
  return dest / "DDL";
}

// `packaged` is the standard set to read, either the destination itself or the working folder of a
// delta-only load. On a failed check removeWritten goes through all of before_, so in a combined
// load the standard set is taken back as well.
void HoneywellLoader::loadDeltaDataLoading(const path& packaged, const path& dest, FileList& files) {
  const path ddl = DeltaFolder(dest, svc_.destination_dir, mediumRoot());
  before_.push_back(std::make_unique<HoneywellSetSnapshot>(ddl));
  ProgressInfo info;
  info.start = 85;
  info.span = 5;
  info.uid = &svc_.unique_service_id;
  info.vers = &svc_.version;
  DeltaLoading::dataLoad(packaged.string(), ddl.string(), &HoneywellLoader::packageCallback, &info);
  addDirectoryFilesRec(ddl, files);
  // The set this step wrote is the delta set: the destination holds either the
  // standard set, checked when it was packaged, or whatever an earlier transfer
  // left there.
  if (!isVerifyOK(ddl)) {
    removeWritten();
    logger()->LogFmt(LL_INFO, "INDS DDL", "Removing bad data due to verify fail: [%s]", ddl.string().c_str());
    throw std::runtime_error("Verify failed.");
  }
}

void HoneywellLoader::removeStaleStandardSet(const path& dest) {
  boost::system::error_code ec;
  // A link is not followed, and a medium's root is left alone because its folders may not belong
  // to an earlier set.
  if (!fs::is_directory(fs::symlink_status(dest, ec)) || WriterBase::isRootFolder(dest)) return;
  fs::remove(dest / "quorall._dr", ec);
  for (const char* const* sub = HoneywellSetSnapshot::s_subfolders; *sub != nullptr; ++sub)
    PathUtil::Remove(dest / *sub);
  // A short destination is the folder the user picked, which stays.
  if (svc_.destination_dir.size() > 2 && fs::is_empty(dest, ec)) fs::remove(dest, ec);
}

// Copies each file up into `root` and then deletes the original, so a file is never missing from
// both places while it is moved. Returns the number of failed copies and goes on after each.
int HoneywellLoader::moveDirFiles(const path& folder, const path& root, FileList& files,
                                  const std::vector<std::string>& excluded) {
  int failures = 0;
  boost::system::error_code ec;
  if (fs::is_directory(folder, ec)) {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const path file = it->path();
      bool skip = !fs::is_regular_file(file, ec);
      for (const std::string& ext : excluded) skip = skip || boost::algorithm::iends_with(file.string(), ext);
      if (skip) continue;
      const boost::system::error_code copied = PathUtil::CopyBytes(file, root / file.filename(), false);
      if (copied) {
        logger()->LogFmt(LL_ERROR, "Primus Elite", "Removing bad data due to a copy failure: [%s] %s",
                         file.filename().string().c_str(), copied.message().c_str());
        ++failures;
        continue;
      }
      // The bare name is listed, since the file now lies directly in the root.
      files.emplace_back(file.filename().string());
      fs::remove(file, ec);
    }
  }
  // Done after failed copies too, so the returned count is the caller's sign that the flat set is
  // incomplete.
  PathUtil::Remove(folder);
  return failures;
}

bool HoneywellLoader::EliteFlatten(const path& root, FileList& files) {
  logger()->LogFmt(LL_INFO, "Primus Elite", "Final preparation of files at: [%s]", dest_.string().c_str());
  publish(80);
  // The paths collected so far name files in the subfolders, which are about to move; the list is
  // filled again with their new names.
  files.clear();
  int failures = 0;
  for (const char* const* sub = HoneywellSetSnapshot::s_subfolders; *sub != nullptr; ++sub)
    failures += moveDirFiles(root / *sub, root, files, {"._dr", "._hr"});
  boost::system::error_code ec;
  fs::remove(root / "quorall._dr", ec);
  fs::remove_all(root / "TerminalCharts", ec);
  return failures != 0;
}

int HoneywellLoader::Load(FileList& files) {
  // The chart writer asked before its erase; asked again for callers that did not.
  if (!CanLoad()) throw std::runtime_error(error_);
  // Snapshots of an earlier Load on this object must not decide what this one takes back.
  before_.clear();
  if (standard_) {
    loadStandard(src_, dest_, files);
    if (deltaLoading_) loadDeltaDataLoading(dest_, dest_, files);
  } else if (deltaLoading_) {
    // A delta-only load still needs a standard set to work from, so it is packaged in a temporary
    // folder and the destination receives the delta set alone.
    const path work = path(ActiveUserList::instance()->getTempDirectory()) / svc_.serial_number / "honeywell";
    const PathUtil::AutoRm cleanup(work);
    loadStandard(src_, work, files);
    files.clear();
    // The working folder is no part of the medium.
    before_.clear();
    loadDeltaDataLoading(work, dest_, files);
    const path ddl = deltaFolder();
    // Runs after the delta set has passed its check, since a failure throws before this point and
    // leaves the old set in place. It applies when the delta folder lies beside the destination,
    // not inside it.
    if (!under(trimmed(ddl), trimmed(dest_))) removeStaleStandardSet(dest_);
  }
  if (flatPack_) {
    if (EliteFlatten(dest_, files)) throw std::runtime_error("Primus Elite transferring has failed.");
    // Must follow the flattening, which leaves in `files` the names now in the root. The separator
    // is put back because trimmed takes it off.
    if (!primuselite().CreateChartManifest(trimmed(dest_) + "/", files, svc_.version))
      throw std::runtime_error("Primus Elite final processing has failed.");
  }
  return 0;
}

std::vector<std::string> HoneywellLoader::GetMissingSources() {
  std::vector<std::string> missing;
  // The chart set is copied with the generic copy, which refuses an empty pack.
  FindUnloadableFiles(src_, s_chart_files, &IsChartPack, missing);
  // Called for the names it adds to `missing`; the sizes returned are not used.
  GetTotalSizeForFiles(oemFolder("aptdata"), s_apt_files, &missing, true);
  GetTotalSizeForFiles(oemFolder("geodata"), s_geo_files, &missing, true);
  GetTotalSizeForFiles(oemFolder("obsdata"), s_obs_files, &missing, true);
  return missing;
}
