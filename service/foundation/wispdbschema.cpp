// The schema of wisp.dat: its tables, view and index, their migrations, the
// default configuration rows, the purge of a customer's rows and the start-up repair.
#include "kelversion.h"
#include "wispdb.h"
#include "wisplog.h"

#include <map>
#include <vector>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// The services-list sync inserts by position, so this order is part of the file format.
const char* const kServicesColumns[][2] = {
    {"unique_service_id", "VARCHAR"},
    {"customer_number", "VARCHAR"},
    {"category", "INTEGER"},
    {"service_code", "VARCHAR"},
    {"order_code", "VARCHAR"},
    {"product_item", "VARCHAR"},
    {"reference_number", "VARCHAR"},
    {"can_subset", "INTEGER"},
    {"filename", "VARCHAR"},
    {"version", "VARCHAR"},
    {"build_notes", "VARCHAR"},
    {"file_size", "INTEGER"},
    {"file_crc", "VARCHAR"},
    {"downloads_type", "VARCHAR"},
    {"coverage", "VARCHAR"},
    {"execute_download", "VARCHAR"},
    {"service_renewal_date", "DATETIME"},
    {"version_start_date", "DATETIME"},
    {"version_end_date", "DATETIME"},
    {"next_version", "VARCHAR"},
    {"next_version_avail_date", "DATETIME"},
    {"next_version_start_date", "DATETIME"},
    {"serial_number", "VARCHAR"},
    {"mx20_cycle", "VARCHAR"},
    {"tail_number", "VARCHAR"},
    {"oracle_aircraft_tail_number", "VARCHAR"},
    {"oracle_aircraft_manufacturer", "VARCHAR"},
    {"oracle_aircraft_make", "VARCHAR"},
    {"oracle_aircraft_model", "VARCHAR"},
    {"oracle_aircraft_serial_number", "VARCHAR"},
    {"abbr_prog_filesectors", "INTEGER"},
    {"avionics_desc", "VARCHAR"},
    {"service_type", "VARCHAR"},
    {"avionics_image", "VARCHAR"},
    {"avionics_image_crc", "VARCHAR"},
    {"media_image", "VARCHAR"},
    {"media_image_crc", "VARCHAR"},
    {"why_disabled", "VARCHAR"},
    {"delta1_filesize", "INTEGER"},
    {"delta2_filesize", "INTEGER"},
    {"delta3_filesize", "INTEGER"},
    {"delta4_filesize", "INTEGER"},
    {"coverage_desc", "VARCHAR"},
    {"destination_dir", "VARCHAR"},
    {"coverage_image", "VARCHAR"},
    {"delta1_cycle", "VARCHAR"},
    {"delta2_cycle", "VARCHAR"},
    {"delta3_cycle", "VARCHAR"},
    {"delta4_cycle", "VARCHAR"},
    {"display_version", "VARCHAR"},
    {"next_display_version", "VARCHAR"},
    {"oem_package_filesize", "INTEGER"},
    {"coverage_image_crc", "VARCHAR"},
    {"honeywell_fms_level", "VARCHAR"},
    {"oem_hide_after_programmed", "VARCHAR"},
    {"chart_product_code", "VARCHAR"},
    {"date_label_override", "VARCHAR"},
    {"honeywell_full_signature", "VARCHAR"},
    {"service_type_code", "VARCHAR"},
    {"data_revision", "INTEGER"},
    {"oem_package_name", "VARCHAR"},
    {"oem_package_filename", "VARCHAR"},
    {"avionics_system", "INTEGER"},
};
// Counted by position: indexes 0 to 5, unique_service_id to product_item, become NOT NULL, and
// reference_number at index 6 is the first that may be null. Inserting or moving a column among
// them shifts the constraint to another column.
const int kServicesNotNull = 6;

// Columns that files of older versions lack; added at the end, in this order.
const char* const kServicesLateColumns[][2] = {{"data_revision", "INTEGER"},
                                               {"oem_package_name", "VARCHAR"},
                                               {"oem_package_filename", "VARCHAR"},
                                               {"avionics_system", "INTEGER"}};

