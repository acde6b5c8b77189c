// One services-list sync: request, response code, parse and the one-transaction
// rewrite of the customer's rows, then everything that depends on the list.
#include "CustomProcesses.h"
#include "LogMask.h"
#include "MakerEndpoints.h"
#include "SyncEvents.h"
#include "SyncNeighbours.h"
#include "chartSubset.h"
#include "getservices.h"
#include "httpcli.h"
#include "smart.h"
#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/exception/diagnostic_information.hpp>

#include <map>
#include <set>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// The tags sit in lookarounds, so the match is the number alone. For "0x0" the first alternative
// takes "0", fails on the "x" behind it, and the second then matches the whole text. The spelling
// is kept as sent, so runSync has to compare with both "0x0" and "0".
const char* const kResponseCodeExpr = "(?<=<response_code>)([-+]?\\d+|0x\\d+)(?=</response_code>)";
const char* const kResponseTextExpr = "(?<=<response_text>).*(?=</response_text>)";
// Services of this category also feed the coverage list that rewrite collects; the others go
// straight to their table row.
const int kChartCategory = 8;

// One matching field out of the three is enough. A single hit in the list sets Rewrite::appUpdate,
// which later decides whether runSync announces an application update.
bool isAppUpdateService(const service& s) {
  return s.order_code == "TOVA" || s.service_code == "TOVA" || s.unique_service_id == "1234";
}

// The 63 columns are filled by position, by the 63 binds of bindService. A column added, removed
// or moved here needs the same change there and in the placeholder list, or every later value
// lands in the wrong column.
const char* const kServicesInsert =
    "insert into services (unique_service_id, customer_number, category, service_code, order_code, "
    "product_item, reference_number, can_subset, filename, version, build_notes, file_size, file_crc, "
    "downloads_type, coverage, execute_download, service_renewal_date, version_start_date, version_end_date, "
    "next_version, next_version_avail_date, next_version_start_date, serial_number, mx20_cycle, tail_number, "
    "oracle_aircraft_tail_number, oracle_aircraft_manufacturer, oracle_aircraft_make, oracle_aircraft_model, "
    "oracle_aircraft_serial_number, abbr_prog_filesectors, avionics_desc, service_type, avionics_image, "
    "avionics_image_crc, media_image, media_image_crc, why_disabled, delta1_filesize, delta2_filesize, "
    "delta3_filesize, delta4_filesize, coverage_desc, destination_dir, coverage_image, delta1_cycle, "
    "delta2_cycle, delta3_cycle, delta4_cycle, display_version, next_display_version, oem_package_filesize, "
    "coverage_image_crc, honeywell_fms_level, oem_hide_after_programmed, chart_product_code, "
    "date_label_override, honeywell_full_signature, service_type_code, data_revision, oem_package_name, "
    "oem_package_filename, avionics_system) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, "
    "?, ?, ?, ?, ?, ?, ?, ?)";

// Filled by position from bindMedia. The first two columns come from the owning service, the other
// seven from the media entry itself.
const char* const kMediaInsert =
    "insert into media (unique_service_id, customer_number, required, card_size_min, card_size_max, "
    "file_format, card_type, filepath, media_not) values (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Binds in the column order above; the first failing bind's code, else 0.
