/*
 * Picks the airports that a reduced chart database should cover, estimates how large that database
 * would be, and works out the geographic box around a coverage. CreateCoverageAreaCoveragsDBF
 * checks the constraints and writes a new coverags.dbf, calling AddAirportsToCoveragesDBF for the
 * IFR and the VFR airport table. EstimateSubsetSize runs that selection into a temporary folder
 * and adds up sizes from there. GetGeoBoundsForCoverage feeds both airport tables through
 * GetGeoBoundsForCoverageApts, which widens one shared set of bounds. Positions are decimal
 * degrees, with south and west negative.
 */
#include "ChartCovUtil.h"
#include "ChartFolder.h"
#include "DBFFile.h"
#include "PathUtil.h"
#include "RegionFile.h"
#include "wisplog.h"

#include <boost/filesystem/operations.hpp>

#include <cmath>
#include <cstdlib>

namespace fs = boost::filesystem;

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

// Four edges near zero mean that no box was given; a single edge away from zero is enough to make
// it one.
bool BoxGiven(double n, double w, double s, double e) {
  return !ChartCovUtil::IsLatLonZero(n) || !ChartCovUtil::IsLatLonZero(w) || !ChartCovUtil::IsLatLonZero(s) ||
         !ChartCovUtil::IsLatLonZero(e);
}

// atol stops at the first character that is not a digit, and a field without digits counts as 0.
// The caller checks the length first, since substr throws when the start lies past the end.
long Leading(const std::string& s, size_t from, size_t count) { return atol(s.substr(from, count).c_str()); }

}  // namespace

bool ChartCovUtil::IsLatLonZero(double value) { return std::fabs(value) < 0.0001; }

// Edges count as inside. A west edge greater than the east edge means the box crosses the 180
// degree meridian: with west 170 and east -170, longitude 175 is inside and 0 is outside.
bool ChartCovUtil::ContainsLatLon(double north, double west, double south, double east, double lat,
                                  double lon) {
  // A box without width puts no limit on the position, and latitude is not looked at either.
  if (std::fabs(west - east) < 0.0001) return true;
  if (west <= east) {
    if (lon < west || lon > east) return false;
  } else if (east < lon && lon < west) {
    return false;
  }
  return lat >= south && lat <= north;
}

// Expects a hemisphere letter, two degree digits for N and S or three for E and W, two minute
// digits and four digits of hundredths of a second. "N39115430" is 39 + 11/60 + 5430/360000, about
// 39.1984, and "W097380000" is about -97.6333. On failure the value is left as it was.
bool ChartCovUtil::DMS_to_decimal(const std::string& text, double& value) {
  if (text.size() != 9 && text.size() != 10) return false;
  const char h = text[0];
  if (h != 'N' && h != 'S' && h != 'E' && h != 'W') {
    Log()->LogFmt(LL_ERROR, "", "unexpected dms format: [%s]", text.c_str());
    return false;
  }
  const size_t degrees = (h == 'N' || h == 'S') ? 2 : 3;
  // The first length test allows both lengths for any letter; this one ties them together, so an N
  // or S text of 10 characters is refused.
  if (text.size() != 7 + degrees) return false;
  const double v = Leading(text, 1, degrees) + Leading(text, 1 + degrees, 2) / 60.0 +
                   Leading(text, 3 + degrees, 4) / 360000.0;
  value = (h == 'S' || h == 'W') ? -v : v;
  return true;
}

// An airport on the list is taken whatever its position or runway; any other must pass both the
// box and the runway minimum, as far as they are given. The counters are added to, not reset, so
// the caller has to start them at zero. A table that cannot be opened adds nothing and still
// returns 0.
int ChartCovUtil::AddAirportsToCoveragesDBF(DBFFile& coverags, const std::string& airportsPath,
                                            const std::string& key, double north, double west, double south,
                                            double east, const std::string& airportList, unsigned minRunway,
                                            int* selected, int* read) {
  DBFFile apts(64);
  if (apts.Open(ChartFolder::ResolvePath(airportsPath).string()) != 1) return 0;
  // Whole identifiers, so "ABC" on a list never selects "XABC".
  const std::set<std::string> listed = SplitIdentifiers(airportList);
  const bool box = BoxGiven(north, west, south, east);
  std::string id, lat, lon, runway;
  for (int rc = apts.Query(); rc == 1; rc = apts.NextRecord()) {
    ++*read;
    apts.GetFieldValueRaw("F5_6", id);
    bool take = listed.count(id) != 0;
    if (!take) {
      take = true;
      if (box) {
        double la = 0, lo = 0;
        apts.GetFieldValueRaw("f5_36", lat);
        apts.GetFieldValueRaw("f5_37", lon);
        // An airport whose position cannot be decoded is not taken when a box is given.
        take = DMS_to_decimal(lat, la) && DMS_to_decimal(lon, lo) &&
               ContainsLatLon(north, west, south, east, la, lo);
      }
      if (take && minRunway != 0) {
        apts.GetFieldValueRaw("f5_54", runway);
        // A blank runway field converts to 0 and so fails any minimum.
        take = strtoul(runway.c_str(), nullptr, 10) >= minRunway;
      }
    }
    if (!take) continue;
    coverags.SetFieldValue("KEY", key);
    coverags.SetFieldValue("F5_6", id);
    coverags.WriteRecord();
    ++*selected;
  }
  return 0;
}