// Generates the statement from kServicesColumns so that a new table follows its order exactly. The
// list starts "unique_service_id VARCHAR NOT NULL, customer_number VARCHAR NOT NULL"; i drives
// both the comma and the NOT NULL limit.
std::string servicesSql() {
  std::string sql = "CREATE TABLE IF NOT EXISTS main.services (";
  int i = 0;
  for (const auto& col : kServicesColumns) {
    if (i > 0) sql += ", ";
    sql += col[0];
    sql += ' ';
    sql += col[1];
    if (i < kServicesNotNull) sql += " NOT NULL";
    ++i;
  }
  return sql + ")";
}

// Creation order at start-up; the view follows the two tables it joins.
const char* const kObjects[] = {"customer",    "media",         "services",     "configuration",
                                "log",         "logins",        "sessions",     "view_logsession",
                                "smartfolder", "customprocess", "coverage",     "subset",
                                "devices",     "alerts",        "alerts_files", "rw200charts"};

// Built once, on the first call, then shared by reference. A name added to kObjects needs an entry
// here under the same spelling, or InitTables returns false on a new file. A changed column list
// here reaches only new files; existing ones also need a step in UpdateSchema.
const std::map<std::string, std::string>& createStatements() {
  static const std::map<std::string, std::string> sql = {
      {"customer",
       "CREATE TABLE IF NOT EXISTS main.customer (customer_number VARCHAR NOT NULL UNIQUE, "
       "username VARCHAR NOT NULL, password_hash VARCHAR, "
       "last_updated DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, page_generation_date DATETIME, "
       "server_name VARCHAR, customer_id VARCHAR, email VARCHAR, customer_name VARCHAR)"},
      {"media",
       "CREATE TABLE IF NOT EXISTS main.media (unique_service_id VARCHAR NOT NULL, "
       "customer_number VARCHAR NOT NULL, required BOOL, card_size_min INTEGER, card_size_max INTEGER, "
       "file_format INTEGER, card_type INTEGER, filepath VARCHAR, media_not INTEGER)"},
      {"services", servicesSql()},
      {"configuration",
       "CREATE TABLE IF NOT EXISTS main.configuration ("
       "last_updated DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, parameter VARCHAR NOT NULL UNIQUE, "
       "value VARCHAR NOT NULL, comment VARCHAR)"},
      {"log",
       "CREATE TABLE IF NOT EXISTS main.log (customer_number VARCHAR, unique_service_id VARCHAR NOT NULL, "
       "version VARCHAR NOT NULL, event VARCHAR NOT NULL, log_level INTEGER NOT NULL DEFAULT 2, "
       "message VARCHAR NOT NULL, date DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)"},
      {"logins",
       "CREATE TABLE IF NOT EXISTS main.logins (username VARCHAR NOT NULL PRIMARY KEY, "
       "passhash VARCHAR NOT NULL, customer_number VARCHAR, save_login BOOL DEFAULT false, "
       "updated DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)"},
      {"sessions",
       "CREATE TABLE IF NOT EXISTS main.sessions (username VARCHAR NOT NULL, authid VARCHAR PRIMARY KEY, "
       "updated DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)"},
      {"view_logsession",
       "CREATE VIEW IF NOT EXISTS main.view_logsession AS SELECT l.username AS username, "
       "l.passhash AS passhash, s.authid AS authid, l.customer_number AS customer_number, "
       "l.save_login AS save_login, s.updated AS updated "
       "FROM logins l JOIN sessions s ON l.username = s.username"},
      {"smartfolder",
       "CREATE TABLE IF NOT EXISTS main.smartfolder (customer_number VARCHAR NOT NULL DEFAULT 0, "
       "folder_label VARCHAR NOT NULL, unique_service_id VARCHAR, "
       "last_updated DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)"},
      {"customprocess",
       "CREATE TABLE IF NOT EXISTS main.customprocess (product_item VARCHAR NOT NULL, "
       "process_name VARCHAR NOT NULL, customer_number VARCHAR, unique_service_id VARCHAR NOT NULL, "
       "version VARCHAR NOT NULL, "
       "UNIQUE (product_item, process_name, customer_number, unique_service_id, version))"},
      {"coverage",
       "CREATE TABLE IF NOT EXISTS main.coverage (serial_number VARCHAR NOT NULL, "
       "service_code VARCHAR NOT NULL, version VARCHAR NOT NULL, version_end_date DATETIME, "
       "description VARCHAR NOT NULL, x1 VARCHAR NOT NULL, y1 VARCHAR NOT NULL, x2 VARCHAR NOT NULL, "
       "y2 VARCHAR NOT NULL, updated DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "
       "UNIQUE (serial_number, service_code, version))"},
      {"subset",
       "CREATE TABLE IF NOT EXISTS main.subset (serial_number VARCHAR PRIMARY KEY NOT NULL, "
       "x1 VARCHAR NOT NULL, y1 VARCHAR NOT NULL, x2 VARCHAR NOT NULL, y2 VARCHAR NOT NULL, "
       "rwylen INTEGER NOT NULL, enabled BOOL DEFAULT false, icao VARCHAR DEFAULT '', "
       "updated DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)"},
      {"devices",
       "CREATE TABLE IF NOT EXISTS main.devices (media_id VARCHAR NOT NULL, customer_number VARCHAR NOT "
       "NULL, "
       "last_directory VARCHAR NOT NULL, updated DATETIME NOT NULL DEFAULT (DATETIME()))"},
      {"alerts",
       "CREATE TABLE IF NOT EXISTS main.alerts (id VARCHAR NOT NULL, customer_number VARCHAR NOT NULL, "
       "label VARCHAR, type VARCHAR, description VARCHAR, sub_header VARCHAR, start_date DATETIME, "
       "end_date DATETIME, url VARCHAR, url_description VARCHAR, read BOOL NOT NULL DEFAULT 0, "
       "PRIMARY KEY (customer_number, id))"},
      {"alerts_files",
       "CREATE TABLE IF NOT EXISTS main.alerts_files (alert_id VARCHAR NOT NULL, "
       "customer_number VARCHAR NOT NULL, name VARCHAR, description VARCHAR, "
       "PRIMARY KEY (customer_number, name))"},
      {"rw200charts",
       "CREATE TABLE IF NOT EXISTS main.rw200charts (unique_service_id VARCHAR NOT NULL UNIQUE, "
       "version VARCHAR NOT NULL, airports VARCHAR NOT NULL)"},
  };
  return sql;
}

