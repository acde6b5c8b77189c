/*
 * Fills a service line from its database row and keeps it in step with that row. A refresh looks
 * the row up once to learn which merged chart set is concerned, takes the line's lock and then the
 * set's without waiting for either, and reads the row again under them. That second read fills the
 * common fields, custom processes, coverages, history and subset settings, from which the download
 * state and counts are then worked out. If the set is busy, the refresh is either handed on until
 * the set is free or finished with a check of the set still owed. State 0 marks a line whose row
 * is gone or whose refresh failed.
 */
#include "ServiceLine.h"

#include "MergeSetLock.h"
#include "RefreshRunner.h"
#include "User.h"

#include "wispdb.h"
#include "wisplog.h"

#include <boost/filesystem/path.hpp>
#include <mutex>
#include <shared_mutex>

#include <chrono>
#include <iostream>
#include <thread>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// The owner's own row: another customer's row of the same service must not
// lend its dates, state or disabled reason to this customer's line.
const char* const kRowSql =
    "SELECT * FROM services WHERE unique_service_id=? AND version=? AND customer_number=?";

// Text as SQLite gives it (NULL reads as empty).
std::string text(const sqlite3pp::query::rows& row, const sql::SqlNameToIndex& col, const char* name) {
  return row.get<std::string>(col(name));
}

int64_t int64(const sqlite3pp::query::rows& row, const sql::SqlNameToIndex& col, const char* name) {
  return row.get<long long>(col(name));
}

}  // namespace

ServiceLine::ServiceLine(const std::string& uniqueServiceId, const std::string& vers, User& owner)
    : version(vers), unique_service_id_(uniqueServiceId), owner_(owner) {
  // No shared pointer owns the line yet, so weak_from_this() is expired in this call. A busy set
  // therefore doesn't put the refresh off: the fields are filled at once and setCheckOwed_ may
  // stay set for a later checkSetWhenFree().
  update();
}

ServiceLine::~ServiceLine() {
  // The download, unzip and CRC callbacks poll this flag and return -1 once it is set, which is
  // how work in progress is told to end.
  stop_.store(true);
  // An exception leaving a destructor would end the process, so a failure while building the log
  // text is caught here.
  try {
    if (isWorking()) {
      logger()->LogFmt(LL_WARN, "", "Shutting down working service %s %s", toString().c_str(),
                       stateString().c_str());
    }
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, "", "caught exception while exiting User: [%s]", e.what());
  }
}

std::string ServiceLine::getColumnValue(const sqlite3pp::query::rows& row, const sql::SqlNameToIndex& col,
                                        const std::string& name) {
  const int idx = col(name);
  // A NULL and an empty text both have zero bytes, so both come back as "".
  if (row.column_bytes(idx) <= 0) return "";
  return row.get<std::string>(idx);
}

// Four tries with a one-second sleep between them, so a caller may be held for about three seconds
// when the line is busy.
void ServiceLine::update() { refresh(4); }

// One try, no sleep and no log entry for a busy line; false tells the caller that the line was not
// refreshed and may be tried again.
bool ServiceLine::refreshNow() { return refresh(1); }

