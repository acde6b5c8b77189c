/*
 * Holds one chart subset, a rectangle with a runway length and an airport list, and estimates,
 * cuts, stores and sends it. Each constructor first finds the subscription's serial number, which
 * then keys the database rows, the chart folder and the upload. Filter values stay as text until a
 * calculation parses them. The size and coverage methods take a turn on the merge set and go
 * without chart data when it is busy, while makeSubset works on the folders it is handed.
 * uploadSubset rereads the stored row, so new values must go through saveSubset first.
 */
#include "ChartSubsetRecord.h"
#include "MergeSetLock.h"
#include "MergeSetMark.h"

#include "ActiveUserList.h"
#include "ChartCovUtil.h"
#include "ChartUtil.h"
#include "MakerEndpoints.h"
#include "PathComponent.h"
#include "ServiceLine.h"
#include "httpcli.h"
#include "strutil.h"
#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace chartSubset {

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// Its delta-loading set doubles what a medium must hold.
const char* const kHoneywellDdl = "oem_honeywell_ddl";

// A leading decimal number of the text; 0 when it starts with none or it is not finite.
double number(const std::string& text) {
  // strtod stops at the first character that does not fit: "12.5abc" gives 12.5 and an empty text
  // gives 0.
  const double v = std::strtod(text.c_str(), nullptr);
  return std::isfinite(v) ? v : 0;
}

// Drops the fraction, so "5000.7" becomes 5000, and turns negative values into 0. Values too large
// are clamped first, because converting an out-of-range double to unsigned is undefined.
unsigned runwayLength(const std::string& text) {
  const double v = number(text);
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<unsigned>::max()))
    return std::numeric_limits<unsigned>::max();
  return static_cast<unsigned>(v);
}

// Only logs; the value is neither changed nor refused. The text in what serves as the format and
// must hold exactly one %s.
void warnOutside(const std::string& value, const char* allowed, const char* what) {
  if (value.find_first_not_of(allowed) != std::string::npos)
    logger()->LogFmt(LL_WARN, "", what, value.c_str());
}

}  // namespace

ChartSubset::ChartSubset(const std::string& uid, const std::string& version, const std::string& user,
                         const std::string& x1, const std::string& y1, const std::string& x2,
                         const std::string& y2, const std::string& rwylen, const std::string& icaos)
    : user_(user),
      uid_(uid),
      version_(version),
      x1_(x1),
      y1_(y1),
      x2_(x2),
      y2_(y2),
      rwylen_(rwylen),
      icaos_(icaos) {
  // The order matters: validateData turns empty corners into "0", and only then can the text
  // comparison below tell whether a rectangle was given.
  findSubscription();
  validateData();
  enabled_ = y1_ != "0" || x1_ != "0" || y2_ != "0" || x2_ != "0";
}

ChartSubset::ChartSubset(const std::string& uid, const std::string& version, const std::string& user)
    : user_(user), uid_(uid), version_(version) {
  // The serial number has to be known before the stored row can be looked up by it. validateData
  // comes last, to fill in values that were stored empty.
  findSubscription();
  loadFromDatabase();
  validateData();
}

// Uses the line it is handed instead of searching the user list, so the subset stays tied to that
// very line even if the list changes.
ChartSubset::ChartSubset(const boost::shared_ptr<ServiceLine>& line, const std::string& user)
    : user_(user), uid_(line->unique_service_id()), version_(line->version), given_(line) {
  findSubscription();
  loadFromDatabase();
  validateData();
}

// Without a given line the search is repeated on each call, so a line found by the constructor may
// be gone later. Callers therefore test for an empty result.
boost::shared_ptr<ServiceLine> ChartSubset::line() const {
  if (given_) return given_;
  // By name only: a user is also found by customer number, which must not reach another account.
  const boost::shared_ptr<User> owner = ActiveUserList::instance()->getUser(user_);
  if (!owner || owner->userName() != user_) return {};
  return owner->getService(uid_, version_);
}