// Returns 0, or 3 for null counters or no constraint, 1 when the source cannot be read, 2 when the
// output cannot be written, and 9 when no airport was selected.
int ChartCovUtil::CreateCoverageAreaCoveragsDBF(double north, double west, double south, double east,
                                                unsigned minRunway, const std::string& airportList,
                                                const path& srcFolder, const path& dstFolder, int* selected,
                                                int* read) {
  const char* tag = "ChartCovUtil::CreateCoverageAreaCoveragsDBF";
  if (selected == nullptr || read == nullptr) {
    Log()->Log(LL_DBG1, tag, "error - bad arguments were passed to function.");
    return 3;
  }
  *selected = *read = 0;
  // An airport list alone is not enough: without a box or a runway minimum every airport would
  // pass, and the list would narrow nothing.
  if (!BoxGiven(north, west, south, east) && minRunway == 0) {
    Log()->Log(LL_DBG1, tag, "error - failed subset constraint enforced");
    return 3;
  }
  RegionFile regions;
  if (LoadCoverageTypes(srcFolder, regions) != 0) return 1;
  const std::string covPath = ChartFolder::Resolve(srcFolder, "coverags.dbf").string();
  DBFFile cov;
  if (cov.Open(covPath) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open cov dbf: [%s]", covPath.c_str());
    return 1;
  }
  std::string ifrKey, vfrKey, key;
  // Looks for one IFR and one VFR key and stops once it has both. Until then a later key of the
  // same kind replaces the earlier one.
  for (int rc = cov.Query(); rc == 1 && (ifrKey.empty() || vfrKey.empty()); rc = cov.NextRecord()) {
    cov.GetFieldValue("KEY", key);
    (regions.IsVFRCoverage(key) ? vfrKey : ifrKey) = key;
  }
  cov.Close();
  boost::system::error_code ec;
  fs::create_directories(dstFolder, ec);
  const std::string outPath = ChartFolder::Resolve(dstFolder, "coverags.dbf").string();
  DBFFile out;
  out.AddNewField("KEY", 'C', 32);
  out.AddNewField("F5_6", 'C', 4);
  if (out.Create(outPath) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create cov dbf: [%s]", outPath.c_str());
    return 2;
  }
  // A database may hold just one of the two kinds, so a missing key or airport table is skipped
  // without an error.
  const auto add = [&](const std::string& k, const char* table) {
    ChartFolder::path apts;
    if (k.empty() || !ChartFolder::Find(srcFolder, table, apts)) return;
    int s = 0, r = 0;
    AddAirportsToCoveragesDBF(out, apts.string(), k, north, west, south, east, airportList, minRunway, &s,
                              &r);
    *selected += s;
    *read += r;
  };
  add(ifrKey, "airports.dbf");
  add(vfrKey, "vfrapts.dbf");
  // The record count is known only after both tables have been added, so it is written at the end.
  const bool ok = out.AddOptionalEOF() && out.WriteRecordCount(nullptr, *selected);
  out.Close();
  if (!ok) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create cov dbf: [%s]", outPath.c_str());
    return 2;
  }
  Log()->LogFmt(LL_DBG1, "", "subset coverage [%d / %d]: [%u] [%.4f %.4f %.4f %.4f] [%s]", *selected, *read,
                minRunway, north, west, south, east, outPath.c_str());
  // The output file is already complete here and stays in place with no records.
  if (*selected == 0) {
    Log()->Log(LL_DBG1, "", "CreateCoverageAreaCoveragsDBF: no airports");
    return 9;
  }
  return 0;
}

// Names starting with a dot are skipped, folders included. Errors do not surface: a file whose
// size cannot be read adds nothing, and a failed directory step ends the loop with the total so
// far.
uint64_t ChartCovUtil::GetFileSizeTotal(const path& folder, bool recursive) {
  boost::system::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  uint64_t total = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') continue;
    // Kept apart from ec, which the loop condition tests, so one unreadable entry does not end the
    // walk.
    boost::system::error_code e;
    if (fs::is_regular_file(it->path(), e)) {
      const uintmax_t size = fs::file_size(it->path(), e);
      if (!e) total += size;
    } else if (recursive && fs::is_directory(it->path(), e)) {
      total += GetFileSizeTotal(it->path(), true);
    }
  }
  return total;
}

