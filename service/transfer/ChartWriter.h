#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <string>

#include "WriterBase.h"
#include "chartsrpt.h"

class ChartLoader;
struct SvcInfo;

// True when the service is marked for a unit of the G1000 family.
bool isG1000Family(const SvcInfo& svc);

// Chart databases (category 8): the set prepared for the unit in a working
// folder of its own, checked against the medium, then laid out by the loader
// the service's custom processes pick.
class ChartWriter : public WriterBase {
 public:
  typedef boost::filesystem::path path;

  int Program(ServiceLine& line) override;

  // True when the medium has room for what the loader needs: its free bytes
  // plus what the load overwrites or the erase before it removes.
  bool IsTargetFreeSpaceOK(SvcInfo& svc, ChartLoader& loader, uint64_t erasedBytes = 0);

  // What one transfer works on; the preparation steps move `source` on to the
  // sets they make below `work`.
  struct Job {
    Job(ServiceLine& l, SvcInfo& s) : line(l), svc(s) {}
    ServiceLine& line;
    SvcInfo& svc;
    path source;
    path work;  // "<temp folder>/<serial number>"
    path stage;
    bool ifr = false;
    bool vfr = false;
    // The chart kinds a subset cut kept: a kind it dropped has no files to load.
    bool keptIfr = true;
    bool keptVfr = true;
    std::string overLimit;     // airports with more than 200 charts, space-separated
    uint64_t sourceBytes = 0;  // of the service's own set, as the source check found it
  };

  // What the report reads from the chart sets: the subscription's and the loaded one's
  // airports, and the loaded set's bytes. The merge-set lock keeps both sets as they are for
  // the whole transfer, so they can be read while the loader writes.
  struct ReportSets {
    chartsrpt::AirportList all, loaded;
    bool allRead = false, loadedRead = false;
    std::string allError, loadedError;  // the report tool's text after a failed read
    uint64_t loadedBytes = 0;
  };
  // `subscriptionBytes`: the subscription's set's bytes, which the loaded set has when it is
  // that set.
  static ReportSets readReportSets(const std::string& subscription, const path& loaded,
                                   uint64_t subscriptionBytes);

  // The preparation steps: 0 to go on, otherwise the transfer's result.
  int subsetStep(Job& job);
  int mergeStep(Job& job);
  int filterStep(Job& job);
  static void prolineSizeCheck(Job& job);
  static void g1000Step(Job& job, const std::string& mediumRoot);
  static void mx20Step(Job& job);
  static void qs2Step(Job& job);
  // The programmed-airports report of what readReportSets read; never fails the transfer.
  static void report(Job& job, ReportSets sets);

  // Sizes a Pro Line unit cannot load.
  static bool prolineSizeFlagged(uint64_t bytes);
  // The working folder of a serial number; empty when it is not one plain name.
  static path workFolder(const std::string& tempFolder, const std::string& serial);
  // The staging folder: the device's, with a destination folder of more than
  // two characters below it; empty when that folder would leave the medium.
  static path stageFolder(const std::string& deviceStage, const std::string& destination);
};
