/*
 * Pins down the schema that InitTables creates, and how it upgrades older databases, by asking
 * SQLite's own catalogue for the result. Helpers turn a table's description into comparable column
 * lists, and one ordered list of service columns serves both the fresh schema and the upgrade
 * test. The helpers query the static connection directly, so it must be open when they run.
 * Several tests call InitTables a second time after changing the data or tables, because the same
 * call has to create, upgrade and leave alone. The rest covers deleting a customer's rows and the
 * refusal of unknown table names.
 */
#include "DbFixture.h"

#include <gmock/gmock.h>

#include <map>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// One column as PRAGMA table_info reports it.
struct Col {
  // The fields keep the order of the select list in tableInfo, since rows are built by aggregate
  // initialisation.
  std::string name, type;
  int notnull;
  // The default as SQL text. No default reads as an empty string, while a default of the empty
  // string reads as two quote characters, as for icao in subset.
  std::string dflt;
  // Position within the primary key counted from 1, or 0 outside it. In alerts customer_number has
  // 1 and id has 2, so the key is (customer_number, id) although id is declared first.
  int pk;
  bool operator==(const Col& o) const {
    return name == o.name && type == o.type && notnull == o.notnull && dflt == o.dflt && pk == o.pk;
  }
};

// Lets a failed match print the columns in readable form; Google Test finds it because it shares
// the namespace of Col.
std::ostream& operator<<(std::ostream& os, const Col& c) {
  return os << c.name << " " << c.type << " nn=" << c.notnull << " dflt=" << c.dflt << " pk=" << c.pk;
}

std::vector<Col> tableInfo(const std::string& table) {
  std::vector<Col> cols;
  // The quotes around notnull are needed because NOTNULL is an operator keyword in SQLite.
  sqlite3pp::query q(wispdb::db_, "select name, type, \"notnull\", dflt_value, pk from pragma_table_info(?)");
  // Parameters count from 1, the result columns read below from 0.
  q.bind(1, table);
  for (auto it = q.begin(); it != q.end(); ++it) {
    const auto r = *it;
    cols.push_back(
        {r.get<std::string>(0), r.get<std::string>(1), r.get<int>(2), r.get<std::string>(3), r.get<int>(4)});
  }
  return cols;
}

std::vector<std::string> names(const std::vector<Col>& cols) {
  std::vector<std::string> n;
  for (const auto& c : cols) n.push_back(c.name);
  return n;
}

// The order matters, not only the names. The first 6 entries are the NOT NULL columns, and the
// last 4, from index 59 on, are those an old table lacks and gets appended. A new column therefore
// belongs at the end, and the counts 63 and 59 in the tests have to follow.
const char* const kServices[] = {"unique_service_id",
                                 "customer_number",
                                 "category",
                                 "service_code",
                                 "order_code",
                                 "product_item",
                                 "reference_number",
                                 "can_subset",
                                 "filename",
                                 "version",
                                 "build_notes",
                                 "file_size",
                                 "file_crc",
                                 "downloads_type",
                                 "coverage",
                                 "execute_download",
                                 "service_renewal_date",
                                 "version_start_date",
                                 "version_end_date",
                                 "next_version",
                                 "next_version_avail_date",
                                 "next_version_start_date",
                                 "serial_number",
                                 "mx20_cycle",
                                 "tail_number",
                                 "oracle_aircraft_tail_number",
                                 "oracle_aircraft_manufacturer",
                                 "oracle_aircraft_make",
                                 "oracle_aircraft_model",
                                 "oracle_aircraft_serial_number",
                                 "abbr_prog_filesectors",
                                 "avionics_desc",
                                 "service_type",
                                 "avionics_image",
                                 "avionics_image_crc",
                                 "media_image",
                                 "media_image_crc",
                                 "why_disabled",
                                 "delta1_filesize",
                                 "delta2_filesize",
                                 "delta3_filesize",
                                 "delta4_filesize",
                                 "coverage_desc",
                                 "destination_dir",
                                 "coverage_image",
                                 "delta1_cycle",
                                 "delta2_cycle",
                                 "delta3_cycle",
                                 "delta4_cycle",
                                 "display_version",
                                 "next_display_version",
                                 "oem_package_filesize",
                                 "coverage_image_crc",
                                 "honeywell_fms_level",
                                 "oem_hide_after_programmed",
                                 "chart_product_code",
                                 "date_label_override",
                                 "honeywell_full_signature",
                                 "service_type_code",
                                 "data_revision",
                                 "oem_package_name",
                                 "oem_package_filename",
                                 "avionics_system"};

