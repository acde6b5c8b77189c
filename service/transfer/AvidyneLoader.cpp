#include "AvidyneLoader.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <vector>

#include "ChartFolder.h"
#include "ChartUtil.h"
#include "PathUtil.h"
#include "UniqueFd.h"
#include "stats.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const char kUpdateFile[] = "AviUtility.exe";
const char kCompanion[] = "AviUtil.dat";
const char kBase[] = "QuorExtractor.dat";
const char kPersist[] = "AviPersist.dll";

size_t countOf(const char* const* names) {
  size_t n = 0;
  while (names[n] != nullptr) ++n;
  return n;
}

// The member name of a chart file inside the update.
std::string dataMember(const std::string& name) {
  if (boost::algorithm::iequals(name, "Charts.bin")) return "\\Extractor\\AviCharts.bin";
  if (boost::algorithm::iequals(name, "VFRCharts.bin")) return "\\Extractor\\AviVFRCharts.bin";
  return "\\Charts\\" + name;
}

// A version entry's texts as a reader of the file sees them: the empty ones
// are not written, so a lone text always reads back first.
std::vector<std::string> versionTexts(const AviScriptEntry& e) {
  std::vector<std::string> texts;
  for (const std::string* t : {&e.third, &e.fourth})
    if (!t->empty()) texts.push_back(*t);
  return texts;
}

bool sameTable(const AviMUF& a, const AviMUF& b) {
  const auto& x = a.GetEntries();
  const auto& y = b.GetEntries();
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].type != y[i].type || x[i].description != y[i].description || x[i].target != y[i].target ||
        versionTexts(x[i]) != versionTexts(y[i]) || x[i].files.size() != y[i].files.size())
      return false;
    for (size_t k = 0; k < x[i].files.size(); ++k) {
      const AviFileEntry& f = x[i].files[k];
      const AviFileEntry& g = y[i].files[k];
      if (f.name != g.name || f.flag != g.flag || f.offset != g.offset || f.compressed != g.compressed ||
          f.uncompressed != g.uncompressed)
        return false;
    }
  }
  return true;
}

uint64_t freeBytes(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * (st.f_frsize > 0 ? st.f_frsize : st.f_bsize);
}

// What a regular file of the medium takes there; a link or nothing frees nothing.
uint64_t allocatedThere(const fs::path& file, uint64_t unit) {
  boost::system::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return 0;
  const uint64_t size = fs::file_size(file, ec);
  return ec ? 0 : PathUtil::AllocatedSize(size, unit);
}

uint64_t sizeOf(const fs::path& file) {
  boost::system::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// A new empty file beside `name` in `folder`, under a name nothing else has;
// empty when none could be made.
fs::path reserveBeside(const fs::path& folder, const std::string& name) {
  for (int n = 1; n < 100; ++n) {
    const fs::path p = folder / (name + "." + std::to_string(n) + ".part");
    UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.valid()) return p;
    if (errno != EEXIST) break;
  }
  return {};
}

// The files reserveBeside made for `name` that a killed load left behind: its
// own names only, regular files only (never a link), in `folder` itself.
std::vector<fs::path> staleParts(const fs::path& folder) {
  std::vector<fs::path> found;
  boost::system::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return found;
  const std::string suffix = ".part";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    for (const char* name : {kUpdateFile, kCompanion}) {
      const std::string prefix = std::string(name) + ".";
      if (entry.size() <= prefix.size() + suffix.size() || entry.compare(0, prefix.size(), prefix) != 0 ||
          entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      const std::string n = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
      if (n.size() > 2 || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      boost::system::error_code sec;
      if (fs::is_regular_file(fs::symlink_status(it->path(), sec))) found.push_back(it->path());
    }
  }
  return found;
}

// Over the old file in one step, so that the name never goes missing.
bool renameOver(const fs::path& from, const fs::path& to) {
  boost::system::error_code ec;
  FileUtil::clearFileAttributes(to);
  fs::rename(from, to, ec);
  if (!ec) return true;
  logger()->LogFmt(LL_ERROR, "", "failed to rename [%s]->[%s]:[%s]", from.string().c_str(),
                   to.string().c_str(), ec.message().c_str());
  return false;
}

// A link where a file of the load goes is replaced, never written through.
void dropLink(const fs::path& file) {
  boost::system::error_code ec;
  if (fs::is_symlink(fs::symlink_status(file, ec))) fs::remove(file, ec);
}

}  // namespace