int bindService(sqlite3pp::statement& st, const service& s) {
  // SQLite numbers its parameters from 1, so the index is raised before each bind.
  int i = 0;
  int rc = 0;
  // Once a bind has failed the remaining calls do nothing, so rc keeps the first error instead of
  // being overwritten by a later success.
  auto b = [&](const auto& v) {
    if (rc == 0) rc = st.bind(++i, v);
  };
  // An empty text is stored as NULL rather than ''. It still takes its position, so the binds
  // after it stay aligned with the columns.
  auto orNull = [&](const std::string& v) {
    if (rc == 0) rc = v.empty() ? st.bind(++i, nullptr) : st.bind(++i, v);
  };
  b(s.unique_service_id);
  b(s.customer_number);
  b(s.category);
  b(s.service_code);
  b(s.order_code);
  b(s.product_item);
  b(s.reference_number);
  b(s.can_subset);
  b(s.filename);
  b(s.version);
  b(s.build_notes);
  b(s.file_size);
  b(s.file_crc);
  b(s.downloads_type);
  b(s.coverage);
  b(s.execute_download);
  b(s.service_renewal_date);
  b(s.version_start_date);
  b(s.version_end_date);
  b(s.next_version);
  // A missing date becomes NULL in these two columns. In runExpiryUpdate the test
  // next_version_avail_date <> '' is not true for NULL, so such a row is never marked as expired.
  orNull(s.next_version_avail_date);
  orNull(s.next_version_start_date);
  b(s.serial_number);
  b(s.mx20_cycle);
  b(s.tail_number);
  b(s.oracle_aircraft_tail_number);
  b(s.oracle_aircraft_manufacturer);
  b(s.oracle_aircraft_make);
  b(s.oracle_aircraft_model);
  b(std::string());  // oracle_aircraft_serial_number: the reply has none
  b(s.abbr_prog_filesectors);
  // Goes to the column avionics_desc; here the field and the column have different names, so match
  // them by position.
  b(s.avionics);
  b(s.service_type);
  b(s.avionics_image);
  b(s.avionics_image_crc);
  b(s.media_image);
  b(s.media_image_crc);
  b(s.why_disabled);
  b(s.delta1_filesize);
  b(s.delta2_filesize);
  b(s.delta3_filesize);
  b(s.delta4_filesize);
  b(s.coverage_desc);
  b(s.destination_dir);
  b(s.coverage_image);
  b(s.delta1_cycle);
  b(s.delta2_cycle);
  b(s.delta3_cycle);
  b(s.delta4_cycle);
  b(s.display_version);
  b(s.next_display_version);
  b(s.oem_package_filesize);
  b(s.coverage_image_crc);
  b(s.honeywell_fms_level);
  b(s.oem_hide_after_programmed);
  b(s.chart_product_code);
  b(s.date_label_override);
  b(s.honeywell_full_signature);
  b(s.service_type_code);
  b(s.data_revision);
  b(s.oem_package_name);
  b(s.oem_package_filename);
  b(s.avionics_system);
  return rc;
}

// Works like bindService: positions count from 1 and the first error sticks. The service supplies
// the id and customer number that tie the media row to its service row.
int bindMedia(sqlite3pp::statement& st, const service& s, const media& m) {
  int i = 0;
  int rc = 0;
  auto b = [&](const auto& v) {
    if (rc == 0) rc = st.bind(++i, v);
  };
  b(s.unique_service_id);
  b(s.customer_number);
  b(m.required);
  b(m.card_size_min);
  b(m.card_size_max);
  b(m.file_format);
  b(m.card_type);
  b(m.filepath);
  b(m.media_not);
  return rc;
}

// Steps a bound statement to its end and makes it ready for the next row.
int runOnce(sqlite3pp::statement& st) {
  // An insert ends with SQLITE_DONE, which is turned into SQLITE_OK so that callers can treat
  // every non-zero code as a failure. The code is taken before the reset, whose own result is not
  // used.
  int rc = st.step();
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  st.reset();
  // A reset alone keeps the bound values; clearing them sets all parameters to NULL, so nothing of
  // this row can carry over into the next.
  st.clear_bindings();
  return rc;
}

}  // namespace

// What rewrite gathers while it inserts rows. storeReply uses it only after the commit, so a
// rolled back list has no effect outside the database.
struct getservices::Rewrite {
  std::vector<chartSubset::Coverage> coverages;
  // File names already seen for each serial number. The same file under two serial numbers counts
  // twice, under one serial number once.
  std::map<std::string, std::set<std::string>> coverageKeys;
  // Counts the stored services whose reply already gave a reason in why_disabled. Rows that
  // runExpiryUpdate marks later are not included.
  int disabled = 0;
  bool appUpdate = false;
};