// The service columns that are not VARCHAR are named in this list and the next. With 11 integer
// and 5 date columns, 63 - 16 = 47 remain that must be VARCHAR.
const char* const kIntegerServiceColumns[] = {
    "category",        "can_subset",      "file_size",       "abbr_prog_filesectors", "delta1_filesize",
    "delta2_filesize", "delta3_filesize", "delta4_filesize", "oem_package_filesize",  "data_revision",
    "avionics_system"};
const char* const kDateServiceColumns[] = {"service_renewal_date", "version_start_date", "version_end_date",
                                           "next_version_avail_date", "next_version_start_date"};

// SQLite reports a default as the text written in the schema, not as a computed time, so it can be
// compared exactly.
const char* const kNow = "CURRENT_TIMESTAMP";

class DbSchema : public DbFixture {
 protected:
  // Joins value and comment with a bar so that one string comparison covers both, as in "0|Hides
  // the avionics filter". The map also makes the result independent of the row order.
  std::map<std::string, std::string> configRows() {
    std::map<std::string, std::string> rows;
    sqlite3pp::query q(wispdb::db_, "select parameter, value, comment from configuration");
    for (auto it = q.begin(); it != q.end(); ++it)
      rows[(*it).get<std::string>(0)] = (*it).get<std::string>(1) + "|" + (*it).get<std::string>(2);
    return rows;
  }
  // The wrapper object under test. It is not the static wispdb::db_, the SQLite connection that
  // the helpers query and that therefore needs the class name in front.
  wispdb db_;
};

}  // namespace

