#pragma once

#include "CritSect.h"
#include "LogFile.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>

class DBFFile;
class RegionFile;

// The subsetting tool of a chart database, made on the stack where it is needed: the cut of
// a database to the airports of a smaller coverags.dbf, and its CRC file list work.
class ChartCovUtil {
 public:
  typedef boost::filesystem::path path;
  // Airport identifier (upper case) -> bit 1 IFR, 2 VFR, 4 IFR primary diagrams only.
  typedef std::map<std::string, unsigned> AirportMap;
  typedef std::map<std::string, int> IdMap;

  explicit ChartCovUtil(ILog* log);
  ~ChartCovUtil();

  // Fills the known-file table once.
  static void InitCRCFileTable();
  // Exact lookup; callers lower-case first.
  static bool IsKnownCRCFile(const std::string& name);
  // Lines without CR; LF ends a line; a last line without LF counts when not empty.
  // 0, or 1 when the file cannot be opened.
  static int ReadFileLines(const std::string& path, std::list<std::string>& lines);
  // Writes dst's crcfiles.txt from src's, recomputing the lines of the known tables that dst
  // holds. 0; 1 src list missing or empty; 2 dst list not written.
  int FixCRCFilesTxt(const std::string& srcFolder, const std::string& dstFolder);

  // Coverage table. Results: 0; 1 a source unreadable or a field missing; 2 an output not
  // written; -1 no usable coverage code.
  int GetCovKeySet(const path& folder, std::set<std::string>& keys);
  std::string GetCovKeyForSvcCode(const path& folder, const std::string& serviceCode);
  int GetAptsForCovKey(const path& folder, const std::string& key, std::list<std::string>& airports);
  bool GetCoverageKeysFromCodes(const std::list<std::string>& codes, std::list<uint32_t>& keys);
  int SubsetCoveragsDBF(const path& src, const path& dst, const std::list<uint32_t>& keys);
  int SubsetCoveragsDBF(const path& src, const path& dst, const std::list<std::string>& codes);
  int AptsFromCoveragsDBF(const std::string& coveragsPath, const path& regionsFolder, AirportMap& airports,
                          int& ifrRows, int& vfrRows);
  // kind: 1 IFR tables, 2 VFR tables, 3 both.
  int CreateCoverageAreaSubsetDBF(const AirportMap& airports, int kind, const path& src, const path& dst,
                                  bool primaryDiagramsOnly);
  static bool IsPrimaryAirportDiagram(const std::string& indexNo);
  // The whole identifiers of a list, split at commas and blanks.
  static std::set<std::string> SplitIdentifiers(const std::string& list);
  // Cuts srcFolder into dstFolder, which already holds the subset coverags.dbf.
  int CreateSubsetFromCoveragesDBF(const path& srcFolder, const path& dstFolder, bool makeChartPacks,
                                   bool updateCRCs);
  int SubsetDBFs(const path& srcFolder, const path& dstFolder, const std::list<std::string>& codes);

  // The pack of dstFolder from srcFolder's, holding the charts dstFolder's table names.
  // 0; 1 source pack unreadable; 2 output not written or not sealed; 4 work data; 5 a chart
  // not copyable.
  int CreateCoverageAreaChartsBin(const path& srcFolder, const path& dstFolder, const std::string& table,
                                  const std::string& pack, bool updateCRC);
  // The size that pack would have, worked out without writing it; the same codes.
  int SubsetPackSize(const path& srcFolder, const path& dstFolder, const std::string& table,
                     const std::string& pack, uint64_t& size);

  // Area subsets. Box: north, west, south, east in decimal degrees. Airport lists hold
  // identifiers separated by commas or blanks. Codes: 3 bad arguments or no filter; 8 no
  // coverage key; 9 no airports; 10 every airport selected.
  int CreateCoverageAreaCoveragsDBF(double north, double west, double south, double east, unsigned minRunway,
                                    const std::string& airportList, const path& srcFolder,
                                    const path& dstFolder, int* selected, int* read);
  int AddAirportsToCoveragesDBF(DBFFile& coverags, const std::string& airportsPath, const std::string& key,
                                double north, double west, double south, double east,
                                const std::string& airportList, unsigned minRunway, int* selected, int* read);
  static bool ContainsLatLon(double north, double west, double south, double east, double lat, double lon);
  static bool IsLatLonZero(double value);
  static bool DMS_to_decimal(const std::string& text, double& value);
  int EstimateSubsetSize(const path& srcFolder, const path& extraFolder, double north, double west,
                         double south, double east, unsigned minRunway, const std::string& airportList,
                         int* selected, int* airports, uint64_t* subsetSize, uint64_t* fullSize,
                         bool doubling);
  int GetSubscriptionTotals(const path& folder, int* airports, uint64_t* size);
  static uint64_t GetFileSizeTotal(const path& folder, bool recursive);
  int GetGeoBoundsForCoverage(const path& folder, const std::string& serviceCode, double* north, double* west,
                              double* south, double* east);
  int GetGeoBoundsForCoverageApts(const std::string& airportsPath, const std::list<std::string>& airports,
                                  double* positiveMin, double* negativeMax, double* north, double* west,
                                  double* south, double* east);

  // Airport links and NOTAMs of a cut database.
  int ReadAirportsDbf(const std::string& airportsPath, IdMap& ids, IdMap& secondIds);
  int CreateCoverageAreaNotamsDBF(const std::string& airportsPath, const std::string& srcNotams,
                                  const std::string& dstNotams, const std::string& dstMemo);
  int FixAirportsDBFLinks(const path& folder);
  int FixVFRAirportsDBFLinks(const path& folder);

 private:
  // Opens the folder's regions.dat and has it classify its coverages. 0, or 1 logged.
  static int LoadCoverageTypes(const path& folder, RegionFile& regions);
  // dst from src's header and the records `keep` takes. 0; 1 src unreadable; 2 dst not written.
  static int CopyRecords(const path& src, const path& dst, const std::function<bool(DBFFile&)>& keep);

  ILog* log_;
  static std::map<std::string, int> crc_files_;
  static CritSect cs_;
};