const char* const AvidyneLoader::s_avidyne_output_files[] = {kUpdateFile, kCompanion, nullptr};
const char* const AvidyneLoader::s_avidyne_chart_files1[] = {"crcfiles.txt", "charts.ini", "coverags.dbf",
                                                             "sbscrips.dbf", nullptr};
const char* const AvidyneLoader::s_avidyne_ifr_chart_files[] = {"Charts.bin", "airports.dbf", "charts.dbf",
                                                                "notams.dbf", "notams.dbt",   nullptr};
const char* const AvidyneLoader::s_avidyne_vfr_chart_files[] = {
    "VFRCharts.bin", "vfrapts.dbf", "vfrchrts.dbf", "vfrntms.dbf", "vfrntms.dbt", nullptr};
const char* const AvidyneLoader::s_avidyne_data[] = {
    "crcfiles.txt",  "charts.ini",  "coverags.dbf", "sbscrips.dbf", "quorvane.tfl", "quorvane.tls",
    "lssdef.tcl",    "Charts.bin",  "airports.dbf", "charts.dbf",   "notams.dbf",   "notams.dbt",
    "VFRCharts.bin", "vfrapts.dbf", "vfrchrts.dbf", "vfrntms.dbf",  "vfrntms.dbt",  nullptr};
const char* const AvidyneLoader::s_avidyne_fonts[] = {
    "sserife.jtf", "MONSPACB.JTF", "lssdef.tcl",  "quorvane.tls", "quorvane.tfl", "FONT84.JTF", "FONT82.JTF",
    "FONT81.JTF",  "FONT80.JTF",   "FONT79.JTF",  "font77.jtf",   "font76.jtf",   "font75.jtf", "font74.jtf",
    "font73.jtf",  "font71.jtf",   "FONT65.JTF",  "FONT52.JTF",   "FONT43.JTF",   "FONT35.JTF", "FONT34.JTF",
    "FONT32.JTF",  "font27.jtf",   "font26.jtf",  "font25.jtf",   "font24.jtf",   "font23.jtf", "font21.jtf",
    "FONT17.JTF",  "FONT16.JTF",   "FONT15.JTF",  "FONT13.JTF",   "FONT12.JTF",   "FONT11.JTF", "font8.jtf",
    "font7.jtf",   "font6.jtf",    "font5.jtf",   "font4.jtf",    "font3.jtf",    "font2.jtf",  "font1.jtf",
    "CRYSN.JTF",   "ARIALN.JTF",   "ARIALBD.JTF", nullptr};

AvidyneLoader::AvidyneLoader(SvcInfo& svc, const path& oemDir) : ChartLoader(svc), oemDir_(oemDir) {}

std::string AvidyneLoader::versionText(bool vfr, const std::string& beginDate) {
  bool wanted = false;
  if (svc_.chart_data != nullptr) {
    for (const ChartCovInfo& cov : svc_.chart_data->coverages) wanted = wanted || cov.is_vfr == vfr;
  }
  path pack;
  if (!wanted || !ChartFolder::Find(src_, vfr ? "VFRCharts.bin" : "Charts.bin", pack)) return "";
  std::string serial = svc_.serial_number;
  serial.erase(std::remove(serial.begin(), serial.end(), '-'), serial.end());
  return serial + "\t016\t" +
         (vfr ? "D:\\AviData\\Quorscope\\DATA\\AviVFRCharts.bin"
              : "D:\\AviData\\Quorscope\\DATA\\AviCharts.bin") +
         "\t" + beginDate + "\t";
}