const char* const kServicesIndexSql =
    "CREATE INDEX IF NOT EXISTS main.service_uid ON services (unique_service_id ASC)";

// Finds the table of an automatic index that misses entries ("... missing from index
// sqlite_autoindex_alerts_files_1" gives alerts_files).
const char* const kAutoindexExpr = "(?<=missing from index sqlite_autoindex_)\\w+(?=_\\d)";

// For table and column names placed in SQL text, since SQLite binds values but not identifiers. An
// inner quote is doubled: a"b becomes "a""b" and cannot end the identifier early.
std::string quoteIdentifier(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// The two results that mean the file's content is bad. checkandrepair calls nukedb on them, so
// adding a passing condition such as SQLITE_BUSY here would cost the user a good file.
bool isDamaged(int rc) { return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB; }

}  // namespace

std::string wispdb::getCreateTableSQL(const std::string& name) {
  const auto& all = createStatements();
  const auto it = all.find(name);
  return it != all.end() ? it->second : std::string();
}

// The view has a create statement too, so it is excluded by name: SQLite refuses a plain delete on
// a view. RemoveTableData relies on this test before it puts a table name into its SQL.
bool wispdb::isSchemaTable(const std::string& name) {
  return name != "view_logsession" && !getCreateTableSQL(name).empty();
}

// Needs an open database. One failed object makes the result false but stops neither the remaining
// objects nor the two calls at the end, which work on tables that a new file gets only from the
// loop.
bool wispdb::InitTables() {
  if (!isOpen()) {
    logger()->Log(LL_ERROR, "", "wispdb::InitTables() called before database was opened!");
    return false;
  }
  std::string err;
  // Runs ahead of the table work because SQLite cannot switch to WAL inside a transaction. A
  // failure is logged and start-up goes on in the journal mode the file already has.
  if (executeBound("PRAGMA journal_mode=WAL", Binder(), false, &err) != SQLITE_OK)
    logger()->LogFmt(LL_ERROR, "", "failed to set journal mode: %s", err.c_str());
  // Only now does the file have the index that commitStamp reads.
  setCommitProbe(getDbPath());
  logger()->LogFmt(LL_INFO, "", "Initializing tables [%s]", getDbPath().c_str());
  bool all = true;
  for (const char* name : kObjects) {
    if (!CreateTable(name, std::string(name) == "view_logsession")) all = false;
  }
  loadtabledefaults();
  cleanLogins();
  return all;
}