// Must run inside the transaction that storeReply opened: it deletes the old rows before the new
// ones are in. It neither commits nor rolls back itself; false tells the caller to undo
// everything.
bool getservices::rewrite(const customer& cust, ServiceList& services, const std::string& user,
                          const std::string& pwhash, Rewrite& out) {
  wispdb db;
  const std::string& n = cust.customer_num;

  const int loginRc = db.execute("update logins set customer_number = ? where username = ? and passhash = ?",
                                 n, user, pwhash);
  // SQLite's result codes 100 and 101 mean a row or the end of a statement, so only 1 to 99 is
  // reported here. A failure is logged and the rewrite goes on, since the new rows do not depend
  // on this update.
  if (loginRc >= 1 && loginRc <= 99) {
    logger()->LogFmt(LL_ERROR, "",
                     "error while trying to update login table with customer number.  error code:%d",
                     loginRc);
  }

  // Deleting all of the customer's rows first means that services no longer in the reply disappear
  // too. The inserts below refill the four tables.
  for (const char* table : {"services", "media", "customer", "customprocess"}) {
    const int rc = db.RemoveTableData(table, n);
    if (rc != 0) {
      logger()->LogFmt(LL_ERROR, "", "error while trying to remove old rows of %s  rc:%d", table, rc);
      return false;
    }
  }

  const int custRc = db.execute(
      "insert into customer (customer_number, username, password_hash, page_generation_date, server_name, "
      "customer_id, email, customer_name) values (?, ?, ?, ?, ?, ?, ?, ?)",
      n, cust.username, pwhash, cust.datetime, cust.server_name, cust.customer_id, cust.email,
      cust.customer_name);
  if (custRc != 0) {
    logger()->LogFmt(LL_ERROR, "", "error while trying to insert data into customer table  rc:%d(0x%x)",
                     custRc, static_cast<unsigned>(custRc));
    // A reply without a customer number meets the row an earlier such reply left;
    // the new service rows go in beside the old ones.
    if (!(custRc == SQLITE_CONSTRAINT && n.empty())) return false;
  }

  // Both statements are prepared once and reused for every row; runOnce resets them in between.
  sqlite3pp::statement servicesInsert(wispdb::db_, kServicesInsert);
  sqlite3pp::statement mediaInsert(wispdb::db_, kMediaInsert);
  for (const auto& rec : services) {
    const service& s = *rec;
    if (s.category == kChartCategory) {
      // A chart entry whose product item equals its service code is left out completely: no
      // service row, no media, no coverage, and no part in the disabled count.
      if (s.product_item == s.service_code) continue;
      std::set<std::string>& files = out.coverageKeys[s.serial_number];
      // insert().second is false when the name was already in the set. Only the coverage entry is
      // dropped then; the service row is still inserted below. Three entries of one serial number
      // with files a, a and b give two coverages but three row inserts.
      if (!files.insert(s.filename).second) {
        logger()->LogFmt(LL_DBG2, "", "ignoring duplicate coverage [%s] [%s] [%s]\n",
                         s.unique_service_id.c_str(), s.service_code.c_str(), s.filename.c_str());
      } else {
        out.coverages.push_back({s.serial_number, s.service_code, s.version, s.version_end_date,
                                 s.coverage_desc, "", "", "", ""});
      }
    }
    if (isAppUpdateService(s)) out.appUpdate = true;

    int rc = bindService(servicesInsert, s);
    if (rc == 0) rc = runOnce(servicesInsert);
    // One row that cannot be stored fails the whole list, so a customer never ends up with part of
    // it.
    if (rc != 0) {
      logger()->LogFmt(LL_ERROR, "", "error while trying to insert data into services table  rc:%d(0x%x)", rc,
                       static_cast<unsigned>(rc));
      return false;
    }
    // Each table entry pairs a process name with a pointer to a member of service; s.*f.flag reads
    // that member from the current service.
    for (const CustomProcessFlag& f : customProcessFlags()) {
      if (AddCustomProcess(db, s.product_item, s.customer_number, s.unique_service_id, s.version, s.*f.flag,
                           f.name) != 0) {
        return false;
      }
    }
    for (const auto& m : s.mediaGroup) {
      rc = bindMedia(mediaInsert, s, *m);
      if (rc == 0) rc = runOnce(mediaInsert);
      if (wispdb::isError(rc)) return false;
    }
    if (!s.why_disabled.empty()) ++out.disabled;
  }
  return true;
}