TEST_F(DbSchema, FreshFileGetsEveryTableViewAndIndex) {
  ASSERT_TRUE(db_.InitTables());
  // The map below describes 14 tables and one view; services, checked separately, makes 15 tables.
  EXPECT_EQ(15, db_.getValue1<int>("select count(*) from sqlite_master where type = 'table'"));
  EXPECT_EQ(1, db_.getValue1<int>("select count(*) from sqlite_master where type = 'view' and name = "
                                  "'view_logsession'"));
  EXPECT_EQ("services", db_.getValue1<std::string>("select tbl_name from sqlite_master where type = 'index' "
                                                   "and name = 'service_uid'"));
  EXPECT_EQ("wal", db_.getValue1<std::string>("PRAGMA journal_mode"));

  // Each column is given as name, type, NOT NULL flag, default and key position, in the order of
  // declaration. Some key columns, such as authid in sessions, have a NOT NULL flag of 0, because
  // SQLite does not imply NOT NULL for such keys. The columns of view_logsession keep their types
  // but report neither NOT NULL nor a default, so save_login has "false" in logins and nothing in
  // the view.
  const std::map<std::string, std::vector<Col>> expected = {
      {"customer",
       {{"customer_number", "VARCHAR", 1, "", 0},
        {"username", "VARCHAR", 1, "", 0},
        {"password_hash", "VARCHAR", 0, "", 0},
        {"last_updated", "DATETIME", 1, kNow, 0},
        {"page_generation_date", "DATETIME", 0, "", 0},
        {"server_name", "VARCHAR", 0, "", 0},
        {"customer_id", "VARCHAR", 0, "", 0},
        {"email", "VARCHAR", 0, "", 0},
        {"customer_name", "VARCHAR", 0, "", 0}}},
      {"media",
       {{"unique_service_id", "VARCHAR", 1, "", 0},
        {"customer_number", "VARCHAR", 1, "", 0},
        {"required", "BOOL", 0, "", 0},
        {"card_size_min", "INTEGER", 0, "", 0},
        {"card_size_max", "INTEGER", 0, "", 0},
        {"file_format", "INTEGER", 0, "", 0},
        {"card_type", "INTEGER", 0, "", 0},
        {"filepath", "VARCHAR", 0, "", 0},
        {"media_not", "INTEGER", 0, "", 0}}},
      {"configuration",
       {{"last_updated", "DATETIME", 1, kNow, 0},
        {"parameter", "VARCHAR", 1, "", 0},
        {"value", "VARCHAR", 1, "", 0},
        {"comment", "VARCHAR", 0, "", 0}}},
      {"log",
       {{"customer_number", "VARCHAR", 0, "", 0},
        {"unique_service_id", "VARCHAR", 1, "", 0},
        {"version", "VARCHAR", 1, "", 0},
        {"event", "VARCHAR", 1, "", 0},
        {"log_level", "INTEGER", 1, "2", 0},
        {"message", "VARCHAR", 1, "", 0},
        {"date", "DATETIME", 1, kNow, 0}}},
      {"logins",
       {{"username", "VARCHAR", 1, "", 1},
        {"passhash", "VARCHAR", 1, "", 0},
        {"customer_number", "VARCHAR", 0, "", 0},
        {"save_login", "BOOL", 0, "false", 0},
        {"updated", "DATETIME", 1, kNow, 0}}},
      {"sessions",
       {{"username", "VARCHAR", 1, "", 0},
        {"authid", "VARCHAR", 0, "", 1},
        {"updated", "DATETIME", 1, kNow, 0}}},
      {"view_logsession",
       {{"username", "VARCHAR", 0, "", 0},
        {"passhash", "VARCHAR", 0, "", 0},
        {"authid", "VARCHAR", 0, "", 0},
        {"customer_number", "VARCHAR", 0, "", 0},
        {"save_login", "BOOL", 0, "", 0},
        {"updated", "DATETIME", 0, "", 0}}},
      {"smartfolder",
       {{"customer_number", "VARCHAR", 1, "0", 0},
        {"folder_label", "VARCHAR", 1, "", 0},
        {"unique_service_id", "VARCHAR", 0, "", 0},
        {"last_updated", "DATETIME", 1, kNow, 0}}},
      {"customprocess",
       {{"product_item", "VARCHAR", 1, "", 0},
        {"process_name", "VARCHAR", 1, "", 0},
        {"customer_number", "VARCHAR", 0, "", 0},
        {"unique_service_id", "VARCHAR", 1, "", 0},
        {"version", "VARCHAR", 1, "", 0}}},
      {"coverage",
       {{"serial_number", "VARCHAR", 1, "", 0},
        {"service_code", "VARCHAR", 1, "", 0},
        {"version", "VARCHAR", 1, "", 0},
        {"version_end_date", "DATETIME", 0, "", 0},
        {"description", "VARCHAR", 1, "", 0},
        {"x1", "VARCHAR", 1, "", 0},
        {"y1", "VARCHAR", 1, "", 0},
        {"x2", "VARCHAR", 1, "", 0},
        {"y2", "VARCHAR", 1, "", 0},
        {"updated", "DATETIME", 1, kNow, 0}}},
      {"subset",
       {{"serial_number", "VARCHAR", 1, "", 1},
        {"x1", "VARCHAR", 1, "", 0},
        {"y1", "VARCHAR", 1, "", 0},
        {"x2", "VARCHAR", 1, "", 0},
        {"y2", "VARCHAR", 1, "", 0},
        {"rwylen", "INTEGER", 1, "", 0},
        {"enabled", "BOOL", 0, "false", 0},
        {"icao", "VARCHAR", 0, "''", 0},
        {"updated", "DATETIME", 1, kNow, 0}}},
      {"devices",
       {{"media_id", "VARCHAR", 1, "", 0},
        {"customer_number", "VARCHAR", 1, "", 0},
        {"last_directory", "VARCHAR", 1, "", 0},
        {"updated", "DATETIME", 1, "DATETIME()", 0}}},
      {"alerts",
       {{"id", "VARCHAR", 1, "", 2},
        {"customer_number", "VARCHAR", 1, "", 1},
        {"label", "VARCHAR", 0, "", 0},
        {"type", "VARCHAR", 0, "", 0},
        {"description", "VARCHAR", 0, "", 0},
        {"sub_header", "VARCHAR", 0, "", 0},
        {"start_date", "DATETIME", 0, "", 0},
        {"end_date", "DATETIME", 0, "", 0},
        {"url", "VARCHAR", 0, "", 0},
        {"url_description", "VARCHAR", 0, "", 0},
        {"read", "BOOL", 1, "0", 0}}},
      {"alerts_files",
       {{"alert_id", "VARCHAR", 1, "", 0},
        {"customer_number", "VARCHAR", 1, "", 1},
        {"name", "VARCHAR", 0, "", 2},
        {"description", "VARCHAR", 0, "", 0}}},
      {"rw200charts",
       {{"unique_service_id", "VARCHAR", 1, "", 0},
        {"version", "VARCHAR", 1, "", 0},
        {"airports", "VARCHAR", 1, "", 0}}},
  };
  // The match covers order and number of columns, so an extra column fails as well as a missing
  // one. The table name is streamed because the loop would otherwise hide which one failed.
  for (const auto& t : expected) EXPECT_THAT(tableInfo(t.first), ElementsAreArray(t.second)) << t.first;

  const auto services = tableInfo("services");
  // Fatal on purpose, since the checks below index and classify the columns on the basis of this
  // count.
  ASSERT_EQ(63u, services.size());
  EXPECT_THAT(names(services), ElementsAreArray(kServices));
  // Columns are erased from this map once their type has been checked, so whatever is left at the
  // end must be VARCHAR. A listed name that is not in the table makes operator[] insert an empty
  // type, which then fails the comparison.
  std::map<std::string, std::string> types;
  for (size_t i = 0; i < services.size(); ++i) {
    types[services[i].name] = services[i].type;
    // Only the first 6 columns, up to product_item, are mandatory; the inserts into services
    // further down fill exactly these.
    EXPECT_EQ(i < 6 ? 1 : 0, services[i].notnull) << services[i].name;
    EXPECT_EQ("", services[i].dflt) << services[i].name;
  }
  for (const char* c : kIntegerServiceColumns) {
    EXPECT_EQ("INTEGER", types[c]) << c;
    types.erase(c);
  }
  for (const char* c : kDateServiceColumns) {
    EXPECT_EQ("DATETIME", types[c]) << c;
    types.erase(c);
  }
  for (const auto& t : types) EXPECT_EQ("VARCHAR", t.second) << t.first;

  // The unique constraints the writers rely on.
  EXPECT_EQ(0, db_.execute("insert into customprocess values ('p', 'n', 'c', 'u', 'v')"));
  EXPECT_EQ(SQLITE_CONSTRAINT, db_.execute("insert into customprocess values ('p', 'n', 'c', 'u', 'v')"));
  EXPECT_EQ(0, db_.execute("insert into rw200charts values ('u', 'v', 'a')"));
  // Version and airports differ from the first row, so the refusal shows that unique_service_id
  // alone has to be unique.
  EXPECT_EQ(SQLITE_CONSTRAINT, db_.execute("insert into rw200charts values ('u', 'w', 'b')"));
}

