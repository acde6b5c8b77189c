#pragma once

#include "ChartBinUtil.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

class TCLFileObj;

// The service a georeference fix reports its progress for.
struct GeoFixContext {
  std::string uid, version;
};
// Progress of a fix: `context` is a GeoFixContext; the amount goes to the service's bar. 0.
int GeoFixCallback(void* context, int amount, const char* text);

// One georeference fix over one source pack: finds the airports near the equator or the prime
// meridian and writes a copy of the pack in which their charts with a coordinate between -1 and
// 0 degrees are marked as carrying no georeference.
class G1000Fixup {
 public:
  typedef boost::filesystem::path path;

  explicit G1000Fixup(path sourcePack);

  // Reads airports.dbf beside the source pack. The number of suspect airports (their upper-cased
  // ids left sorted in suspects()), or -1 when the table or one of its fields is missing.
  // Throws std::out_of_range for a coordinate text too short to read.
  int CheckSourceForProblemCharts();
  const std::vector<std::string>& suspects() const { return suspects_; }

  // Writes `outPack` from the source pack, every chart that needs it rewritten. Temporary chart
  // files live in a folder of their own inside `workDir` and are gone on return. False when any
  // step fails, a chart that needed the rewrite included; no partial pack is left then.
  bool FixProblemCharts(const path& outPack, const path& workDir, GeoFixContext* progress);

  // Degrees of the airport table's coordinate texts ("N40384720", "W073465000"); negative to the
  // south and west. Throw std::out_of_range for a text too short to read.
  static double Latitude(const std::string& text);
  static double Longitude(const std::string& text);
  static bool IsSuspect(double latitude, double longitude);
  // The chart says it is georeferenced and one of its four coordinates lies strictly between
  // -1 and 0 degrees.
  static bool NeedsRewrite(const TCLFileObj& chart);
  // Georeferenced entry whose name begins with a suspect id (4 characters, else 3).
  bool IsCandidate(const ChartBinUtil::SFileTableEntry& entry) const;

 private:
  struct Counts {
    int examined = 0, turnedOff = 0;
  };
  bool RewritePack(const path& outPack, const path& workDir, GeoFixContext* progress, Counts& counts);

  path pack_;
  std::vector<std::string> suspects_;
};