void AvidyneLoader::addEntries(AviMUF& muf, const std::string& beginDate) {
  muf.AddScriptEntry(1, "Copying CMax Font", "D:\\AviData\\QuorscopeTMP\\Fonts\\", "", "");
  for (const char* const* n = s_avidyne_fonts; *n != nullptr; ++n)
    muf.AddFileToEntry(source(fontsSrc_, *n).string(), std::string("\\Fonts\\") + *n, 1, 0, 0, 0);
  muf.AddScriptEntry(1, "Copying CMax Data", "D:\\AviData\\QuorscopeTMP\\DATA\\", "", "");
  for (const char* const* n = s_avidyne_data; *n != nullptr; ++n) {
    path found;
    if (ChartFolder::Find(src_, *n, found)) muf.AddFileToEntry(found.string(), dataMember(*n), 0, 0, 0, 0);
  }
  muf.AddScriptEntry(2, "Delete temp files", "D:\\AviData\\QuorscopeTMP\\", "", "");
  muf.AddScriptEntry(2, "Delete old files", "D:\\AviData\\Quorscope\\", "", "");
  muf.AddScriptEntry(4, "QuorscopeVersion", "", versionText(false, beginDate), versionText(true, beginDate));
  muf.AddScriptEntry(0, "CMax Data Update", "", "", "");
}

bool AvidyneLoader::verify(const AviMUF& written, const path& file) {
  AviMUF back;
  const int rc = back.Open(file);
  if (rc == 0 && sameTable(written, back)) return true;
  logger()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Update file does not read back [%s] (%d)",
                   file.string().c_str(), rc);
  return false;
}

void AvidyneLoader::logMissingMembers(const AviMUF& muf) {
  for (const AviScriptEntry& e : muf.GetEntries()) {
    for (const AviFileEntry& f : e.files) {
      boost::system::error_code ec;
      if (!fs::is_regular_file(f.source, ec))
        logger()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Missing required file: [%s]", f.source.c_str());
    }
  }
}

void AvidyneLoader::removeWritten(const path& file) {
  boost::system::error_code ec;
  if (!fs::is_regular_file(file, ec)) return;
  FileUtil::clearFileAttributes(file);
  fs::remove(file, ec);
}

int AvidyneLoader::AviMUF_ProgressCallback(void* ctx, int, uint32_t total, uint32_t done, const char*) {
  auto* info = static_cast<ProgressInfo*>(ctx);
  if (info == nullptr || total == 0) return 0;
  const int value = info->start + static_cast<int>(static_cast<double>(done) / static_cast<double>(total) *
                                                       static_cast<double>(info->span) +
                                                   0.5);
  logger()->LogFmt(LL_DBG3, "AviMUF_ProgressCallback", "SetProgress [%d]", value);
  if (stats* hub = stats::Instance()) {
    hub->setEvent(static_cast<uint64_t>(value), info->uid != nullptr ? *info->uid : std::string(),
                  info->vers != nullptr ? *info->vers : std::string(), "", "");
  }
  return 0;
}

uint64_t AvidyneLoader::roomNeeded(const AviMUF& muf, const path& base, const path& companion) {
  unsigned missing = 0;
  const uint64_t unit = PathUtil::AllocationUnit(PathUtil::ExistingAncestor(dest_, &missing));
  // The folders still to be made take a unit each, and the entries of the
  // new files may need one more unit in the folder they go to.
  return PathUtil::AllocatedSize(muf.GetSizeBound(sizeOf(base)), unit) +
         PathUtil::AllocatedSize(sizeOf(companion), unit) + (1 + uint64_t(missing)) * unit;
}