// Throws when the line found is not of category 8, or when no serial number results, be it from a
// missing line or from an empty field. An object that gets constructed thus has a non-empty serial
// number.
void ChartSubset::findSubscription() {
  if (const boost::shared_ptr<ServiceLine> l = line()) {
    // A refresh rewrites these under the line's lock; the transfer that makes a
    // subset already holds it shared, which a second shared hold does not block.
    const auto lineLock = l->readLock();
    if (l->category != 8) throw std::invalid_argument("Can not subset a non chart service.");
    serialNumber_ = l->serial_number;
  }
  if (serialNumber_.empty())
    throw std::invalid_argument("Unable to find serial number for " + uid_ + " " + version_);
}

// The empty path stands for "no usable folder", and callers test for it before reading charts.
// Asking for the update directory creates that directory if it is missing, but not the subfolder
// for the serial number.
boost::filesystem::path ChartSubset::chartMergeFolder() const {
  // The serial number comes from the maker's rows: one plain folder name, or no folder.
  if (!isPlainPathComponent(serialNumber_)) return {};
  return boost::filesystem::path(ActiveUserList::instance()->getUpdateDirectory()) / serialNumber_;
}

// The returned lock may not be owned, so callers have to ask owns_lock() before reading, and keep
// the object alive for as long as they use the folder.
MergeSetLock ChartSubset::setTurn(const boost::filesystem::path& folder) const {
  // A merge or a transfer holds the set, maybe for minutes: a request of the
  // subset dialog is not held as long and answers as without chart data.
  MergeSetLock turn(folder, std::try_to_lock);
  if (!turn.owns_lock())
    logger()->LogFmt(LL_INFO, "", "The chart set of %s is busy; answered without it", serialNumber_.c_str());
  return turn;
}