// Brings one object to its current form: an existing one goes through UpdateSchema, an absent one
// is created from the map. For an existing object, true means only that it was found, since
// UpdateSchema reports nothing back.
bool wispdb::CreateTable(const std::string& name, bool isView) {
  if (name.empty()) {
    logger()->Log(LL_ERROR, "", "CreateTable called with invalid argument.");
    return false;
  }
  const int count = getValue1<int>("select count(*) from sqlite_master where type = ? and name = ?",
                                   isView ? "view" : "table", name);
  if (count > 0) {
    UpdateSchema(name);
    return true;
  }
  const std::string sql = getCreateTableSQL(name);
  std::string err;
  const int rc = sql.empty() ? SQLITE_ERROR : executeBound(sql, Binder(), false, &err);
  if (rc != SQLITE_OK) {
    if (sql.empty()) err = "no such table in the schema";
    logger()->LogFmt(LL_ERROR, "", "error creating %s [%s] db execute failed [%d:%s]",
                     isView ? "view" : "table", name.c_str(), rc, err.c_str());
    return false;
  }
  // Reached only when the table has just been created. Lookups work without the index, only
  // slower, so its result does not affect the return value.
  if (name == "services") execute(kServicesIndexSql);
  return true;
}

// Decides from the CREATE text that SQLite keeps in sqlite_master, not from a version number.
// SQLite updates that text when a column is added, so the next start finds the name and leaves the
// table alone.
void wispdb::UpdateSchema(const std::string& name) {
  if (name != "services" && name != "customprocess") return;
  const std::string stored =
      getValue1<std::string>("select sql from sqlite_master where type = 'table' and name = ?", name);
  if (name == "services") {
    for (const auto& col : kServicesLateColumns) {
      // A plain substring test, which works because none of the four names is part of another
      // column's name: oem_package_name does not occur in oem_package_filename. A name added later
      // must keep to that, or its column would be taken for present.
      if (stored.find(col[0]) != std::string::npos) continue;
      // ADD COLUMN appends, so a file with the first 59 columns gets these as 60 to 63, their
      // places in kServicesColumns, which the positional insert counts on. None is NOT NULL, for
      // which SQLite would demand a default; rows already there read as null.
      execute(std::string("ALTER TABLE services ADD COLUMN ") + quoteIdentifier(col[0]) + " " + col[1]);
    }
    return;
  }
  if (stored.find("unique_service_id") == std::string::npos) {
    // Custom processes of older files cannot be told apart per service: rebuild them
    // and have the next services-list sync write both tables afresh.
    execute("DROP TABLE IF EXISTS main.customprocess");
    CreateTable("customprocess", false);
    execute("DELETE FROM services");
  }
}

// Rewrites the version row on each call but leaves the other settings to the user. With
// refresh_services_secs stored as 600, the insert of 3600 is refused and 600 stays; on a new file
// 3600 goes in.
void wispdb::loadtabledefaults() {
  static const char* const kDefaults[][3] = {
      {"refresh_services_secs", "3600", "refresh interval for automatic updates to services list"},
      {"category_all", "All", "All category shows all services this customer subscribed too"},
      {"filter_show_avionics", "0", "Hides the avionics filter"},
      {"filter_show_servicetype", "0", "Hides the Service Type filter"},
      {"kel.chartreport_all", "1", "Enables creation of terminal chart reports"},
  };
  transaction tx(*this, true);
  // Replace removes the row that holds the same parameter and inserts a new one, so last_updated
  // also moves to the current time.
  executeBound("insert or replace into configuration (parameter, value, comment) values (?, ?, ?)",
               binder("kel.version", KEL_APP_VERSION, "agents version number"), true);
  for (const auto& row : kDefaults) {
    // A plain insert: the UNIQUE key refuses it when the user's value is there.
    executeBound("insert into configuration (parameter, value, comment) values (?, ?, ?)",
                 binder(row[0], row[1], row[2]), true);
  }
  // SQLite by default undoes only the insert that broke the UNIQUE key and keeps the transaction
  // open, so the version row and any new defaults are committed in spite of refusals.
  tx.commit();
}