int AvidyneLoader::Load(FileList& files) {
  const path update = dest_ / kUpdateFile, companion = dest_ / kCompanion;
  // The files of this load on the medium, removed again unless it succeeds.
  std::unique_ptr<PathUtil::AutoRm> newUpdate, newCompanion;
  try {
    publish(1);
    const std::string beginDate =
        ChartUtil().GetChartsIniBeginDate(source(src_, "charts.ini").string().c_str());
    // Found as the checks find them, and both before anything is written, so
    // that a missing companion cannot leave an update without it.
    const path base = source(oemDir_, kBase), oemCompanion = source(oemDir_, kCompanion);
    for (const path& p : {base, oemCompanion}) {
      boost::system::error_code ec;
      if (fs::is_regular_file(p, ec)) continue;
      logger()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Missing required oemdata file [%s]",
                       p.string().c_str());
      SetErrorMsg("Missing required oemdata file");
      return 3;
    }
    AviMUF muf;
    addEntries(muf, beginDate);
    publish(10);
    // Nothing else would ever take them away, and they hold the room this load needs.
    for (const path& stale : staleParts(dest_)) {
      boost::system::error_code ec;
      fs::remove(stale, ec);
    }
    // With room for the new files beside the old ones they are written under
    // names of their own and renamed over them once read back, so that no
    // failure leaves the unit without its update. Otherwise the old update
    // makes the room, as it always has.
    const bool beside = freeBytes(dest_) >= roomNeeded(muf, base, oemCompanion);
    path target = update;
    if (beside) {
      target = reserveBeside(dest_, kUpdateFile);
      if (target.empty()) return failWrite(update, "cannot make a file beside it");
      newUpdate = std::make_unique<PathUtil::AutoRm>(target);
    } else {
      dropLink(update);
      FileUtil::clearFileAttributes(update);
    }
    ProgressInfo info;
    info.start = 10;
    info.span = 85;
    info.uid = &svc_.unique_service_id;
    info.vers = &svc_.version;
    int rc = muf.WriteToFile(target, base, &AvidyneLoader::AviMUF_ProgressCallback, &info);
    // Opened, the old file is gone already; not opened, it is as it was.
    if (!beside && rc != AviMUF::kCannotOpen) newUpdate = std::make_unique<PathUtil::AutoRm>(target);
    if (rc == 0) rc = muf.ReadBack(target);
    if (rc != 0 || !verify(muf, target)) {
      if (rc == AviMUF::kNothingToPack) logMissingMembers(muf);
      return failWrite(target, rc != 0 ? "write failed" : "table differs", rc);
    }
    if (beside) {
      const path part = reserveBeside(dest_, kCompanion);
      if (part.empty()) return failCompanion();
      newCompanion = std::make_unique<PathUtil::AutoRm>(part);
      if (!PathUtil::CopyFile(oemCompanion, part, false)) return failCompanion();
      // The update last: a failure before it leaves the old one in its place.
      if (!renameOver(part, companion)) return failCompanion();
      newCompanion->release();
      if (!renameOver(target, update)) return failWrite(update, "not renamed into place");
      newUpdate->release();
    } else {
      dropLink(companion);
      if (!PathUtil::CopyFile(oemCompanion, companion, false)) return failCompanion();
      newUpdate->release();
    }
    // Left by the unit; it goes once the new update is in place.
    removeWritten(ChartFolder::Resolve(dest_, kPersist));
    files.emplace_back(update.string());
    files.emplace_back(companion.string());
    publish(95);
    return 0;
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Exception transferring charts [%s]", e.what());
    SetErrorMsg("Internal error");
    return -1;
  }
}

int AvidyneLoader::failWrite(const path& file, const char* why, int rc) {
  logger()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Failed to write update file [%s]: %s (%d)",
                   file.string().c_str(), why, rc);
  SetErrorMsg("Failed to write chart file");
  publish(95);
  return 8;
}

int AvidyneLoader::failCompanion() {
  SetErrorMsg("Failed to write chart file");
  return 3;
}