// Warns about odd characters but keeps them: "12a" is logged and stays, while an empty corner or
// runway length becomes "0". An empty airport list stays empty. The result is true in each case.
bool ChartSubset::validateData() {
  const char* const coordinate = "-0123456789.";
  const struct {
    std::string* value;
    const char* warning;
  } corners[] = {{&x1_, "Possible bad x1 %s"},
                 {&y1_, "Possible bad y1 %s"},
                 {&x2_, "Possible bad x2 %s"},
                 {&y2_, "Possible bad y2 %s"}};
  for (const auto& c : corners) warnOutside(*c.value, coordinate, c.warning);
  for (const auto& c : corners) {
    if (c.value->empty()) *c.value = "0";
  }
  warnOutside(rwylen_, "0123456789", "Possible bad run way length %s");
  if (rwylen_.empty()) rwylen_ = "0";
  warnOutside(icaos_, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ, ", "Possible bad icao %s");
  return true;
}

// Comparing text works here because each constructor runs validateData, which has turned an empty
// runway length into "0".
bool ChartSubset::filterSet() const { return enabled_ || rwylen_ != "0"; }

// Fills the four size members. With no filter set only the subscription totals are counted and the
// subset figures become 0. A false result leaves the members as they were before the call.
bool ChartSubset::calcSubsetSize() {
  ChartCovUtil util(logger()->GetILog());
  const boost::filesystem::path folder = chartMergeFolder();
  const MergeSetLock turn = setTurn(folder);
  // The unfinished mark is examined after the turn is requested, and the turn is kept until the
  // method returns, so the set cannot be taken for a merge between this test and the counting.
  const bool readable = turn.owns_lock() && !folder.empty() && !mergeset::unfinished(folder);
  if (!filterSet()) {
    int airports = 0;
    uint64_t size = 0;
    if (!readable || util.GetSubscriptionTotals(folder, &airports, &size) != 0) {
      logger()->LogFmt(LL_ERROR, "", "Failed to get chart subscription totals [%s]", serialNumber_.c_str());
      return false;
    }
    totalAirports_ = static_cast<uint32_t>(airports);
    totalSize_ = size;
    airportsInSubset_ = 0;
    sizeInSubset_ = 0;
    return true;
  }
  // A line gone since construction counts as one without OEM data.
  boost::filesystem::path oemFolder;
  bool doubling = false;
  if (const boost::shared_ptr<ServiceLine> l = line()) {
    // The line's texts change under its lock when it refreshes.
    const auto lineLock = l->readLock();
    doubling = l->hasCustomProcess(kHoneywellDdl);
    try {
      oemFolder = l->oemDirectoryPath();
    } catch (const std::exception& e) {
      logger()->LogFmt(LL_WARN, "", "No OEM data counted for subset [%s]: %s", serialNumber_.c_str(),
                       e.what());
    }
  }
  int selected = 0, airports = 0;
  uint64_t subsetSize = 0, fullSize = 0;
  // Corners go in as north, west, south, east, that is y1, x1, y2, x2. An unreadable set is given
  // code 1, which lands in the general failure branch below.
  const int rc = !readable ? 1
                           : util.EstimateSubsetSize(folder, oemFolder, number(y1_), number(x1_), number(y2_),
                                                     number(x2_), runwayLength(rwylen_), icaos_, &selected,
                                                     &airports, &subsetSize, &fullSize, doubling);
  // Codes 10 and 9 mean all airports or none. Both are valid answers, so like 0 they go on to
  // store the figures.
  if (rc == 10) {
    logger()->LogFmt(LL_DBG1, "", "Subset filter includes all airports [%s]", serialNumber_.c_str());
  } else if (rc == 9) {
    logger()->LogFmt(LL_DBG1, "", "No airports in subset result [%s]", serialNumber_.c_str());
  } else if (rc != 0) {
    logger()->LogFmt(LL_ERROR, "", "Failed to get subset result size [%s]:[%d]", serialNumber_.c_str(), rc);
    return false;
  }
  airportsInSubset_ = static_cast<uint32_t>(selected);
  totalAirports_ = static_cast<uint32_t>(airports);
  sizeInSubset_ = subsetSize;
  totalSize_ = fullSize;
  return true;
}

std::string ChartSubset::getSizeInSubsetSt() const { return strutil::bytesToString(sizeInSubset_); }
std::string ChartSubset::getTotalSizeSt() const { return strutil::bytesToString(totalSize_); }
std::string ChartSubset::getAirportsInSubsetSt() const { return std::to_string(airportsInSubset_); }
std::string ChartSubset::getTotalAirportsSt() const { return std::to_string(totalAirports_); }

// Works in two steps: the coverage table for the selected area is written to dst, then the charts
// are cut from src according to it. Returns true when a cut was made and false when the filter
// takes in all airports, so that the caller can use the full set. Failures are thrown with a text
// that asks for a new subset.
bool ChartSubset::makeSubset(const boost::filesystem::path& src, const boost::filesystem::path& dst) {
  const double north = number(y1_), west = number(x1_), south = number(y2_), east = number(x2_);
  const unsigned runway = runwayLength(rwylen_);
  ChartCovUtil util(logger()->GetILog());
  int selected = 0, read = 0;
  const int rc = util.CreateCoverageAreaCoveragsDBF(north, west, south, east, runway, icaos_, src, dst,
                                                    &selected, &read);
  if (rc == 9) {
    logger()->LogFmt(LL_WARN, "", "Subset includes no airports %s.", serialNumber_.c_str());
    throw std::invalid_argument("No airports in subset. Re-subset and try again.");
  }
  const char* const format = "%s coverage [err:%d] [%d / %d]: [%u] [%.4f %.4f %.4f %.4f] [%s]";
  if (rc != 0) {
    logger()->LogFmt(LL_ERROR, "", format, "Unable to subset", rc, selected, read, runway, north, west, south,
                     east, dst.string().c_str());
    throw std::invalid_argument("Unable to subset charts. Re-subset and try again.");
  }
  logger()->LogFmt(LL_DBG1, "", format, "subset", rc, selected, read, runway, north, west, south, east,
                   dst.string().c_str());
  // With 120 airports read and 120 selected there is nothing to cut; with 119 selected the cut
  // goes ahead.
  if (selected == read) {
    logger()->LogFmt(LL_INFO, "", "Subset includes all airports %s.", serialNumber_.c_str());
    return false;
  }
  const int cut = util.CreateSubsetFromCoveragesDBF(src, dst, true, true);
  if (cut != 0) {
    logger()->LogFmt(LL_WARN, "", "Issue creating coverage database from subset %d", cut);
    throw std::invalid_argument("Subset failed. Re-subset and try again.");
  }
  return true;
}

// Counts the rows for the serial number to choose between update and insert. The line is told to
// update only after the row is written, and a line no longer found does not turn the save into a
// failure.
bool ChartSubset::saveSubset() {
  wispdb db;
  const int rows = db.getValue1<int>("select count(*) from subset where serial_number = ?", serialNumber_);
  const int on = enabled_ ? 1 : 0;
  std::string sql;
  int rc = 0;
  if (rows > 0) {
    sql =
        "update subset set x1 = ?, y1 = ?, x2 = ?, y2 = ?, rwylen = ?, enabled = ?, icao = ? "
        "where serial_number = ?";
    // The serial number is bound last here, matching the where clause, but first in the insert
    // below; the values must follow the order of the question marks.
    rc = db.execute(sql, x1_, y1_, x2_, y2_, rwylen_, on, icaos_, serialNumber_);
  } else {
    sql =
        "insert into subset (serial_number, x1, y1, x2, y2, rwylen, enabled, icao) "
        "values (?, ?, ?, ?, ?, ?, ?, ?)";
    rc = db.execute(sql, serialNumber_, x1_, y1_, x2_, y2_, rwylen_, on, icaos_);
  }
  if (rc != 0) {
    logger()->LogFmt(LL_ERROR, "", "Failed to save local subset info %d [%s]", rc, sql.c_str());
    return false;
  }
  if (const boost::shared_ptr<ServiceLine> l = line()) l->update();
  return true;
}

// Returns false when there is no row, after setting the corners and runway length to "0" and
// switching the rectangle off. icaos_ is left alone in that case.
bool ChartSubset::loadFromDatabase() {
  wispdb db;
  sqlite3pp::query q(wispdb::db_,
                     "select x1, y1, x2, y2, rwylen, enabled, icao from subset where serial_number = ?");
  q.bind(1, serialNumber_);
  try {
    const sql::SqlNameToIndex col(q);
    auto it = q.begin();
    if (it == q.end()) {
      x1_ = y1_ = x2_ = y2_ = rwylen_ = "0";
      enabled_ = false;
      return false;
    }
    const auto row = *it;
    x1_ = row.get<std::string>(col("x1"));
    y1_ = row.get<std::string>(col("y1"));
    x2_ = row.get<std::string>(col("x2"));
    y2_ = row.get<std::string>(col("y2"));
    rwylen_ = row.get<std::string>(col("rwylen"));
    enabled_ = row.get<long long>(col("enabled")) != 0;
    icaos_ = row.get<std::string>(col("icao"));
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_DBG3, "", "Ignoring a database NULL value associated with subsetting %s", e.what());
  }
  return true;
}