// Returns false only when nothing was done, because the line is downloading or its lock could not
// be had. True also covers a missing row, a failed refresh (both leave state 0) and one handed on
// until the set is free.
bool ServiceLine::refresh(int attempts) {
  const bool quiet = attempts == 1;
  const int state = state_.load();
  // A refresh rebuilds coverages_, the list of packs a download and its merge work through, so it
  // is turned away before any lock is tried.
  if (state == 8 || state == 11) {
    if (!quiet) logger()->LogFmt(LL_DBG1, "", "Not updating downloading service %s", describe().c_str());
    return false;
  }
  try {
    wispdb db;
    boost::filesystem::path set;
    {
      // This first look runs without the line's lock and only finds out which set to lock. The
      // block ends the query before the tries below, so no statement stays open while they sleep.
      sqlite3pp::query q(wispdb::db_, kRowSql);
      q.bind(1, unique_service_id_);
      q.bind(2, version);
      q.bind(3, owner_.custnum());
      auto it = q.begin();
      if (it == q.end()) {
        state_.store(0);
        return true;
      }
      const sql::SqlNameToIndex col(q);
      // The folder is worked out from the row and not from the members, which need the line's lock
      // and are still unfilled in a new line.
      set = chartMergeDirectoryOf((*it).get<int>(col("category")), getColumnValue(*it, col, "serial_number"));
    }
    bool passedOver = false;
    {
      // The set's turn is given up after the line's lock: work left for the
      // set's next free turn may refresh this line.
      MergeSetLock setLock;
      std::unique_lock<std::shared_mutex> lock(lineLock_, std::defer_lock);
      // With attempts at 4 the tries fall at about 0, 1, 2 and 3 seconds; the last one is not
      // followed by a sleep.
      for (int attempt = 0; attempt < attempts; ++attempt) {
        if (lockLineAndSet(lock, setLock, set)) break;
        if (attempt + 1 < attempts) std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      if (!lock.owns_lock()) {
        if (!quiet)
          logger()->LogFmt(LL_INFO, "", "Unable to get exclusive access to service %s", describe().c_str());
        return false;
      }
      // Reached with the line locked but perhaps not the set. Only a line that a shared pointer
      // owns can be passed over, because the later refresh finds it through a weak pointer; one
      // under construction goes on with an empty path, which tells refreshLocked() that no set is
      // held.
      if (!setLock.owns_lock() && !weak_from_this().expired()) {
        // Another version merges or a transfer reads the set, for minutes
        // maybe: not waited for here, where the caller holds the refresh's
        // locks. The line stays as it was until the set is free.
        lock.unlock();
        passedOver = true;
      } else if (!refreshLocked(setLock.owns_lock() ? set : boost::filesystem::path())) {
        // The state turns 0 only once the refresh has failed: a queue thread
        // looking meanwhile would drop a queued line as expired, and the merge set
        // check reads the line's own state.
        state_.store(0);
      }
    }
    // The line is let go: the line-up may be asked now.
    settleSubscription();
    if (passedOver) {
      logger()->LogFmt(LL_INFO, "", "The merged set of %s is busy; %s is refreshed once it is free.",
                       serial_number.c_str(), describe().c_str());
      refreshWhenSetFree(set);
    } else if (setCheckOwed_.load() && !weak_from_this().expired()) {
      checkSetWhenFree();
    }
  } catch (const std::exception& e) {
    // An error from the database ends here too: the line counts as expired and the caller still
    // gets true, so it does not try again.
    state_.store(0);
    logger()->LogFmt(LL_WARN, "", "Unable to construct service %s_%s: %s", unique_service_id_.c_str(),
                     version.c_str(), e.what());
  }
  return true;
}

// True means that the line is locked, whatever became of the set; callers must ask
// setLock.owns_lock() themselves. Neither lock is waited for, so this cannot deadlock with
// chartMerge(), which does wait for the set.
bool ServiceLine::lockLineAndSet(std::unique_lock<std::shared_mutex>& line, MergeSetLock& setLock,
                                 const boost::filesystem::path& set) {
  if (!line.try_lock()) return false;
  // A busy set is left to the caller: the line's lock is kept.
  setLock = MergeSetLock(set, std::try_to_lock);
  return true;
}

void ServiceLine::refreshWhenSetFree(const boost::filesystem::path& set) {
  // The callback may run much later, so it holds the line weakly and does not keep it alive. A
  // line that has gone by then counts as done.
  const boost::weak_ptr<ServiceLine> self = weak_from_this();
  // Only handed on: the set is freed by a download or a transfer, whose thread
  // may hold this very line for its job.
  const void* owner = &owner_;
  MergeSetLock::whenFree(set, [self, owner] {
    RefreshRunner::instance().post(owner, [self] {
      const boost::shared_ptr<ServiceLine> line = self.lock();
      return !line || line->refreshNow();
    });
  });
}

void ServiceLine::checkSetWhenFree() {
  // The exchange lets just one of several callers take the owed check, so it is handed on once.
  if (!setCheckOwed_.exchange(false)) return;
  boost::filesystem::path set;
  {
    // serial_number, which names the folder, is replaced by a refresh, so it is read under the
    // shared lock. The lock is let go before the refresh is handed on, since that refresh needs
    // the line exclusively.
    const auto lock = readLock();
    set = getChartMergeDirectory();
  }
  refreshWhenSetFree(set);
}

// Runs with the line lock held exclusively, and the lock of the merge set the
// row named when the refresh began.
bool ServiceLine::refreshLocked(const boost::filesystem::path& lockedSet) {
  // The row is read afresh because it may have changed between the first look and the lock. On
  // false the caller sets state 0, though some members may already hold new values.
  sqlite3pp::query q(wispdb::db_, kRowSql);
  q.bind(1, unique_service_id_);
  q.bind(2, version);
  q.bind(3, owner_.custnum());
  const sql::SqlNameToIndex col(q);
  auto it = q.begin();
  // The row went away between the first look and the lock.
  if (it == q.end()) return false;
  // Comes first: the steps below rely on the category, serial number, product item and customer
  // number it stores.
  saveCommonData(*it, col);

  // Must run before the hasCustomProcess() test below and before the merged set is checked, which
  // asks for "oem_chart_reset".
  if (!product_item.empty()) loadCustomProcesses();

  if (hasCustomProcess("oem_rockwell_200_chartfilter_fix")) {
    sqlite3pp::query rw(wispdb::db_,
                        "SELECT airports FROM rw200charts WHERE unique_service_id=? AND version=?");
    rw.bind(1, unique_service_id_);
    rw.bind(2, version);
    auto r = rw.begin();
    if (r != rw.end()) setRw200Airports((*r).get<std::string>(0));
  }

  // Emptied on each refresh, otherwise the coverages would pile up. This also drops the delta
  // names and sizes that prepareCoverages() wrote into the old entries.
  coverages_.clear();
  // A chart subscription gets one coverage for each row found under its serial number; any other
  // line has a single coverage, made from its own row.
  if (category == 8 && !serial_number.empty()) {
    sqlite3pp::query charts(wispdb::db_, "SELECT * FROM services WHERE serial_number=? AND category=8");
    charts.bind(1, serial_number);
    const sql::SqlNameToIndex chartCol(charts);
    for (auto c = charts.begin(); c != charts.end(); ++c) saveCoverageData(*c, chartCol);
    if (coverages_.empty()) {
      logger()->LogFmt(LL_ERROR, "", "No row found for service %s.", serial_number.c_str());
      return false;
    }
    // The serial number was just reloaded, so the folder is compared again. If it is still the one
    // the caller locked, that lock is relied on and no second one is tried.
    if (!lockedSet.empty() && getChartMergeDirectory() == lockedSet) {
      setCheckOwed_.store(false);
      chartGetMergesetDataLocked();
    } else if (MergeSetLock other{getChartMergeDirectory(), std::try_to_lock}; other.owns_lock()) {
      setCheckOwed_.store(false);
      chartGetMergesetDataLocked();
    } else {
      // A new line, or the row moved to another subscription meanwhile; its
      // set is busy, and is not waited for under the line's lock. The full
      // packs count until the set is free and the line is refreshed again.
      logger()->LogFmt(LL_INFO, "", "The merged set of %s is busy; checked once it is free.",
                       serial_number.c_str());
      setCheckOwed_.store(true);
    }
  } else {
    saveCoverageData(*it, col);
  }
  refreshHold_.hold();
  // The iterator reads from this statement, and the branch for other lines still uses it just
  // above, so the query cannot be finished earlier.
  q.finish();

  wispdb db;
  history_.store(
      db.getValue1<int>("SELECT EXISTS (SELECT 1 FROM log WHERE unique_service_id=? AND version=?)",
                        unique_service_id_, version) != 0);
  updateSubsetEnabled();
  updateDownloadState();
  updateCountsAndState();
  return true;
}

void ServiceLine::loadCustomProcesses() {
  sqlite3pp::query q(wispdb::db_,
                     "SELECT process_name FROM customprocess WHERE product_item=? AND customer_number=? AND "
                     "unique_service_id=? AND version=?");
  q.bind(1, product_item);
  q.bind(2, customer_number);
  q.bind(3, unique_service_id_);
  q.bind(4, version);
  // The names are gathered in a local set and swapped in at the end. Readers that take the mutex
  // see the old list or the new one, never a half-filled one, and don't wait for the query.
  std::set<std::string> names;
  for (auto it = q.begin(); it != q.end(); ++it) names.insert((*it).get<std::string>(0));
  std::lock_guard<std::mutex> lock(customProcessLock_);
  customProcesses_.swap(names);
}

void ServiceLine::saveCommonData(const sqlite3pp::query::rows& row, const sql::SqlNameToIndex& col) {
  customer_number = getColumnValue(row, col, "customer_number");
  category = row.get<int>(col("category"));
  product_item = getColumnValue(row, col, "product_item");
  can_subset = row.get<long long>(col("can_subset")) != 0;
  // The row is chosen by the version, so it holds the same text; left as it
  // is, because the queues and the events read it without the line lock.
  version_start_date = getColumnValue(row, col, "version_start_date");
  version_end_date = getColumnValue(row, col, "version_end_date");
  // An empty date leaves the display text as it was; the start date below is handled alike.
  if (!version_end_date.empty()) displayEndDate_ = dateFormat(version_end_date);
  next_version_avail_date = getColumnValue(row, col, "next_version_avail_date");
  next_version_start_date = getColumnValue(row, col, "next_version_start_date");
  serial_number = getColumnValue(row, col, "serial_number");
  oracle_aircraft_tail_number = getColumnValue(row, col, "oracle_aircraft_tail_number");
  oracle_aircraft_manufacturer = getColumnValue(row, col, "oracle_aircraft_manufacturer");
  oracle_aircraft_model = getColumnValue(row, col, "oracle_aircraft_model");
  avionics_desc = getColumnValue(row, col, "avionics_desc");
  service_type = text(row, col, "service_type");
  why_disabled = getColumnValue(row, col, "why_disabled");
  destination_dir = getColumnValue(row, col, "destination_dir");
  display_version = getColumnValue(row, col, "display_version");
  data_revision = row.get<long long>(col("data_revision")) != 0;
  next_display_version = getColumnValue(row, col, "next_display_version");
  oem_package_filesize = int64(row, col, "oem_package_filesize");
  chart_product_code = getColumnValue(row, col, "chart_product_code");
  date_label_override = getColumnValue(row, col, "date_label_override");
  oem_package_name = getColumnValue(row, col, "oem_package_name");
  avionics_system = row.get<int>(col("avionics_system"));
  if (!version_start_date.empty()) displayStartDate_ = dateFormat(version_start_date);
}

// Appends one entry and relies on category being set already, so saveCommonData() has to run
// first.
void ServiceLine::saveCoverageData(const sqlite3pp::query::rows& row, const sql::SqlNameToIndex& col) {
  Coverage c;
  c.unique_service_id = text(row, col, "unique_service_id");
  c.service_code = text(row, col, "service_code");
  c.order_code = text(row, col, "order_code");
  c.reference_number = text(row, col, "reference_number");
  c.filename = text(row, col, "filename");
  c.file_size = int64(row, col, "file_size");
  c.file_crc = text(row, col, "file_crc");
  c.coverage_desc = text(row, col, "coverage_desc");
  c.coverage_image = text(row, col, "coverage_image");
  c.coverage_image_crc = text(row, col, "coverage_image_crc");
  if (category == 8) {
    for (int n = 1; n <= 4; ++n) {
      const std::string idx = std::to_string(n);
      const int64_t size = row.get<long long>(col("delta" + idx + "_filesize"));
      const std::string cycle = row.get<std::string>(col("delta" + idx + "_cycle"));
      // A delta slot counts only with both a size and a cycle. If two slots name the same cycle,
      // emplace keeps the first.
      if (size != 0 && !cycle.empty()) c.deltas.emplace(cycle, size);
    }
  }
  // prepareCoverages() may turn the name, size and CRC into those of a delta; this copy is what
  // useFullPacks() goes back to.
  c.full = {c.filename, c.file_size, c.file_crc};
  coverages_.push_back(std::move(c));
}

bool ServiceLine::updateSubsetEnabled() {
  // The early returns clear only subset_; the runway length and ICAO text keep their last values,
  // so subset_ has to be asked first.
  if (!can_subset || serial_number.empty()) {
    subset_.store(false);
    return false;
  }
  wispdb db;
  sqlite3pp::query q(wispdb::db_, "SELECT enabled, rwylen, icao FROM subset WHERE serial_number=?");
  q.bind(1, serial_number);
  auto it = q.begin();
  if (it == q.end()) {
    subset_.store(false);
    return false;
  }
  const auto row = *it;
  const bool enabledCol = row.get<long long>(0) != 0;
  // The cast lets one comparison catch both ends: a stored -1 becomes 4294967295 and is reset to 0
  // just as 30001 is, while 30000 is kept.
  uint32_t rwylen = static_cast<uint32_t>(row.get<int>(1));
  if (rwylen > 30000) {
    logger()->LogFmt(
        LL_WARN, "ServiceLine",
        "Runway length filter for terminal chart subsetting was out of range %d feet  reset to 0",
        static_cast<int>(rwylen));
    rwylen = 0;
  }
  subsetRwyLen_.store(rwylen);
  subsetIcao_ = row.get<std::string>(2);
  // A runway length alone switches subsetting on: enabled 0 with 5000 feet gives true, but enabled
  // 0 with 31000 gives false, as the length was reset to 0 above.
  const bool on = enabledCol || rwylen != 0;
  subset_.store(on);
  return on;
}

// Compares the members with a row and logs each difference as an error; neither side is changed.
void ServiceLine::checkCommonData(const sqlite3pp::query::rows& row, const sql::SqlNameToIndex& col) const {
  const std::string uid = row.get<std::string>(col("unique_service_id"));
  auto check = [&](const char* name, const std::string& mine) {
    const std::string stored = row.get<std::string>(col(name));
    if (stored != mine) {
      logger()->Log(LL_ERROR, "", std::string(name) + " for " + uid + " " + stored + " != " + mine);
    }
  };
  check("customer_number", customer_number);
  // Numbers are compared as text, so the stored value must read exactly like the member. For
  // can_subset that means "1" or "0": a stored 2 is reported, although saveCommonData() takes it
  // as true.
  check("category", std::to_string(category));
  check("product_item", product_item);
  check("can_subset", can_subset ? "1" : "0");
  check("version", version);
  check("version_start_date", version_start_date);
  check("version_end_date", version_end_date);
  check("next_version_avail_date", next_version_avail_date);
  check("next_version_start_date", next_version_start_date);
  check("serial_number", serial_number);
  check("oracle_aircraft_tail_number", oracle_aircraft_tail_number);
  check("oracle_aircraft_manufacturer", oracle_aircraft_manufacturer);
  check("oracle_aircraft_model", oracle_aircraft_model);
  check("avionics_desc", avionics_desc);
  check("service_type", service_type);
  check("why_disabled", why_disabled);
  check("destination_dir", destination_dir);
  check("display_version", display_version);
  check("next_display_version", next_display_version);
  check("oem_package_filesize", std::to_string(oem_package_filesize));
  check("oem_package_name", oem_package_name);
}

// Takes no lock itself, so the caller must see to it that no refresh replaces the texts and
// coverages meanwhile.
void ServiceLine::printData() const {
  std::ostream& out = std::cout;
  if (category == 8 && !serial_number.empty())
    out << "==== chart service " << serial_number << " ====\n";
  else if (!coverages_.empty())
    out << "==== service " << coverages_.front().unique_service_id << " " << version << " ====\n";
  else
    out << "==== service " << unique_service_id_ << " " << version << " (no coverage) ====\n";
  out << "state: " << state_.load() << " " << stateString() << "\ncustomer_number: " << customer_number
      << "\ncategory: " << category << "\nproduct_item: " << product_item << "\ncan_subset: " << can_subset
      << "\nversion: " << version << "\nversion_start_date: " << version_start_date
      << "\nversion_end_date: " << version_end_date << "\nserial_number: " << serial_number
      << "\navionics_desc: " << avionics_desc << "\nservice_type: " << service_type
      << "\nwhy_disabled: " << why_disabled << "\ndisplay_version: " << display_version
      << "\nnext_display_version: " << next_display_version
      << "\noem_package_filesize: " << oem_package_filesize << "\noem_package_name: " << oem_package_name
      << "\ndownloaded: " << downloaded_.load() << "\nhistory: " << history_.load()
      << "\nsubset: " << subset_.load() << "\n";
  for (const auto& c : coverages_) {
    // Shows the entry as it stands now: after prepareCoverages() the name and size may be those of
    // a delta, with an empty CRC. An empty from_version means that the full pack is to be fetched.
    out << "  coverage " << c.unique_service_id << " " << c.filename << " " << c.file_size << " "
        << c.file_crc << " from " << c.from_version << "\n";
    for (const auto& d : c.deltas) out << "    delta " << d.first << " " << d.second << "\n";
  }
}
