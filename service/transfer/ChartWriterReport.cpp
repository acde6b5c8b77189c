// The programmed-airports report of a chart transfer.
#include <algorithm>
#include <boost/shared_ptr.hpp>
#include <ctime>
#include <set>

#include "ChartCovUtil.h"
#include "ChartWriter.h"
#include "Device.h"
#include "PathUtil.h"
#include "ServiceLine.h"
#include "SvcInfo.h"
#include "chartsrpt.h"
#include "getdevices.h"
#include "stats.h"
#include "strutil.h"
#include "wisplog.h"

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// Uses gmtime_r with a local tm, so a call on another thread cannot overwrite the result; the text
// looks like "05-Mar-2024 07:08:09 UTC", well within the buffer.
std::string utcNowText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%d-%b-%Y %H:%M:%S UTC", &tm);
  return text;
}

}  // namespace

// Program may run this on another thread during the load, so it works from its arguments alone and
// touches neither the job nor the service line. A failed read is not reported here: its flag and
// text travel in the result, and report() logs them.
ChartWriter::ReportSets ChartWriter::readReportSets(const std::string& subscription, const path& loaded,
                                                    uint64_t subscriptionBytes) {
  ReportSets sets;
  sets.allRead = chartsrpt::ReadAirports(sets.all, subscription, true, true, sets.allError);
  // As one report tool would: its text stays until the next read changes it.
  sets.loadedError = sets.allError;
  // A set no step changed is the subscription's own: its airports are read once.
  if (loaded == path(subscription)) {
    // A copy, because report() may erase airports from the loaded list while the full list must
    // keep its count.
    sets.loaded = sets.all;
    sets.loadedRead = sets.allRead;
    sets.loadedBytes = subscriptionBytes;
  } else {
    sets.loadedRead = chartsrpt::ReadAirports(sets.loaded, loaded.string(), true, true, sets.loadedError);
    sets.loadedBytes = PathUtil::DirectorySize(loaded, false);
  }
  return sets;
}

