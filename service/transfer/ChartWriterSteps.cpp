// The adaptations of a chart set to the service and the unit before it is loaded.
#include <boost/filesystem.hpp>
#include <iostream>
#include <set>
#include <vector>

#include "AirportChartFilter.h"
#include "ChartCovUtil.h"
#include "ChartFolder.h"
#include "ChartQS2Convert.h"
#include "ChartSubsetRecord.h"
#include "ChartWriter.h"
#include "MergeVFR.h"
#include "PathUtil.h"
#include "RegionFile.h"
#include "ServiceLine.h"
#include "SvcInfo.h"
#include "g1000geofix.h"
#include "sbscripsUtil.h"
#include "stats.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const char* const kProgramTag = "ChartWriter::Program";
const char* const kFilterTag = "Chart filtering";

// The hub may be absent, and the event is then dropped. The failure paths in this unit pass 0 as
// the value.
void publish(const SvcInfo& svc, uint64_t value) {
  if (stats* hub = stats::Instance()) hub->setEvent(value, svc.unique_service_id, svc.version, "", "");
}

// A message the page shows the customer; it is not the transfer's result.
void tellCustomer(const SvcInfo& svc, const std::string& message) {
  if (stats* hub = stats::Instance())
    hub->DoSetEvent(svc.customer_number, stats::EV_SYS_GENERIC_ERROR, "", "", "", message);
}

// Logs the reason, publishes 0 for the service and returns -1, so that subsetStep can leave with
// one return statement. The caller still has its old job.source, because subsetStep changes it
// only on success.
int subsetFailed(const SvcInfo& svc, const char* why) {
  logger()->LogFmt(LL_ERROR, kProgramTag, "subset has FAILED for sn: '%s' %s", svc.serial_number.c_str(),
                   why);
  publish(svc, 0);
  return -1;
}

}  // namespace

// Cuts the chart set into the "subset" folder, then reduces the subscriptions table there to the
// rows whose key occurs in the coverage data. Returns 0 on success and -1 when a table cannot be
// read or written.
int ChartWriter::subsetStep(Job& job) {
  const SvcInfo& svc = job.svc;
  const path folder = job.work / "subset";
  {
    chartSubset::ChartSubset subset(job.line.shared_from_this(), svc.user_name);
    // No subset made is not an error: the step ends with 0 and the job goes on with the source it
    // had.
    if (!subset.makeSubset(job.source, folder)) return 0;
  }
  sbscripsUtil table;
  std::vector<sbscripsUtil::COV2> rows;
  if (!table.readSbscrips(folder.string(), rows, svc.serial_number))
    return subsetFailed(svc, "Could not read subscriptions data.");
  logger()->LogFmt(LL_DBG1, kProgramTag, "sbscrips vect size: %d for sn: '%s' file in folder:'%s'",
                   static_cast<int>(rows.size()), svc.serial_number.c_str(), folder.string().c_str());
  std::set<std::string> keys;
  // A count of zero fails just like a negative one, since without coverage keys no subscription
  // row could be kept.
  if (ChartCovUtil(logger()->GetILog()).GetCovKeySet(folder, keys) <= 0)
    return subsetFailed(svc, "Could not read coverage data.");
  std::vector<sbscripsUtil::COV2> kept;
  for (const sbscripsUtil::COV2& row : rows) {
    // The set holds the keys as text, so the number is turned into decimal digits before the
    // lookup: a key of 1234 is searched as "1234".
    uint32_t key = 0;
    CodesNKeys::Code2Key(row.CODE, key);
    if (keys.count(std::to_string(key)) != 0) kept.push_back(row);
  }
  // The empty test comes first, so the new table is never written from an empty list.
  if (kept.empty() || !table.createSbscripsFromCoverags(folder.string(), kept))
    return subsetFailed(svc, "Could not create new subscriptions data.");
  // The cut removes the tables of a kind none of its coverage rows holds.
  ChartCovUtil::AirportMap airports;
  int ifrRows = 0, vfrRows = 0;
  // Here 0 means success. On any other result keptIfr and keptVfr hold the values they had before
  // this step, and the transfer goes on.
  if (ChartCovUtil(logger()->GetILog())
          .AptsFromCoveragsDBF(ChartFolder::Resolve(folder, "coverags.dbf").string(), job.source, airports,
                               ifrRows, vfrRows) == 0) {
    job.keptIfr = ifrRows != 0;
    job.keptVfr = vfrRows != 0;
  }
  // Moved only at the end: the airport read above takes the coverage table from the new folder but
  // is also given the uncut set through job.source.
  job.source = folder;
  return 0;
}

// A set without vfrchrts.dbf has nothing to merge and passes with 0. When the merge fails the step
// returns 4, clears the service's progress bar and leaves job.source on the unmerged set.
int ChartWriter::mergeStep(Job& job) {
  path vfr;
  if (!ChartFolder::Find(job.source, "vfrchrts.dbf", vfr)) return 0;
  const path folder = job.work / "merge";
  if (MergeVFR::MergeVFRintoIFR(job.source, folder) != 0) {
    SetErrorMsg("Failed to merge VFR-IFR charts.");
    if (stats* hub = stats::Instance()) hub->ClearProgBar(job.svc.unique_service_id, job.svc.version);
    return 4;
  }
  job.source = folder;
  return 0;
}

