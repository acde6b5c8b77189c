/*
 * Works out which cycle a chart folder holds and which coverages a folder or a service record
 * names. GetChartCycle turns the begin date of charts.ini into a cycle by way of DateFromJulian
 * and CycleFromJulian, but prefers revision.txt when that holds a cycle of the expected length.
 * getLocalCoverages joins the keys of coverags.dbf to the service codes of regions.dat.
 * GetChartServices builds a coverage list from the services table; GetCoverageTypes runs after it,
 * because it needs the coverage codes filled in there.
 */
#include "ChartUtil.h"

#include "ChartFolder.h"
#include "DBFFile.h"
#include "RegionFile.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/filesystem/operations.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

// Indexed by month from 1 to 12, with slot 0 as filler. The figures are for a common year;
// CycleFromJulian adds the leap day.
const int kDaysInPriorMonths[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// A file that cannot be opened gives an empty text, which the callers treat like a missing key.
std::string ReadAll(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  if (in) s << in.rdbuf();
  return s.str();
}

size_t FindNoCase(const std::string& text, const std::string& key) {
  for (size_t i = 0; i + key.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < key.size() &&
           tolower(static_cast<unsigned char>(text[i + j])) == tolower(static_cast<unsigned char>(key[j])))
      ++j;
    if (j == key.size()) return i;
  }
  return std::string::npos;
}

std::string ValueFrom(const std::string& text, size_t start) {
  size_t end = start;
  while (end < text.size() && text[end] != '\0' && text[end] != '\n' && text[end] != '\r') ++end;
  return text.substr(start, end - start);
}

bool LeapYear(int y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }

}  // namespace

std::string ChartUtil::GetChartsIniBeginDate(const char* iniPath) {
  const std::string text = ReadAll(iniPath);
  const std::string key = "Database_Begin_Date";
  const size_t at = FindNoCase(text, key);
  if (at == std::string::npos) return "";
  size_t start = at + key.size();
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '=')) ++start;
  if (start >= text.size()) return "";
  // The first value character is taken whatever it is; the value ends at the line's end.
  return text.substr(start, 1) + ValueFrom(text, start + 1);
}

std::string ChartUtil::GetCycle(const char* revisionPath) {
  const std::string text = ReadAll(revisionPath);
  const std::string key = "Cycle=";
  const size_t at = FindNoCase(text, key);
  // A key that is the last thing in the file has no value character to take and counts as missing.
  if (at == std::string::npos || at + key.size() >= text.size()) return "";
  const size_t start = at + key.size();
  return text.substr(start, 1) + ValueFrom(text, start + 1);
}

// Julian days begin at noon, so half a day is added to make the whole part change at midnight. For
// 2451545.0, Z is 2451545, alpha 15, A 2451558, B 2453082, C 6715, D 2452653 and E 14, which gives
// 1 January 2000. Null outputs are skipped.
void ChartUtil::DateFromJulian(double jd, int* year, int* month, int* day) {
  const double x = jd + 0.5;
  const double Z = std::floor(x), F = x - Z;
  double A = Z;
  // Day 2299161 is the first of the Gregorian calendar. From there on, the century years without a
  // leap day have to be corrected for; earlier days stay in the Julian calendar.
  if (Z >= 2299161) {
    const double alpha = std::floor((Z - 1867216.25) / 36524.25);
    A = Z + 1 + alpha - std::floor(0.25 * alpha);
  }
  const double B = A + 1524;
  const double C = std::floor((B - 122.1) / 365.25);
  const double D = std::floor(365.25 * C);
  const double E = std::floor((B - D) / 30.6001);
  const int d = static_cast<int>(B - D - std::floor(30.6001 * E) + F);
  // The working year starts in March: E from 4 to 13 stands for March to December, while 14 and 15
  // are January and February of the following calendar year, hence the different year offset
  // below.
  const int m = static_cast<int>(E < 14 ? E - 1 : E - 13);
  const int y = static_cast<int>(m > 2 ? C - 4716 : C - 4715);
  if (year != nullptr) *year = y;
  if (month != nullptr) *month = m;
  if (day != nullptr) *day = d;
}