uint64_t AvidyneLoader::GetRequiredFileSizeTotal(uint64_t* freeable) {
  if (freeable == nullptr) return 0;
  // The files the load replaces, under their own names, as the medium holds them.
  unsigned folders = 0;
  const uint64_t unit = PathUtil::AllocationUnit(PathUtil::ExistingAncestor(dest_, &folders));
  *freeable = 0;
  for (const char* const* n = s_avidyne_output_files; *n != nullptr; ++n)
    *freeable += allocatedThere(dest_ / *n, unit);
  for (const path& stale : staleParts(dest_)) *freeable += allocatedThere(stale, unit);
  std::vector<std::string> missing;
  GetTotalSizeForFiles(fontsSrc_, s_avidyne_fonts, &missing, false);
  if (missing.size() == countOf(s_avidyne_fonts)) {
    logger()->LogFmt(LL_ERROR, "", "Missing required files [%s]", fontsSrc_.string().c_str());
    SetErrorMsg("Missing required file(s)");
    return 0;
  }
  missing.clear();
  GetTotalSizeForFiles(src_, s_avidyne_chart_files1, &missing, true);
  if (!missing.empty()) return 0;
  std::vector<std::string> ifrMissing, vfrMissing;
  GetTotalSizeForFiles(src_, s_avidyne_ifr_chart_files, &ifrMissing, false);
  GetTotalSizeForFiles(src_, s_avidyne_vfr_chart_files, &vfrMissing, false);
  const bool ifrNone = ifrMissing.size() == countOf(s_avidyne_ifr_chart_files);
  const bool vfrNone = vfrMissing.size() == countOf(s_avidyne_vfr_chart_files);
  if ((!ifrMissing.empty() && !ifrNone) || (!vfrMissing.empty() && !vfrNone) || (ifrNone && vfrNone)) {
    SetErrorMsg("Missing required file(s)");
    return 0;
  }
  // What the load writes rather than what it reads: every member at its
  // bound, the base, the table and the companion, in whole units.
  AviMUF muf;
  addEntries(muf, ChartUtil().GetChartsIniBeginDate(source(src_, "charts.ini").string().c_str()));
  return roomNeeded(muf, source(oemDir_, kBase), source(oemDir_, kCompanion));
}

std::vector<std::string> AvidyneLoader::GetMissingSources() {
  std::vector<std::string> missing;
  const char* const oem[] = {kBase, kCompanion, nullptr};
  GetTotalSizeForFiles(oemDir_, oem, &missing, true);
  GetTotalSizeForFiles(fontsSrc_, s_avidyne_fonts, &missing, true);
  GetTotalSizeForFiles(src_, s_avidyne_chart_files1, &missing, true);
  std::vector<std::string> ifr, vfr;
  GetTotalSizeForFiles(src_, s_avidyne_ifr_chart_files, &ifr, false);
  GetTotalSizeForFiles(src_, s_avidyne_vfr_chart_files, &vfr, false);
  const bool ifrNone = ifr.size() == countOf(s_avidyne_ifr_chart_files);
  const bool vfrNone = vfr.size() == countOf(s_avidyne_vfr_chart_files);
  if (!ifrNone || vfrNone) missing.insert(missing.end(), ifr.begin(), ifr.end());
  if (!vfrNone) missing.insert(missing.end(), vfr.begin(), vfr.end());
  return missing;
}

std::string AvidyneLoader::GetQSDBBeginDateAvidyne(const path& updateFile) {
  AviMUF muf;
  if (muf.Open(updateFile) != 0) return "";
  for (const AviScriptEntry& e : muf.GetEntries()) {
    if (e.type != 4) continue;
    const size_t end = e.third.rfind('\t');
    if (end == std::string::npos) return "";
    const std::string rest = e.third.substr(0, end);
    const size_t tab = rest.rfind('\t');
    return tab == std::string::npos ? "" : rest.substr(tab + 1);
  }
  return "";
}