// Clears the list first, so repeated calls do not pile up duplicates. Rows of all versions are
// loaded; calcCoverageExtents sorts out the current ones.
bool ChartSubset::loadCoverageInfoFromDb() {
  coverages_.clear();
  wispdb db;
  sqlite3pp::query q(
      wispdb::db_,
      "select service_code, version, version_end_date, description, x1, y1, x2, y2 from coverage "
      "where serial_number = ?");
  q.bind(1, serialNumber_);
  for (auto it = q.begin(); it != q.end(); ++it) {
    const auto row = *it;
    Coverage c;
    c.serial_number = serialNumber_;
    // The pointers stand in the order of the selected columns, since the loop pairs them by index.
    // A change to one needs the same change to the other.
    std::string* const columns[] = {
        &c.service_code, &c.version, &c.version_end_date, &c.description, &c.x1, &c.y1, &c.x2, &c.y2};
    for (int i = 0; i < 8; ++i) *columns[i] = row.get<std::string>(i);
    coverages_.push_back(std::move(c));
  }
  return true;
}

// Serial number, service code and version together pick the row. The database result is passed
// back, and 0 means success to calcCoverageExtents.
int ChartSubset::setCoverageGeoBounds(const Coverage& c) {
  return wispdb().execute(
      "update coverage set x1 = ?, y1 = ?, x2 = ?, y2 = ? where serial_number = ? and service_code = ? and "
      "version = ?",
      c.x1, c.y1, c.x2, c.y2, c.serial_number, c.service_code, c.version);
}