std::string ChartUtil::CycleFromJulian(double jd, bool dashed) {
  // A missing or unreadable begin date arrives here as 0, because atof gives 0 for it.
  if (jd == 0.0) return "";
  int y = 0, m = 0, d = 0;
  DateFromJulian(jd, &y, &m, &d);
  if (m < 1 || m > 12) return "";
  // Counts from 0 on 1 January, so that the first 14 days fall into cycle 1. 27 January 2022 gives
  // 26, 26 / 14 + 1 is 2, and the result is "202202.1", or "02-2022" when dashed. The last days of
  // a year reach cycle 27.
  int dayOfYear = d + kDaysInPriorMonths[m] - 1;
  if (LeapYear(y) && m > 2) ++dayOfYear;
  const int n = dayOfYear / 14 + 1;
  char buf[32];
  if (dashed)
    snprintf(buf, sizeof buf, "%02d-%4d", n, y);
  else
    snprintf(buf, sizeof buf, "%4d%02d.1", y, n);
  return std::string(buf).substr(0, 14);
}

std::string ChartUtil::GetChartCycle(const path& folder) {
  namespace fs = boost::filesystem;
  std::string iniCycle, revCycle;
  const path ini = ChartFolder::Resolve(folder, "charts.ini");
  boost::system::error_code ec;
  if (fs::exists(ini, ec)) {
    // At this magnitude a float steps in quarter days, so whole and half days pass unchanged and
    // finer fractions are rounded.
    const float begin = static_cast<float>(atof(GetChartsIniBeginDate(ini.c_str()).c_str()));
    iniCycle = CycleFromJulian(begin, false);
  }
  const path rev = ChartFolder::Resolve(folder, "revision.txt");
  if (fs::exists(rev, ec)) revCycle = GetCycle(rev.c_str());
  // Eight characters is the length of a cycle such as "202201.1". With any other length, including
  // an empty text, the charts.ini cycle decides.
  if (revCycle.size() != 8) return iniCycle;
  // Year and cycle number are compared, not the part after them, so "202201.1" and "202201.2" give
  // no warning.
  if (!iniCycle.empty() && iniCycle.compare(0, 6, revCycle, 0, 6) != 0)
    Log()->LogFmt(LL_WARN, "", "cycles differ: charts.ini[%s] rev[%s]", iniCycle.c_str(), revCycle.c_str());
  return revCycle;
}

std::string ChartUtil::GetServiceCodesForKey(const std::string& key, RegionFile& regions) {
  // getLocalCoverages calls this repeatedly on one open file, so the search must start from the
  // top. Several rows may share a key; their codes are joined with blanks.
  regions.SeekToBegin();
  std::string codes, k, code, name;
  while (regions.ReadLine(k, code, name)) {
    if (k != key) continue;
    if (!codes.empty()) codes += ' ';
    codes += code;
  }
  return codes;
}

int ChartUtil::GetCoverageTypes(const path& folder, ChartSvcData* chart) {
  if (chart == nullptr) return -1;
  const path file = ChartFolder::Resolve(folder, "regions.dat");
  RegionFile regions;
  if (regions.Open(file.string()) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open file: [%s]", file.c_str());
    return 1;
  }
  regions.InitCoverageTypes();
  regions.Close();
  for (ChartCovInfo& c : chart->coverages) {
    uint32_t key = 0;
    // An entry whose code is empty or cannot be turned into a key is left out of both counts, so
    // they may add up to less than the list. The counts are added to, not reset.
    if (c.coverage_code.empty() || CodesNKeys::Code2Key(c.coverage_code, key) != 1) continue;
    c.is_vfr = regions.IsVFRCoverage(key);
    if (c.is_vfr) {
      ++chart->vfr_count;
    } else {
      ++chart->ifr_count;
    }
    if (regions.IsAptDiagramOnlyCoverage(key)) ++chart->apt_diagram_only_count;
  }
  return 0;
}