// Opens the transaction, parses, rewrites, commits, and only then starts the work that relies on
// the new rows. The parsed services stay in the caller's list even on failure; runSync looks at
// whether that list is empty to choose its log message.
getservices::SyncResult getservices::storeReply(const std::string& reply, const std::string& user,
                                                const std::string& pwhash, customer& cust,
                                                ServiceList& stored, bool& appUpdate) {
  wispdb db;
  // Subset rows written by the parse belong to the same transaction, so a reply
  // that fails part-way leaves every table as it was.
  wispdb::transaction tx(db);
  if (!tx.active()) {
    logger()->LogFmt(LL_ERROR, "", "Unable to begin the services list rewrite  rc:%d", tx.begin_result());
    return SyncResult::StoreFailed;
  }
  // Tells a reply that was cut or malformed from one that lists nothing. It is tested before the
  // count, because a half-read list with a positive count would otherwise replace the full stored
  // one.
  bool complete = false;
  const int count = ParseSubscriptions(reply, stored, cust, complete);
  if (!complete) {
    tx.rollback();
    logger()->LogFmt(LL_ERROR, "",
                     "The services list of %s could not be read completely; the stored list is kept.",
                     user.c_str());
    return SyncResult::ParseFailed;
  }
  // An empty list does not delete anything: the rewrite is not reached and the customer's earlier
  // rows remain.
  if (count == 0) {
    tx.rollback();
    return SyncResult::NoServices;
  }
  Rewrite out;
  if (!rewrite(cust, stored, user, pwhash, out)) {
    tx.rollback();
    logger()->LogFmt(LL_ERROR, "", "The services list of %s could not be stored; the stored list is kept.",
                     user.c_str());
    return SyncResult::StoreFailed;
  }
  const int rc = tx.commit();
  if (rc != 0) {
    logger()->LogFmt(LL_ERROR, "", "The services list of %s could not be committed  rc:%d", user.c_str(), rc);
    return SyncResult::StoreFailed;
  }
  // Set only after the commit, so on every other path the caller's flag keeps its initial false.
  appUpdate = out.appUpdate;
  // Has to follow the rewrite, because the freshly inserted rows carry only the reasons the reply
  // gave and must be checked against the clock.
  runExpiryUpdate();
  if (!out.coverages.empty()) chartSubset::updateCoverageInfo(out.coverages);
  disabledCount_ = out.disabled;
  return SyncResult::Stored;
}

// Gives a reason to rows that have none, whose end date has passed and for which a next version
// date is known. There is no customer filter, so the rows of all customers are checked. SQLite's
// 'NOW' is UTC, and a date it cannot read yields NULL, which leaves the row unchanged.
void getservices::runExpiryUpdate() {
  wispdb().execute(
      "update services set why_disabled = ? where (why_disabled is null or why_disabled = '') and "
      "version_end_date <> '' and next_version_avail_date <> '' and "
      "datetime(version_end_date) < datetime('NOW')",
      why_disabled_text);
}

// The first call for a serial number writes its row; while that number is in savedSubsets_,
// further calls return at once and the first values stand. The result is 1 in either case.
int getservices::saveSubset(const std::string& serial, unsigned runwayLength, const std::string& x1,
                            const std::string& y1, const std::string& x2, const std::string& y2, bool on,
                            const std::string& whiteList) {
  if (savedSubsets_.count(serial) > 0) return 1;
  // The values follow the column list, not the parameter list: runwayLength is the second
  // parameter but is bound sixth.
  const int rc = wispdb().execute(
      "insert or replace into subset (serial_number, x1, y1, x2, y2, rwylen, enabled, icao) "
      "values (?, ?, ?, ?, ?, ?, ?, ?)",
      serial, x1, y1, x2, y2, runwayLength, on, whiteList);
  if (rc != 0) {
    logger()->LogFmt(LL_ERROR, "", "Failed to update subset info for [%s]:[%d]", serial.c_str(), rc);
  }
  savedSubsets_.insert(serial);
  return 1;
}