// Takes the sets by value since it trims the loaded list. Each failure below is logged or just
// ends the report early, and Program catches what is thrown, so the charts already written stand.
void ChartWriter::report(Job& job, ReportSets sets) {
  const SvcInfo& svc = job.svc;
  const char* user = svc.user_name.c_str();
  chartsrpt tool;
  chartsrpt::AirportList& all = sets.all;
  chartsrpt::AirportList& loaded = sets.loaded;
  if (!sets.allRead) logger()->Log(LL_ERROR, user, sets.allError);
  // When both paths are equal there was one read, and the line above has already logged its
  // failure.
  if (!sets.loadedRead && job.source != path(svc.source_path))
    logger()->Log(LL_ERROR, user, sets.loadedError);
  if (job.line.hasCustomProcess("oem_rockwell_200_chartfilter_fix") && !job.overLimit.empty() &&
      job.line.keptAirports() == "0") {
    // A set, so that each loaded airport costs one lookup instead of a scan of the list.
    const std::set<std::string> removed = ChartCovUtil::SplitIdentifiers(job.overLimit);
    loaded.erase(std::remove_if(loaded.begin(), loaded.end(),
                                [&](const chartsrpt::airportsrec& a) {
                                  if (removed.count(a.icao) == 0) return false;
                                  logger()->LogFmt(LL_DBG2,
                                                   "chartsrpt::", "Removing this airport from report: '%s'",
                                                   a.icao.c_str());
                                  return true;
                                }),
                 loaded.end());
  }
  // The line being written, which the transfer holds: looked up in the registry
  // it would take the users' and lines' locks under the line's, against their order.
  ServiceLine* const line = &job.line;

  // The sizes are unsigned: with 120 airports in all and 100 loaded this gives 20, but an empty
  // full list after a failed read would wrap round to a huge number without the test.
  const size_t excluded = loaded.size() < all.size() ? all.size() - loaded.size() : 0;
  // Compares counts, not airports, and does so after the removal above, so airports over the chart
  // limit also turn this to "yes".
  const std::string filtersOn = all.size() == loaded.size() ? "no" : "yes";
  // Set before any report is created, so the line keeps the value even when the creation fails.
  line->setFilterApplied(filtersOn);
  // Both reports below share this header. The dataset size is that of the whole loaded set as
  // readReportSets took it; removing airports from the list above does not lower it.
  const chartsrpt::ValuePairs header = {
      {"title", "KEL Subset Report"},
      {"createddate", utcNowText()},
      {"tail", line->oracle_aircraft_tail_number + "-" + line->oracle_aircraft_model},
      {"avionics", line->avionics_desc},
      {"coverage", line->getAllCoveragesDesc()},
      {"cycle", svc.display_version},
      {"filterson", filtersOn},
      {"subscription_airports_total", std::to_string(all.size())},
      {"subsetted_dataset_size", strutil::bytesToString(sets.loadedBytes)},
      {"subsetted_included_airports", std::to_string(loaded.size())},
      {"subsetted_excluded_airports", std::to_string(excluded)},
      {"runway_filter", std::to_string(line->subsetRunwayLength())},
      {"exception_airports", line->subsetIcao()}};
  logger()->LogFmt(LL_DBG2, "ChartWriter::Program",
                   "Charts report header (included/excluded): %d/%d  full subscription size: %d",
                   static_cast<int>(loaded.size()), static_cast<int>(excluded), static_cast<int>(all.size()));

  // The service id names the report: only as one plain file name.
  const std::string output = tool.getKELReportPath(svc.unique_service_id, "html");
  // An empty path stops the test before anything is created. Leaving here also skips the card copy
  // and the message with the link.
  if (output.empty() || !tool.CreateReport_HTML(all, loaded, output, header, "chartsrpt.stache")) {
    logger()->Log(LL_DBG1, user, tool.errorText);
    return;
  }
  logger()->LogFmt(LL_INFO, user, "Charts report successfully created for %s-%s, '%s' %s, cycle:%s",
                   line->oracle_aircraft_tail_number.c_str(), line->oracle_aircraft_model.c_str(),
                   line->avionics_desc.c_str(), line->getAllCoveragesDesc().c_str(),
                   svc.display_version.c_str());
  if (line->hasCustomProcess("oem_subsetreport_cardwrite")) {
    const std::string card = tool.getCardReportPath("AirportReport.html");
    // A card report left from an earlier transfer must not reach this medium.
    if (card.empty() || !tool.CreateReport_HTML(all, loaded, card, header, "chartsrpt_card.stache")) {
      logger()->Log(LL_DBG1, user, tool.errorText);
      return;
    }
    const boost::shared_ptr<Device> device = getdevices::Instance()->getById(line->mediaId());
    // The medium is looked up afresh, as it may have gone since the load; the report made above
    // stays, but no message is sent.
    if (!device) return;
    // Plain joining adds no separator, so the file name follows directly on whatever the root path
    // ends with.
    const std::string destination = device->getRootPath() + "AirportReport.html";
    if (!PathUtil::CopyFile(card, destination, false)) {
      logger()->LogFmt(LL_ERROR, user, "Error copying report from: '%s' to: '%s'", card.c_str(),
                       destination.c_str());
      return;
    }
    logger()->LogFmt(LL_INFO, user, "Successfully copied report to: '%s'", destination.c_str());
  }
  // The message is HTML whose link is built from the same service id that names the report. The
  // doubled backslash leaves "<\/a>" in the text, which a JavaScript or JSON string reads as the
  // closing tag.
  const std::string message =
      "Charts report successfully created<br><br><a class='reportLink' "
      "href='htdocsrw/reports/" +
      svc.unique_service_id + ".html'  target='_blank'>  See " + line->oracle_aircraft_tail_number + "-" +
      line->avionics_desc + " report<\\/a>";
  if (stats* hub = stats::Instance())
    hub->DoSetEvent("", stats::EV_SYS_GENERIC_ERROR, line->getID(), line->version, svc.media_id, message);
}
