#include "ChartWriter.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <exception>
#include <future>
#include <memory>

#include "ActiveUserList.h"
#include "ChartLoader.h"
#include "ChartLoaders.h"
#include "ChartUtil.h"
#include "Device.h"
#include "HoneywellLoader.h"
#include "LoadTakeBack.h"
#include "MergeSetLock.h"
#include "MergeSetMark.h"
#include "PathComponent.h"
#include "PathUtil.h"
#include "ServiceLine.h"
#include "SvcInfo.h"
#include "getdevices.h"
#include "stats.h"
#include "wispconfig.h"
#include "wispconfigkeys.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

void publish(const SvcInfo& svc, uint64_t value) {
  if (stats* hub = stats::Instance()) hub->setEvent(value, svc.unique_service_id, svc.version, "", "");
}

void clearBar(const SvcInfo& svc) {
  if (stats* hub = stats::Instance()) hub->ClearProgBar(svc.unique_service_id, svc.version);
}

// The bytes below a chart set and below its fonts folder. Most loaders keep the fonts inside
// the set: then one walk counts both.
struct SourceBytes {
  uint64_t set = 0, fonts = 0;
};

SourceBytes measureSource(const fs::path& set, const fs::path& fonts) {
  boost::system::error_code ec;
  if (fonts.parent_path() != set || !fs::is_directory(fs::symlink_status(fonts, ec)))
    return {PathUtil::DirectorySize(set, false), PathUtil::DirectorySize(fonts, false)};
  SourceBytes bytes;
  const std::string below = fonts.string() + "/";
  for (fs::recursive_directory_iterator it(set), end; it != end; ++it) {
    if (!fs::is_regular_file(it->path(), ec)) continue;
    const uintmax_t n = fs::file_size(it->path(), ec);
    if (ec) continue;
    bytes.set += n;
    if (it->path().string().compare(0, below.size(), below) == 0) bytes.fonts += n;
  }
  return bytes;
}

}  // namespace

bool isG1000Family(const SvcInfo& svc) { return svc.avionics_system == SvcInfo::kAvionicsSystemG1000; }

ChartWriter::path ChartWriter::workFolder(const std::string& tempFolder, const std::string& serial) {
  // The serial number comes from the maker's rows: one folder name inside the temp folder, or none.
  if (tempFolder.empty() || !isPlainPathComponent(serial)) return {};
  return path(tempFolder) / serial;
}

ChartWriter::path ChartWriter::stageFolder(const std::string& deviceStage, const std::string& destination) {
  if (deviceStage.empty()) return {};
  path stage(deviceStage);
  if (destination.size() <= 2) return stage;
  if (!isSafeRelative(destination)) return {};
  return stage / destination;
}

bool ChartWriter::IsTargetFreeSpaceOK(SvcInfo& svc, ChartLoader& loader, uint64_t erasedBytes) {
  uint64_t freeable = 0;
  const uint64_t required = loader.GetRequiredFileSizeTotal(&freeable);
  if (required == 0) {
    SetErrorMsg("Missing required source file(s).");
    return false;
  }
  // What the load overwrites lies in the staging folder: after an erase it is
  // part of the erased bytes and must not count twice.
  freeable = std::max(freeable, erasedBytes);
  const boost::shared_ptr<Device> device = getdevices::Instance()->getById(svc.media_id);
  const uint64_t free = device ? freeBytesNow(*device) : 0;
  logger()->LogFmt(LL_DBG1, svc.user_name.c_str(), "[%s]: required [%llu] free [%llu] freeable [%llu]",
                   svc.media_id.c_str(), static_cast<unsigned long long>(required),
                   static_cast<unsigned long long>(free), static_cast<unsigned long long>(freeable));
  if (free + freeable >= required) return true;
  SetErrorMsg("Not enough free space on media.");
  return false;
}