std::set<std::string> ChartUtil::getLocalCoverages(const path& folder) {
  std::set<std::string> result;
  DBFFile table;
  const int opened = table.Open(ChartFolder::Resolve(folder, "coverags.dbf").string());
  if (opened != 1) {
    Log()->LogFmt(LL_ERROR, "", "Error reading coverages file [%d]", opened);
    return result;
  }
  RegionFile regions;
  const int regionsOpened = regions.Open(ChartFolder::Resolve(folder, "regions.dat").string());
  if (regionsOpened != 1) {
    Log()->LogFmt(LL_ERROR, "", "Error reading region file [%d]", regionsOpened);
    table.Close();
    return result;
  }
  const int keyField = table.GetFieldNumber("KEY");
  std::string previous, key;
  bool first = true;
  for (int rc = table.Query(); rc == 1; rc = table.NextRecord()) {
    table.GetFieldValue(keyField, key);
    // Spares a new scan of regions.dat for a run of equal keys. A key that returns later is looked
    // up again, and the set absorbs the repeat. The first flag is needed because a blank first key
    // would equal the initial value of previous.
    if (!first && key == previous) continue;
    first = false;
    previous = key;
    const std::string codes = GetServiceCodesForKey(key, regions);
    if (codes.empty()) {
      // An empty entry marks that the table holds a key for which regions.dat has no service code.
      result.insert("");
      continue;
    }
    std::istringstream pieces(codes);
    for (std::string piece; pieces >> piece;) result.insert(piece);
  }
  table.Close();
  regions.Close();
  return result;
}

bool ChartUtil::GetChartServices(const std::string& serial, const std::string& version, ChartSvcData& out) {
  wispdb db;
  sqlite3pp::query q(
      wispdb::db_,
      "SELECT unique_service_id, service_code, product_item, version, filename, file_size, "
      "file_crc, delta1_filesize, delta1_cycle, delta2_filesize, delta2_cycle, delta3_filesize, "
      "delta3_cycle, delta4_filesize, delta4_cycle FROM services WHERE serial_number = ? AND "
      "version = ?");
  q.bind(1, serial);
  q.bind(2, version);
  out.coverages.clear();
  for (auto it = q.begin(); it != q.end(); ++it) {
    const sqlite3pp::query::rows& r = *it;
    ChartCovInfo c;
    c.unique_service_id = r.get<std::string>(0);
    c.service_code = r.get<std::string>(1);
    c.product_item = r.get<std::string>(2);
    c.version = r.get<std::string>(3);
    c.filename = r.get<std::string>(4);
    c.file_size = r.get<long long>(5);
    const std::string crc = r.get<std::string>(6);
    if (!crc.empty()) {
      char* end = nullptr;
      const unsigned long long v = strtoull(crc.c_str(), &end, 16);
      // strtoull would accept a sign or a leading blank, so these are ruled out separately. Text
      // that is not wholly hexadecimal leaves file_crc as it was.
      if (end != nullptr && *end == '\0' && crc.find_first_of("+- ") == std::string::npos)
        c.file_crc = static_cast<uint32_t>(v);
    }
    for (int d = 0; d < 4; ++d) {
      // Size and cycle alternate from column 7 on: the first pass reads columns 7 and 8, the last
      // 13 and 14. If two pairs name the same cycle, the later size stays.
      const long long size = r.get<long long>(7 + 2 * d);
      const std::string cycle = r.get<std::string>(8 + 2 * d);
      if (size != 0 && !cycle.empty()) c.delta_sizes[cycle] = static_cast<uint64_t>(size);
    }
    if (!c.filename.empty()) {
      const size_t cut = c.filename.find('_');
      // A row without a filename is kept with an empty coverage code, but a filename without an
      // underscore drops the row. The first underscore ends the code.
      if (cut == std::string::npos) {
        Log()->LogFmt(LL_ERROR, "", "filename missing coverage code [%s]", c.filename.c_str());
        continue;
      }
      c.coverage_code = c.filename.substr(0, cut);
    }
    out.coverages.push_back(std::move(c));
  }
  Log()->LogFmt(LL_DBG3, "GetChartServices", "sn [%s] ver [%s] coverages [%llu]", serial.c_str(),
                version.c_str(), static_cast<unsigned long long>(out.coverages.size()));
  return !out.coverages.empty();
}