// Looks for airports over the chart limit and, if the service allows it, takes them out of a copy
// of the set. The list stays in job.overLimit even when nothing is removed.
int ChartWriter::filterStep(Job& job) {
  const SvcInfo& svc = job.svc;
  job.overLimit = AirportsWithMoreThan200Charts(job.source.c_str());
  if (job.overLimit.empty()) {
    logger()->Log(LL_INFO, kFilterTag,
                  "Analysis shows under the 200 chart limit - no filtering at this time.");
    return 0;
  }
  // Only the exact text "0" lets the filter go on. Any other value, an empty one included, leaves
  // the set unfiltered and is not an error.
  if (job.line.keptAirports() != "0") return 0;
  logger()->Log(LL_WARN, kFilterTag, "Filtered airports (>200 chart max filter) was applied.");
  const path folder = job.work / "gtr200";
  const int copied = PathUtil::CopyDirectory(job.source, folder);
  if (copied != 0) {
    logger()->LogFmt(LL_ERROR, kFilterTag, "failed to create gtr200 directory, error code: (%d)", copied);
    publish(svc, 0);
    return -1;
  }
  // Must come before the removal, which works on job.source and so gets the copy instead of the
  // set the copy was taken from. The copy stays the job's source whatever the removal returns.
  job.source = folder;
  const int removed = RemoveAirportsFromCoverages(job.source.c_str(), job.overLimit);
  if (removed != 0) {
    logger()->LogFmt(LL_ERROR, kFilterTag, "failed to filter error code: (%d)", removed);
    return 0;
  }
  logger()->LogFmt(LL_INFO, kFilterTag, "Successfully removed airports from: '%s' %s",
                   svc.serial_number.c_str(), svc.avionics_desc.c_str());
  tellCustomer(svc, "The following airports have been removed: '" + job.overLimit + "'");
  // Has to follow the removal, which changes the set. Both arguments name the filtered copy.
  ChartCovUtil(nullptr).FixCRCFilesTxt(job.source.string(), job.source.string());
  return 0;
}

bool ChartWriter::prolineSizeFlagged(uint64_t bytes) {
  // Two, three or four blocks of 1472 bytes past a whole 7343-byte stride.
  const uint64_t tail = bytes % 7343 + 8;
  // The 8 is added after the modulo, so the remainders that match are 2936, 4408 and 5880. A file
  // of 10279 bytes leaves 2936, which gives 2944 and is flagged; one byte more gives 2945 and is
  // not. An empty file gives 8 and passes.
  return tail == 2 * 1472 || tail == 3 * 1472 || tail == 4 * 1472;
}

// Only warns: it neither changes job.source nor stops the transfer. Files directly in the source
// folder are checked, those in subfolders are not.
void ChartWriter::prolineSizeCheck(Job& job) {
  logger()->Log(LL_INFO, kFilterTag, "The Rockwell Proline21/Fusion file size error checks were applied.");
  std::string flagged;
  // A file system error ends the scan but not the step; names flagged up to that point are still
  // reported below.
  try {
    if (fs::is_directory(job.source)) {
      for (fs::directory_iterator it(job.source), end; it != end; ++it) {
        if (fs::is_directory(it->status())) continue;
        if (!prolineSizeFlagged(fs::file_size(it->path()))) continue;
        flagged += (flagged.empty() ? "" : ", ") + it->path().filename().string();
      }
    }
  } catch (const fs::filesystem_error& e) {
    std::cerr << "file failure reason: " << e.what() << std::endl;
  }
  if (flagged.empty()) return;
  logger()->LogFmt(LL_WARN, "File size check",
                   "The following files will not load properly in your avionics: %s", flagged.c_str());
  tellCustomer(
      job.svc,
      "Your charts may not load in your avionics.  Try subsetting your charts to workaround this problem.");
}

// The fixed folder becomes the source only when geofix returns true. Otherwise the job goes on
// with the set it had, and no error is set here.
void ChartWriter::g1000Step(Job& job, const std::string& mediumRoot) {
  const path folder = job.work / "geofix";
  if (g1000geofix::geofix(job.source.string(), folder.string(), mediumRoot, job.svc.unique_service_id,
                          job.svc.version))
    job.source = folder;
}

// Unlike g1000Step, this moves the source without a condition, so whatever runs next works on the
// converted folder.
void ChartWriter::mx20Step(Job& job) {
  const path folder = job.work / "mx20";
  ChartQS2Convert::createMX20(job.source, folder, job.svc.unique_service_id, job.svc.version);
  job.source = folder;
}

// Works as mx20Step does, but in a folder of its own, so the two conversions never share output
// within one work folder.
void ChartWriter::qs2Step(Job& job) {
  const path folder = job.work / "qs2";
  ChartQS2Convert::createQS2universal(job.source, folder, job.svc.unique_service_id, job.svc.version);
  job.source = folder;
}