getservices::SyncResult getservices::runSync(const std::string& userIn, const std::string& pwhashIn) {
  // Checked before the lock so that a stopping service does not queue behind a running sync, and
  // again after it because the stop may have come during the wait.
  if (stop_) return SyncResult::Stopped;
  std::lock_guard<std::mutex> lock(syncLock_);
  if (stop_) return SyncResult::Stopped;

  SyncEvents& events = SyncEvents::current();
  SyncNeighbours& neighbours = SyncNeighbours::current();
  std::string user = userIn;
  std::string pwhash = pwhashIn;
  SyncResult result = SyncResult::Exception;
  try {
    std::string storedCust;
    wispdb db;
    // One given value is enough to look up the customer number with it; the last login is used
    // only when both are empty. Either way both must be present afterwards, or the sync ends with
    // NoLogin before any request is made.
    if (!user.empty() || !pwhash.empty()) {
      db.getCustnum(user, pwhash, storedCust);
    } else {
      db.getLastLogin(user, pwhash, storedCust);
    }
    if (user.empty() || pwhash.empty()) {
      logger()->Log(LL_INFO, "", "No previous login information found.");
      return SyncResult::NoLogin;
    }
    logger()->LogFmt(LL_INFO, "", "Downloading services for %s.", user.c_str());

    // Filled by the parse. Until then only storedCust, read from the database, names the customer,
    // so most failure events below use that one.
    customer cust;
    ServiceList services;
    // The url carries the pass hash, so it may be logged only through LogMask::maskUrl.
    const std::string url =
        maker::MakerUrl(maker::Endpoint::GetServicesList).set("username", user).set("pwhash", pwhash).str();
    httpcli http;
    http.setTimeout(180);
    events.userMessage("Background refreshing in progress...");

    std::string reply;
    bool appUpdate = false;
    // Separates a store that threw from one that returned StoreFailed. Both end with the same
    // result, but after an exception the neighbour update, the refresh event and the expiry update
    // are skipped.
    bool rewriteThrew = false;
    if (http.get(url.c_str(), reply) != httpcli::RC_OK) {
      neighbours.updateUser(user);
      events.refreshNeeded(cust.customer_num, 1000);
      logger()->LogFmt(LL_ERROR, user.c_str(), "Failed to get service list  online status:%s",
                       http.isOnline() ? "ONLINE" : "OFFLINE");
      result = SyncResult::RequestFailed;
    } else {
      const std::string code = getXMLResponseString(reply, kResponseCodeExpr);
      // Any other text counts as an error, an empty one included, and the reply is then not
      // parsed.
      if (code != "0x0" && code != "0") {
        const std::string text = getXMLResponseString(reply, kResponseTextExpr);
        if (!text.empty()) {
          events.genericError(storedCust, text);
          logger()->LogFmt(LL_WARN, "", "Services list returned an error: '%s' code:%s", text.c_str(),
                           code.c_str());
        }
        // Sent with or without an error text; the generic error above goes out only when there is
        // a text to show.
        events.noServices(storedCust, 1000);
        logger()->LogFmt(LL_WARN, "",
                         "The customer: '%s' '%s' has no services associated with it.  Contact Quorvane to "
                         "resolve.",
                         storedCust.c_str(), user.c_str());
        logger()->LogFmt(LL_DBG2, "getservices::downloadservicesdata_thread",
                         "getserviceslist.php returned: %s", text.c_str());
        result = SyncResult::ErrorCode;
      } else {
        // Catching here rather than in the outer handler lets the run continue to the smart sync
        // at the end.
        try {
          result = storeReply(reply, user, pwhash, cust, services, appUpdate);
        } catch (const std::exception& ex) {
          // The rewrite's transaction was rolled back on the way out; the stored rows stay.
          logger()->LogFmt(LL_ERROR, "", "Error: exception caught: %s", ex.what());
          result = SyncResult::StoreFailed;
          rewriteThrew = true;
        }
        // A malformed reply parses to no service just like an empty list.
        if (result == SyncResult::NoServices || (result == SyncResult::ParseFailed && services.empty())) {
          logger()->LogFmt(LL_WARN, "",
                           "The customer: '%s' '%s' has no services associated with it.  Contact Quorvane to "
                           "resolve.",
                           storedCust.c_str(), user.c_str());
          logger()->LogFmt(LL_DBG1, "", "no services error: '%s'", LogMask::maskUrl(url).c_str());
          logger()->LogFmt(LL_DBG1, "", "no services error: '%s'", reply.c_str());
        }
        if (!rewriteThrew && (result == SyncResult::ParseFailed || result == SyncResult::StoreFailed)) {
          // The stored rows stay; the user's lines are rebuilt from them.
          neighbours.updateUser(user);
          events.refreshNeeded(storedCust, 1000);
        }
      }
    }

    if (rewriteThrew) {
      // The rewrite was cut short: on to the smart folders.
    } else if (result != SyncResult::Stored) {
      // Reached after a failed request, an error code, an empty list or a failed store. Stored
      // services can pass their end date without a new list, so they are checked here as well.
      runExpiryUpdate();
      logger()->LogFmt(LL_INFO, "", "Services list parsing returned no records %s.", user.c_str());
    } else {
      const std::string& n = cust.customer_num;
      // The list is already committed, so a failure in this follow-up work is only logged and the
      // result stays Stored.
      try {
        neighbours.updateUser(user);
        logger()->LogFmt(LL_DBG1, "", "%d new services are updated and ready for %s",
                         static_cast<int>(services.size()), user.c_str());
        if (!events.hubReady()) {
          logger()->LogFmt(LL_WARN, "", "Unable to send refresh event %s", n.c_str());
        } else {
          const int count = static_cast<int>(services.size());
          logger()->LogFmt(
              LL_DBG2, user.c_str(),
              "EV_APP_UPDATE_READY   services_count:%d   whydisabled_count:%d    "
              "bSendAppUpdateEvent:%d   %s",
              count, disabledCount_, appUpdate ? 1 : 0,
              appUpdate ? "GUI MANDATORY update application" : "Regular application update needed...");
          // True when all but one of the services are disabled. With 5 services and 4 disabled the
          // difference is 1 and the update is sent as mandatory; with 2 disabled it is 3 and the
          // plain form is sent.
          if (appUpdate && count - disabledCount_ == 1) {
            events.appUpdateReady(n, true);
            logger()->Log(LL_INFO, "", "KEL mandatory application update message displayed.");
          } else if (appUpdate) {
            events.appUpdateReady(n, false);
          }
          events.refreshNeeded(n, 1000);
          // Needs the parsed services, so it has to come before the list is cleared below.
          getChangedImages(services);
        }
        services.clear();
        neighbours.updateDevices(n);
      } catch (const std::exception& ex) {
        logger()->LogFmt(LL_ERROR, "", "Error: exception caught: %s", ex.what());
      }
    }

    // Runs for every result that gets this far, failed requests included. An exception from here
    // changes the result to Exception even when the list was stored.
    smart::Instance()->syncwithquorvane("", user, pwhash);
  } catch (const boost::exception& ex) {
    // This handler comes first because exceptions thrown through Boost often derive from
    // std::exception too, and the first match wins; here the extra diagnostic data is kept.
    logger()->LogFmt(LL_ERROR, "", "Get services exception caught: %s",
                     boost::diagnostic_information(ex).c_str());
    return SyncResult::Exception;
  } catch (const std::exception& ex) {
    logger()->LogFmt(LL_ERROR, "", "Get services exception caught: %s", ex.what());
    return SyncResult::Exception;
  } catch (...) {
    // Takes whatever the two handlers above do not match, so nothing thrown inside the try block
    // reaches the caller.
    logger()->Log(LL_ERROR, "", "Get services exception caught");
    return SyncResult::Exception;
  }
  return result;
}