// An empty custnum skips the delete by customer, and then tables other than services are left
// untouched with SQLITE_OK. A number makes sense only for tables with a customer_number column:
// coverage has none, so SQLite rejects the delete there.
int wispdb::RemoveTableData(const std::string& table, const std::string& custnum) {
  if (!isSchemaTable(table)) {
    logger()->LogFmt(LL_ERROR, "", "RemoveTableData called for a table that is not in the schema: [%s]",
                     table.c_str());
    return SQLITE_ERROR;
  }
  const std::string quoted = quoteIdentifier(table);
  int rc = SQLITE_OK;
  if (!custnum.empty()) {
    logger()->LogFmt(LL_DBG2, "", "purging old data for table:%s  customer number:%s", table.c_str(),
                     custnum.c_str());
    rc = execute("delete from " + quoted + " where customer_number = ?", custnum);
  }
  if (table == "services") {
    logger()->LogFmt(LL_DBG2, "", "purging TOVA service from table:%s", table.c_str());
    // These rows go whatever their customer_number is, and also when custnum is empty.
    rc = execute("delete from services where service_code = ?", "TOVA");
  }
  return rc;
}

// Runs one integrity check and reindexes the tables it names. rc is both input and output: it
// changes only when a reindex runs. A sound database gives the single row "ok", which names no
// table, so the loop ends and the caller's earlier result stands.
void wispdb::integrityPass(int& rc) {
  std::vector<std::string> results;
  {
    // Rows are read first: a reindex while the check's statement is open would meet
    // that statement's lock.
    std::lock_guard<std::recursive_mutex> g(db_.mutex());
    // Declared after the guard, q is destroyed before the mutex is released, so the statement is
    // closed under the lock it ran under.
    sqlite3pp::query q(db_, "PRAGMA integrity_check");
    for (auto it = q.begin(); it != q.end(); ++it) results.push_back((*it).get<std::string>(0));
  }
  for (const std::string& row : results) {
    logger()->LogFmt(LL_DBG1, "", "integrity_check result: %s", row.c_str());
    // A row ending in "missing from index sqlite_autoindex_customer_1" gives customer, and
    // reindexing by table name rebuilds all indexes of that table. Several rows can name one
    // table, which is then reindexed once per row.
    const std::string table = rgxfind(kAutoindexExpr, row);
    if (table.empty()) break;
    rc = execute("reindex " + quoteIdentifier(table));
    isError(rc);
  }
}

// Vacuums, then makes up to two rounds of check and reindex, stopping once rc is SQLITE_OK. If
// vacuum gives SQLITE_BUSY (5) and both checks report "ok", rc stays 5, isDamaged(5) is false, and
// 5 is returned with the file kept. SQLite refuses VACUUM inside a transaction, so none may be
// open on this connection.
int wispdb::checkandrepair() {
  int rc = execute("vacuum");
  isError(rc);
  try {
    for (int pass = 0; pass < 2; ++pass) {
      integrityPass(rc);
      if (rc == SQLITE_OK) return SQLITE_OK;
    }
  } catch (const sqlite3pp::database_error& e) {
    logger()->LogFmt(LL_ERROR, "", "ERROR: exception caught: %s\n", e.what());
    if (!isDamaged(e.code())) {
      // Busy, locked or an I/O error says nothing about the file's content: keep it.
      logger()->LogFmt(LL_ERROR, "", "database check failed [%d], the file is kept: '%s'", e.code(),
                       getDbPath().c_str());
      return e.code();
    }
    logger()->Log(LL_ERROR, "", "Couldn't automatically fix the database - removing corrupt database");
    nukedb(true);
    // A thrown SQLITE_NOTADB (26) is also reported as SQLITE_CORRUPT (11); the path below returns
    // rc as it stands.
    return SQLITE_CORRUPT;
  }
  // Reached when both rounds left an error in rc, for instance a reindex that failed with
  // SQLITE_CORRUPT each time.
  if (isDamaged(rc)) {
    logger()->Log(LL_ERROR, "", "Couldn't automatically fix the database - removing corrupt database");
    nukedb(true);
  }
  return rc;
}