TEST_F(DbSchema, DefaultRowsAreLoadedOnceAndKeepStoredValues) {
  ASSERT_TRUE(db_.InitTables());
  const std::map<std::string, std::string> fresh = {
      {"kel.version", "3.14.0.60|agents version number"},
      {"refresh_services_secs", "3600|refresh interval for automatic updates to services list"},
      {"category_all", "All|All category shows all services this customer subscribed too"},
      {"filter_show_avionics", "0|Hides the avionics filter"},
      {"filter_show_servicetype", "0|Hides the Service Type filter"},
      {"kel.chartreport_all", "1|Enables creation of terminal chart reports"},
  };
  // Comparing whole maps also catches a surplus parameter.
  EXPECT_EQ(fresh, configRows());

  ASSERT_EQ(0,
            db_.execute("update configuration set value = '7200' where parameter = 'refresh_services_secs'"));
  // Stands for a database written by another version. Unlike the refresh interval, which keeps its
  // stored 7200, this value has to be brought back to the current one by the next InitTables.
  ASSERT_EQ(0, db_.execute("update configuration set value = '1.0' where parameter = 'kel.version'"));
  ASSERT_TRUE(db_.InitTables());
  const auto again = configRows();
  // Still 6 parameters: the second run neither adds one nor drops one.
  EXPECT_EQ(6u, again.size());
  EXPECT_EQ("7200|refresh interval for automatic updates to services list",
            again.at("refresh_services_secs"));
  EXPECT_EQ("3.14.0.60|agents version number", again.at("kel.version"));
}