// Returns 10 when the selection takes in every airport; both sizes are then the full size. Other
// codes are passed on from the steps that failed, apart from 3 for null outputs.
int ChartCovUtil::EstimateSubsetSize(const path& srcFolder, const path& extraFolder, double north,
                                     double west, double south, double east, unsigned minRunway,
                                     const std::string& airportList, int* selected, int* airports,
                                     uint64_t* subsetSize, uint64_t* fullSize, bool doubling) {
  if (selected == nullptr || airports == nullptr || subsetSize == nullptr || fullSize == nullptr) {
    Log()->Log(LL_DBG1, "ChartCovUtil::EstimateSubsetSize", "error - bad arguments were passed to function.");
    return 3;
  }
  *selected = *airports = 0;
  *subsetSize = *fullSize = 0;
  // The folder is created inside the source folder, so that must be writable. The full size below
  // is not inflated by it, because the source folder is summed without its subfolders.
  const path temp = srcFolder / fs::unique_path("%%%%%%%%%%%%.tmp");
  // Runs the removal on every return, including the early ones, so it is set up before the folder
  // is created.
  struct Remover {
    path p;
    ~Remover() { PathUtil::Remove(p); }
  } remover{temp};
  int rc = CreateCoverageAreaCoveragsDBF(north, west, south, east, minRunway, airportList, srcFolder, temp,
                                         selected, airports);
  if (rc != 0) return rc;
  const uint64_t extra = GetFileSizeTotal(extraFolder, true);
  const uint64_t fonts = GetFileSizeTotal(srcFolder / "Fonts", false);
  *fullSize = GetFileSizeTotal(srcFolder, false) + fonts + extra;
  if (*selected == *airports) {
    *subsetSize = *fullSize;
    return 10;
  }
  // The packs are most of a database: their sizes are worked out rather than written.
  if ((rc = CreateSubsetFromCoveragesDBF(srcFolder, temp, false, false)) != 0) return rc;
  // Fonts and extra files count in full here as they do in the full size; the saving comes from
  // the tables and packs alone.
  uint64_t size = GetFileSizeTotal(temp, false) + extra + fonts;
  const struct {
    const char* table;
    const char* pack;
  } packs[] = {{"charts.dbf", "charts.bin"}, {"vfrchrts.dbf", "vfrcharts.bin"}};
  for (const auto& p : packs) {
    ChartFolder::path table;
    // A pack is counted only if its chart table made it into the subset.
    if (!ChartFolder::Find(temp, p.table, table)) continue;
    uint64_t packSize = 0;
    if ((rc = SubsetPackSize(srcFolder, temp, p.table, p.pack, packSize)) != 0) {
      Log()->LogFmt(LL_ERROR, "", "Failed to subset [%s]:[%d]", p.pack, rc);
      return rc;
    }
    size += packSize;
  }
  // Doubled before the cap, so the estimate never exceeds the full size: 600 of 1000 doubles to
  // 1200 and is reported as 1000.
  if (doubling) size *= 2;
  *subsetSize = size > *fullSize ? *fullSize : size;
  return 0;
}

// The outputs are set only on success. The size takes in the folder's own files and Fonts, but no
// other subfolder.
int ChartCovUtil::GetSubscriptionTotals(const path& folder, int* airports, uint64_t* size) {
  if (airports == nullptr || size == nullptr) {
    Log()->Log(LL_DBG1, "ChartCovUtil::GetSubscriptionTotals",
               "error - bad arguments were passed to function.");
    return 3;
  }
  AirportMap map;
  int ifr = 0, vfr = 0;
  const int rc =
      AptsFromCoveragsDBF(ChartFolder::Resolve(folder, "coverags.dbf").string(), folder, map, ifr, vfr);
  if (rc != 0) {
    Log()->LogFmt(LL_ERROR, "", "Failed to read coverage apts: [%d]", rc);
    return rc;
  }
  *airports = static_cast<int>(map.size());
  *size = GetFileSizeTotal(folder, false) + GetFileSizeTotal(folder / "Fonts", false);
  return 0;
}