// Reduces the loaded coverages to those of the chart set's own cycle and completes their bounds,
// so loadCoverageInfoFromDb has to run before it.
bool ChartSubset::calcCoverageExtents() {
  const boost::filesystem::path folder = chartMergeFolder();
  const MergeSetLock turn = setTurn(folder);
  // A set that is busy or half merged shows no coverages, and no bounds are stored from it.
  if (folder.empty() || !turn.owns_lock() || mergeset::unfinished(folder)) {
    coverages_.clear();
    return true;
  }
  const std::string cycle = ChartUtil().GetChartCycle(folder);
  ChartCovUtil util(logger()->GetILog());
  for (auto it = coverages_.begin(); it != coverages_.end();) {
    Coverage& c = *it;
    bool keep = c.version == cycle;
    // Bounds are worked out only if one of the four is missing, and are then stored, so a later
    // load finds them ready. A coverage whose bounds cannot be found or stored is dropped from the
    // list.
    if (keep && (c.x1.empty() || c.y1.empty() || c.x2.empty() || c.y2.empty())) {
      double north = 0, west = 0, south = 0, east = 0;
      keep = util.GetGeoBoundsForCoverage(folder, c.service_code, &north, &west, &south, &east) == 0;
      if (keep) {
        char text[64];
        // Six decimals in plain notation: 47.5 is stored as "47.500000".
        const auto print = [&text](double v) {
          std::snprintf(text, sizeof text, "%.6f", v);
          return std::string(text);
        };
        c.y1 = print(north);
        c.x1 = print(west);
        c.y2 = print(south);
        c.x2 = print(east);
        keep = setCoverageGeoBounds(c) == 0;
      }
    }
    // erase hands back the element after the removed one, so no entry is skipped; the reference c
    // must not be used after this point.
    it = keep ? it + 1 : coverages_.erase(it);
  }
  return true;
}

bool ChartSubset::uploadSubset() {
  // Replaces the values in memory with the stored ones, so unsaved changes are not sent.
  loadFromDatabase();
  std::string pwhash;
  if (!wispdb().getUserPass(user_, pwhash)) {
    logger()->LogFmt(LL_ERROR, "", "Unable to get %s data from database", user_.c_str());
    return false;
  }
  // The maker's service must receive these texts exactly, commas, blanks and percent signs of a
  // white list included: each goes encoded, and MakerUrl passes percent escapes on unchanged. It
  // encodes the user name itself; the pass hash is stored in its sent form.
  const auto enc = [](const std::string& v) { return httpcli::url_encode(v); };
  wispconfig cfg;
  // The runway length goes out as a parsed whole number, so a stored "5000.7" is sent as 5000,
  // while the corners are sent as their stored text.
  const std::string url = maker::MakerUrl(maker::Endpoint::SetSubsetRegion)
                              .set("username", user_)
                              .set("pwhash", pwhash)
                              .set("qs_serial_number", enc(serialNumber_))
                              .set("x1", enc(x1_))
                              .set("y1", enc(y1_))
                              .set("x2", enc(x2_))
                              .set("y2", enc(y2_))
                              .set("runway", std::to_string(runwayLength(rwylen_)))
                              .set("on", enabled_ ? "1" : "0")
                              .set("white_list", enc(icaos_))
                              .set("tova_version", enc(cfg.GetAppVersion()))
                              .set("client_type", enc(cfg.GetClientType()))
                              .str();
  std::string reply;
  if (httpcli().get(url.c_str(), reply) != httpcli::RC_OK) {
    logger()->LogFmt(LL_ERROR, "", "Unable to save subset to server %s", serialNumber_.c_str());
    return false;
  }
  return true;
}

}  // namespace chartSubset