TEST_F(DbSchema, OldServicesTableGainsTheLateColumnsAtItsEnd) {
  std::string sql = "create table services (";
  // Builds "unique_service_id VARCHAR, customer_number VARCHAR, ..." with a separator before every
  // name but the first. It stops after index 58, service_type_code, so the 4 late columns from
  // data_revision on are absent.
  for (int i = 0; i < 59; ++i) sql += std::string(i ? ", " : "") + kServices[i] + " VARCHAR";
  ASSERT_EQ(0, db_.execute(sql + ")"));
  // Two values are enough because this old table has no NOT NULL columns. The row is there to show
  // that the upgrade keeps existing data.
  ASSERT_EQ(0, db_.execute("insert into services (unique_service_id, customer_number) values ('u1', 'c1')"));

  ASSERT_TRUE(db_.InitTables());
  const auto cols = tableInfo("services");
  ASSERT_EQ(63u, cols.size());
  // SQLite appends an added column at the end, so the 4 columns must be added in the order of
  // kServices for this to match.
  EXPECT_THAT(names(cols), ElementsAreArray(kServices));
  // Only added columns are checked for their type. The old ones were all declared VARCHAR above,
  // category included, so the type checks for a fresh table do not apply here.
  EXPECT_EQ("INTEGER", cols[59].type);
  EXPECT_EQ("VARCHAR", cols[60].type);
  EXPECT_EQ("INTEGER", cols[62].type);
  EXPECT_EQ(1, db_.getValue1<int>("select count(*) from services"));

  // SQLite rewrites this stored statement whenever a column is added, so identical text after
  // another InitTables proves that the upgrade is not applied twice.
  const std::string before =
      db_.getValue1<std::string>("select sql from sqlite_master where name = 'services'");
  ASSERT_TRUE(db_.InitTables());
  EXPECT_EQ(before, db_.getValue1<std::string>("select sql from sqlite_master where name = 'services'"));
}

