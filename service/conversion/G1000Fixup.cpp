/*
 * Finds the airports near the equator or the prime meridian and decides which charts of a pack
 * have to lose their georeference. CheckSourceForProblemCharts reads the airport table beside the
 * pack and leaves a sorted id list; IsCandidate searches that list, so it finds nothing until the
 * check has run. NeedsRewrite then looks at the coordinates inside an opened chart. GeoFixCallback
 * passes the progress of the fix on to the service's events.
 */
#include "G1000Fixup.h"

#include "DBFFile.h"
#include "PackIO.h"
#include "TCLFileObj.h"
#include "stats.h"
#include "wisplog.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace {

// The decimal value of the group's leading digits; 0 without any.
double Digits(const std::string& text, size_t from, size_t count) {
  double v = 0;
  for (size_t i = from; i < text.size() && i < from + count; ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) break;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// The text is a hemisphere letter, the degrees, two digits of minutes and then seconds in
// hundredths, hence the division by 360000. "N40384720" gives 40 + 38/60 + 4720/360000 = 40.6464.
// The minimum length covers the letter, degrees and minutes; missing seconds count as 0.
double Coordinate(const std::string& text, size_t degreeDigits, size_t secondDigits, char negative) {
  const size_t minimum = degreeDigits + 3;
  if (text.size() < minimum) throw std::out_of_range("coordinate text too short: '" + text + "'");
  const double v = Digits(text, 1, degreeDigits) + Digits(text, 1 + degreeDigits, 2) / 60 +
                   Digits(text, 3 + degreeDigits, secondDigits) / 360000;
  return toupper(static_cast<unsigned char>(text[0])) == negative ? -v : v;
}

// Degrees, minutes and seconds of block 103; false when the block is too short to hold them.
bool CornerAt(const std::vector<uint8_t>& block, size_t at, double& value) {
  if (block.size() < at + 4) return false;
  const int16_t degrees = static_cast<int16_t>(block[at] | (block[at + 1] << 8));
  const int8_t minutes = static_cast<int8_t>(block[at + 2]);
  const int8_t seconds = static_cast<int8_t>(block[at + 3]);
  // Degrees of 0 carry no sign, so a value just below zero shows in the signed minutes or seconds:
  // 0, -30, 0 gives -0.5, the kind NeedsRewrite looks for.
  value = std::abs(static_cast<int>(degrees)) + minutes / 60.0 + seconds / 3600.0;
  if (degrees < 0) value = -value;
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int GeoFixCallback(void* context, int amount, const char*) {
  const GeoFixContext* svc = static_cast<const GeoFixContext*>(context);
  wisplog::GetInstance()->LogFmt(LL_DBG3, "GeoFixCallback", "SetProgress [%d]", amount);
  if (svc != nullptr)
    stats::Instance()->setEvent(static_cast<uint64_t>(amount), svc->uid, svc->version, "", "");
  return 0;
}

G1000Fixup::G1000Fixup(path sourcePack) : pack_(std::move(sourcePack)) {}

double G1000Fixup::Latitude(const std::string& text) { return Coordinate(text, 2, 6, 'S'); }

// Three degree digits here against two for a latitude: "W073465000" gives -(73 + 46/60 +
// 5000/360000) = -73.7806.
double G1000Fixup::Longitude(const std::string& text) { return Coordinate(text, 3, 4, 'W'); }

// One coordinate in the window is enough: 51.0/-0.5 is suspect. The window is wider than the range
// NeedsRewrite tests, so charts of an airport slightly outside that range are examined too.
bool G1000Fixup::IsSuspect(double latitude, double longitude) {
  return (latitude > -2.0 && latitude < 1.0) || (longitude > -2.0 && longitude < 1.0);
}

bool G1000Fixup::NeedsRewrite(const TCLFileObj& chart) {
  const std::vector<uint8_t>* georef = chart.block(101);
  const std::vector<uint8_t>* corners = chart.block(103);
  if (georef == nullptr || corners == nullptr || georef->size() < 15 || ((*georef)[14] >> 4) != 1)
    return false;
  // Each offset starts a 4-byte coordinate; one that the block is too short for is passed over.
  for (size_t at : {16, 22, 28, 34}) {
    double v = 0;
    if (CornerAt(*corners, at, v) && v > -1.0 && v < 0.0) return true;
  }
  return false;
}

bool G1000Fixup::IsCandidate(const ChartBinUtil::SFileTableEntry& entry) const {
  if (!(entry.version & 0x10)) return false;
  const std::string name(entry.name, packio::NameLength(entry.name, sizeof entry.name));
  // Both lengths are tried because the table may hold ids of 3 characters as well as 4.
  const std::string four = Upper(name.substr(0, 4)), three = Upper(name.substr(0, 3));
  return std::binary_search(suspects_.begin(), suspects_.end(), four) ||
         std::binary_search(suspects_.begin(), suspects_.end(), three);
}

int G1000Fixup::CheckSourceForProblemCharts() {
  wisplog* log = wisplog::GetInstance();
  suspects_.clear();
  const std::string table = (pack_.parent_path() / "airports.dbf").string();
  DBFFile dbf;
  if (dbf.Open(table) != 1) {
    log->LogFmt(LL_ERROR, "", "E CheckForProblemCharts(): Can't open file %s", table.c_str());
    return -1;
  }
  const int idField = dbf.GetFieldNumber("f5_6"), latField = dbf.GetFieldNumber("f5_36"),
            lonField = dbf.GetFieldNumber("f5_37");
  if (idField < 0 || latField < 0 || lonField < 0) {
    log->LogFmt(LL_WARN, "", "Failed to get db field in file [%s]", table.c_str());
    return -1;
  }
  int count = 0;
  for (int more = dbf.Query(); more == 1; more = dbf.NextRecord()) {
    std::string id, lat, lon;
    dbf.GetFieldValue(idField, id);
    dbf.GetFieldValue(latField, lat);
    dbf.GetFieldValue(lonField, lon);
    const double latitude = Latitude(lat), longitude = Longitude(lon);
    if (!IsSuspect(latitude, longitude)) continue;
    // Upper case matches the form IsCandidate searches for.
    suspects_.push_back(Upper(id));
    ++count;
    log->LogFmt(LL_DBG1, "", "Suspect airport %s lat/lon=%f/%f (%s/%s)", suspects_.back().c_str(), latitude,
                longitude, lat.c_str(), lon.c_str());
  }
  dbf.Close();
  log->LogFmt(LL_DBG1, "", "Found %d airports with possible G1000 georef problems.", count);
  // IsCandidate's binary search depends on this order.
  std::sort(suspects_.begin(), suspects_.end());
  return count;
}