int ChartWriter::Program(ServiceLine& line) {
  SvcInfo svc = line.getSvcInfo();
  // Read while no merge of another version rewrites the set and no refresh removes it.
  const MergeSetLock setLock(line.getChartMergeDirectory());
  const std::unique_ptr<ChartLoader> loader =
      makeChartLoader([&line](const std::string& name) { return line.hasCustomProcess(name); }, svc);
  line.addBracket(6, 0, 20);
  line.addBracket(9, 20, 100);
  stats::INIT_DATA init;
  init.totalsize = 100;
  init.mediaID = svc.media_id;
  init.state = 6;
  line.initProgBar(init);

  Job job(line, svc);
  job.source = svc.source_path;
  const path fonts = loader->GetFontsSrc(job.source);
  job.work = workFolder(ActiveUserList::instance()->getTempDirectory(), svc.serial_number);
  if (job.work.empty()) {
    SetErrorMsg("This chart service has no valid serial number.");
    logger()->LogFmt(LL_ERROR, "", "ChartWriter: no working folder for serial number '%s' of [%s:%s]",
                     svc.serial_number.c_str(), svc.unique_service_id.c_str(), svc.version.c_str());
    clearBar(svc);
    return -1;
  }
  // What an interrupted run left there must not reach this medium.
  PathUtil::Remove(job.work);
  const PathUtil::AutoRm workGone(job.work);

  // A set that a merge left half done is no source, whatever it holds.
  const bool unfinished = mergeset::unfinished(line.getChartMergeDirectory());
  const SourceBytes sourceBytes = unfinished ? SourceBytes{} : measureSource(job.source, fonts);
  job.sourceBytes = sourceBytes.set;
  if (unfinished || sourceBytes.set == 0 || sourceBytes.fonts == 0) {
    logger()->LogFmt(LL_WARN, "", "ChartWriter source files not found %s %s ", job.source.string().c_str(),
                     fonts.string().c_str());
    SetErrorMsg("Invalid transferring source.");
    clearBar(svc);
    return 1;
  }
  const boost::shared_ptr<Device> device = getdevices::Instance()->getById(svc.media_id);
  if (!device) {
    logger()->Log(LL_WARN, "", "ChartWriter Unable to find device " + svc.media_id);
    SetErrorMsg("Unable to find device.");
    clearBar(svc);
    return 7;
  }
  job.stage = stageFolder(device->getStageDir(), svc.destination_dir);
  if (job.stage.empty()) {
    SetErrorMsg("Invalid destination folder for this service.");
    logger()->LogFmt(LL_ERROR, "", "No staging folder for destination_dir '%s' of [%s:%s]",
                     svc.destination_dir.c_str(), svc.unique_service_id.c_str(), svc.version.c_str());
    clearBar(svc);
    return 7;
  }
  logger()->LogFmt(LL_DBG1, "", "Transfer chart svc [%s:%s]: srcCurrent=[%s] devStageDir=[%s]",
                   svc.unique_service_id.c_str(), svc.version.c_str(), job.source.string().c_str(),
                   job.stage.string().c_str());
  publish(svc, 5);

  int rc = 0;
  if (svc.subset_enabled && (rc = subsetStep(job)) != 0) return rc;
  publish(svc, 20);
  ChartUtil charts;
  charts.GetChartServices(svc.serial_number, svc.version, *svc.chart_data);
  charts.GetCoverageTypes(job.source, svc.chart_data);
  publish(svc, 25);
  if (line.hasCustomProcess("oem_merge_vfr_ifr")) {
    if ((rc = mergeStep(job)) != 0) return rc;
    job.ifr = true;
    job.vfr = false;
  } else {
    job.ifr = svc.chart_data->ifr_count > 0 && job.keptIfr;
    job.vfr = svc.chart_data->vfr_count > 0 && job.keptVfr;
  }
  if (line.hasCustomProcess("oem_rockwell_200_chartfilter_fix") && (rc = filterStep(job)) != 0) return rc;
  if (wispconfig().getValueInt(cfgkey::rci_filesize_check.name, cfgkey::rci_filesize_check.def) != 0 &&
      line.hasCustomProcess("oem_proline21"))
    prolineSizeCheck(job);
  if (line.hasCustomProcess("oem_garmin_g1000_fixme") && isG1000Family(svc))
    g1000Step(job, device->getRootPath());
  if (line.hasCustomProcess("oem_garmin_mx20")) mx20Step(job);
  if (line.hasCustomProcess("oem_qs2_charts")) qs2Step(job);
  loader->Init(job.source, fonts, job.stage, job.ifr, job.vfr);
  publish(svc, 50);

  // Every check comes before the erase, so a transfer that cannot succeed
  // leaves the old data on the medium.
  // Where the load writes, and what the erase removes: a link there leads off
  // the medium, or onto what the load does not own.
  std::vector<path> written = {job.stage};
  if (line.hasCustomProcess("oem_honeywell_ddl"))
    written.push_back(HoneywellLoader::DeltaFolder(job.stage, svc.destination_dir, device->getRootPath()));
  const std::vector<path> erase = line.hasCustomProcess("oem_erase_old_dir") ? written : std::vector<path>();
  for (const path& folder : written) {
    const path link = linkOnTheWay(device->getRootPath(), folder);
    if (link.empty()) continue;
    logger()->LogFmt(LL_WARN, "", "ChartWriter refuses the link on the medium [%s]", link.string().c_str());
    SetErrorMsg("The medium holds a link where the charts go; links on a medium are not followed.");
    clearBar(svc);
    return 7;
  }
  if (!loader->GetMissingSources().empty()) {
    SetErrorMsg("Missing required source file(s).");
    clearBar(svc);
    return 5;
  }
  if (!loader->CanLoad()) {
    const std::string error = loader->GetErrorMsg();
    logger()->LogFmt(LL_WARN, "", "Loading charts failed: %s", error.c_str());
    SetErrorMsg(error);
    clearBar(svc);
    return 6;
  }
  // Once per transfer: a file takes whole units of the medium, which large
  // clusters make far more than its bytes.
  const uint64_t unit = allocationUnitOn(*device, job.stage);
  loader->SetAllocationUnit(unit);
  // The delta folder may lie inside the staging folder: what both erases free counts once.
  const uint64_t erasedBytes = erasableSize(erase, unit);
  if (!IsTargetFreeSpaceOK(svc, *loader, erasedBytes)) {
    clearBar(svc);
    return 5;
  }
  // The medium's record re-reads only what lies where the erase removes and the load writes.
  for (const path& folder : written) line.changedPaths().push_back(folder.string());
  for (const path& folder : erase) DirsErase(folder);
  // A failed load takes back what it made and wrote, and nothing else.
  const LoadTakeBack takeBack(written);
  fs::create_directories(job.stage);
  clearfileflags(job.stage);
  publish(svc, 100);
  line.changeBracketInfo(9, "Transfer", 100, 0);

  // The report's airport lists take as long to read every time: they are read while the
  // loader writes (or, where no thread can be had, when the report asks for them).
  std::future<ReportSets> sets =
      std::async(std::launch::async | std::launch::deferred, &ChartWriter::readReportSets, svc.source_path,
                 job.source, job.sourceBytes);
  ChartLoader::FileList files;
  int loaded = -1;
  try {
    loaded = loader->Load(files);
  } catch (...) {
    takeBack.takeBack(files);
    throw;
  }
  if (loaded != 0) {
    const std::string error = loader->GetErrorMsg();
    logger()->LogFmt(LL_WARN, "", "Loading charts failed: %s", error.c_str());
    takeBack.takeBack(files);
    SetErrorMsg(error);
    clearBar(svc);
    return 6;
  }
  line.writtenFiles() = std::move(files);
  try {
    report(job, sets.get());
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, svc.user_name.c_str(), "Charts report failed: %s", e.what());
  }
  publish(svc, 100);
  return 0;
}