TEST_F(DbSchema, CustomProcessWithoutServiceIdIsRebuiltAndServicesEmptied) {
  ASSERT_TRUE(db_.InitTables());
  // Fills the 6 mandatory columns, so that there is a services row whose removal can be seen.
  ASSERT_EQ(0,
            db_.execute("insert into services (unique_service_id, customer_number, category, service_code, "
                        "order_code, product_item) values ('u', 'c', 1, 's', 'o', 'p')"));
  ASSERT_EQ(0, db_.execute("drop table customprocess"));
  // The old shape, recognisable by the lack of unique_service_id. Its rows cannot be carried over,
  // since the new table requires a service id and a version that they do not have.
  ASSERT_EQ(0, db_.execute("create table customprocess (product_item VARCHAR, process_name VARCHAR)"));
  ASSERT_EQ(0, db_.execute("insert into customprocess values ('p', 'oem_metadata')"));

  ASSERT_TRUE(db_.InitTables());
  EXPECT_THAT(names(tableInfo("customprocess")),
              ElementsAre("product_item", "process_name", "customer_number", "unique_service_id", "version"));
  EXPECT_EQ(0, db_.getValue1<int>("select count(*) from customprocess"));
  // The rebuild has to empty services as well, although that table itself already had the right
  // columns.
  EXPECT_EQ(0, db_.getValue1<int>("select count(*) from services"));
}

TEST_F(DbSchema, RemoveTableDataPurgesACustomerAndTheUpdateService) {
  ASSERT_TRUE(db_.InitTables());
  const char* insert =
      "insert into services (unique_service_id, customer_number, category, service_code, order_code, "
      "product_item) values (?, ?, 1, ?, 'o', 'p')";
  // The three rows are a for C1, b for C2, and t for C2 with the service code TOVA. They let the
  // two kinds of removal below be told apart.
  ASSERT_EQ(0, db_.execute(insert, "a", "C1", "NAV"));
  ASSERT_EQ(0, db_.execute(insert, "b", "C2", "NAV"));
  ASSERT_EQ(0, db_.execute(insert, "t", "C2", "TOVA"));
  ASSERT_EQ(0, db_.execute("insert into media (unique_service_id, customer_number) values ('a', 'C1'), ('b', "
                           "'C2')"));

  // With an empty customer number only the TOVA row goes, which leaves a and b.
  EXPECT_EQ(0, db_.RemoveTableData("services", ""));
  EXPECT_EQ(2, db_.getValue1<int>("select count(*) from services"));
  // Removes a, the row of C1. group_concat then joins all remaining ids into one string, so "b"
  // proves both which row is left and that it is the only one.
  EXPECT_EQ(0, db_.RemoveTableData("services", "C1"));
  EXPECT_EQ("b", db_.getValue1<std::string>("select group_concat(unique_service_id) from services"));
  EXPECT_EQ(0, db_.RemoveTableData("media", "C2"));
  EXPECT_EQ("a", db_.getValue1<std::string>("select group_concat(unique_service_id) from media"));

  // Only the schema's own tables can be named.
  EXPECT_EQ(SQLITE_ERROR, db_.RemoveTableData("media; drop table services", "C1"));
  // A view is part of the schema but not a table whose rows can be deleted, so it is refused too.
  EXPECT_EQ(SQLITE_ERROR, db_.RemoveTableData("view_logsession", "C1"));
  EXPECT_EQ(1, db_.getValue1<int>("select count(*) from services"));
}

TEST_F(DbSchema, CreateTableNamesOnlyTheSchema) {
  // An empty statement is the sign for an unknown table; CreateTable has to turn this case into
  // false and a log line.
  EXPECT_EQ("", wispdb::getCreateTableSQL("nosuch"));
  EXPECT_FALSE(db_.CreateTable("", false));
  EXPECT_FALSE(db_.CreateTable("nosuch", false));
  EXPECT_TRUE(logHas("CreateTable called with invalid argument."));
  EXPECT_TRUE(logHas("error creating table [nosuch]"));
}

TEST_F(DbSchema, InitTablesNeedsAnOpenDatabase) {
  // Closes the shared connection although db_ still exists: the object's lifetime does not keep
  // the database open, so InitTables has to check for itself.
  ASSERT_TRUE(wispdb::close_wispdb());
  EXPECT_FALSE(db_.InitTables());
  EXPECT_TRUE(logHas("wispdb::InitTables() called before database was opened!"));
}