// Widens the bounds the caller passes in, so calls for several tables can be chained on the same
// variables. positiveMin collects the smallest longitude from 0 up and negativeMax the largest
// below 0, which the caller needs for coverages that cross the 180 degree meridian. For longitudes
// 175, -170 and -150 they become 175 and -150.
int ChartCovUtil::GetGeoBoundsForCoverageApts(const std::string& airportsPath,
                                              const std::list<std::string>& airports, double* positiveMin,
                                              double* negativeMax, double* north, double* west, double* south,
                                              double* east) {
  if (!positiveMin || !negativeMax || !north || !west || !south || !east) {
    Log()->Log(LL_DBG1, "ChartCovUtil::GetGeoBoundsForCoverageApts",
               "error - bad arguments were passed to function.");
    return 3;
  }
  boost::system::error_code ec;
  const path file = ChartFolder::ResolvePath(airportsPath);
  if (!fs::exists(file, ec)) return 1;
  DBFFile apts(64);
  if (apts.Open(file.string()) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open file: [%s]", airportsPath.c_str());
    return 1;
  }
  const std::set<std::string> wanted(airports.begin(), airports.end());
  // The four edges are worked on as copies, so a failure leaves the caller's values alone.
  // positiveMin and negativeMax are updated directly.
  double n = *north, w = *west, s = *south, e = *east;
  int count = 0;
  std::string id, lat, lon;
  for (int rc = apts.Query(); rc == 1; rc = apts.NextRecord()) {
    apts.GetFieldValueRaw("F5_6", id);
    if (wanted.count(id) == 0) continue;
    double la = 0, lo = 0;
    apts.GetFieldValueRaw("f5_36", lat);
    apts.GetFieldValueRaw("f5_37", lon);
    if (!DMS_to_decimal(lat, la) || !DMS_to_decimal(lon, lo)) continue;
    n = std::max(n, la);
    s = std::min(s, la);
    e = std::max(e, lo);
    w = std::min(w, lo);
    if (lo < 0)
      *negativeMax = std::max(*negativeMax, lo);
    else
      *positiveMin = std::min(*positiveMin, lo);
    ++count;
  }
  // A single record gives a point and no area, so at least two with a readable position are
  // required.
  if (count < 2) {
    Log()->LogFmt(LL_ERROR, "GetGeoBoundsForCoverageApts", "Insufficient data: [%s](%d)",
                  airportsPath.c_str(), count);
    return 1;
  }
  *north = n;
  *west = w;
  *south = s;
  *east = e;
  Log()->LogFmt(LL_DBG1, "", "geobounds for apts: [%.4f %.4f %.4f %.4f] [%.4f %.4f] [%s]", n, w, s, e,
                *positiveMin, *negativeMax, airportsPath.c_str());
  return 0;
}

// Returns 3 for null outputs, 8 when the service code has no coverage key, 9 when the key has no
// airports, or the IFR table's code when neither table gives bounds.
int ChartCovUtil::GetGeoBoundsForCoverage(const path& folder, const std::string& serviceCode, double* north,
                                          double* west, double* south, double* east) {
  if (!north || !west || !south || !east) {
    Log()->Log(LL_DBG1, "ChartCovUtil::GetGeoBoundsForCoverage",
               "error - bad arguments were passed to function.");
    return 3;
  }
  const std::string key = GetCovKeyForSvcCode(folder, serviceCode);
  if (key.empty()) return 8;
  std::list<std::string> airports;
  if (GetAptsForCovKey(folder, key, airports) != 0 || airports.empty()) return 9;
  *north = -1000000;
  *west = 1000000;
  *south = 1000000;
  *east = -1000000;
  // These start values lie far outside any real coordinate, so the first airport replaces them.
  double p = 1000000, n = -1000000;
  const int ifr = GetGeoBoundsForCoverageApts(ChartFolder::Resolve(folder, "airports.dbf").string(), airports,
                                              &p, &n, north, west, south, east);
  const int vfr = GetGeoBoundsForCoverageApts(ChartFolder::Resolve(folder, "vfrapts.dbf").string(), airports,
                                              &p, &n, north, west, south, east);
  // One usable table is enough. When both fail, the outputs still hold the start values.
  if (ifr != 0 && vfr != 0) return ifr;
  // A plain minimum and maximum go the long way round when airports lie on both sides of the 180
  // degree meridian. Longitudes 175, -170 and -150 span 345 degrees, and 175 and -150 are 325
  // apart, so the box becomes west 175, east -150. That is the west-greater-than-east form
  // ContainsLatLon understands. If the two inner longitudes are within 180 degrees, such as 10 and
  // -10, the airports spread too widely for this and the whole globe is returned.
  if (std::fabs(*east - *west) > 180) {
    if (std::fabs(n - p) > 180) {
      *west = p;
      *east = n;
    } else {
      *north = 90;
      *west = -180;
      *south = -90;
      *east = 180;
    }
  }
  Log()->LogFmt(LL_DBG1, "", "geobounds for coverage [%s]: [%.4f %.4f %.4f %.4f] [%.4f %.4f]",
                serviceCode.c_str(), *north, *west, *south, *east, p, n);
  return 0;
}
