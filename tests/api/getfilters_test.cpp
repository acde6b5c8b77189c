// The filter lists over a real store whose services table allows a missing service code,
// as a store written by an earlier version may.
#include "getfilters.h"
#include "../sync/ConfigDb.h"
#include "TempDir.h"
#include "wispdb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class FilterLists : public ::testing::Test {
 protected:
  // Both settings are written into the store that db_ has already opened, since fixture members
  // are built before SetUp() runs.
  void SetUp() override {
    ConfigDb::set("filter_show_avionics", "1");
    ConfigDb::set("filter_show_servicetype", "1");
    wispdb db;
    // The old table has to give up its name before the copy can take it. WHERE 0 copies no rows,
    // so the three inserts below are the whole content.
    ASSERT_EQ(0, db.execute("ALTER TABLE services RENAME TO services_required"));
    // The copy has the columns without their constraints.
    ASSERT_EQ(0, db.execute("CREATE TABLE services AS SELECT * FROM services_required WHERE 0"));
    ASSERT_EQ(0, db.execute("DROP TABLE services_required"));
    const char* const sql =
        "INSERT INTO services (unique_service_id, customer_number, service_code, avionics_desc, "
        "service_type, "
        "oracle_aircraft_tail_number) VALUES (?, ?, ?, ?, ?, ?)";
    ASSERT_EQ(0, db.execute(sql, "U1", "C1", "NAV", "GNS 530", "Nav", "N1"));
    // A null pointer is stored as SQL NULL. In SQL a comparison such as NULL <> 'TOVA' is not
    // true, so a plain inequality filter would drop this row too; the expected lists still contain
    // its G1000, Charts and N2.
    ASSERT_EQ(0, db.execute(sql, "U2", "C1", nullptr, "G1000", "Charts", "N2"));
    // The values of this row, Update, App and N3, appear in none of the expected lists.
    ASSERT_EQ(0, db.execute(sql, "TOVA", "C1", "TOVA", "Update", "App", "N3"));
    ASSERT_EQ(0, db.execute("INSERT INTO smartfolder (customer_number, folder_label, unique_service_id) "
                            "VALUES ('C1', 'F', 'U2')"));
  }
  // The status is checked with EXPECT because ASSERT cannot be used in a function that returns a
  // value; the type is printed on failure.
  std::string list(const char* type) {
    std::string reply;
    EXPECT_EQ(200, getfilters().getFilter("C1", type, "", reply)) << type;
    return reply;
  }

  testsupport::TempDir dir_;
  ConfigDb db_{dir_.path()};
};

// The replies are compared as exact text, so order counts too: "All" comes first, then the values
// sorted. G1000 precedes GNS 530 although it was inserted second.
TEST_F(FilterLists, OnlyTheUpdateServiceIsLeftOut) {
  EXPECT_EQ("{\"avionics\":[\"All\",\"G1000\",\"GNS 530\"]}", list("avionics"));
  EXPECT_EQ("{\"servicetype\":[\"All\",\"Charts\",\"Nav\"]}", list("servicetype"));
  EXPECT_EQ(
      "{\"aircraft\":[{ \"customer_facing\": \"All\", \"internal_only\": \"All\" },"
      "{ \"customer_facing\": \"N1\", \"internal_only\": \"N1\" },"
      "{ \"customer_facing\": \"N2\", \"internal_only\": \"N2\" }]}",
      list("aircraft"));
  // Folder F holds only U2, so N1 drops out of the list and just "All" and N2 remain.
  EXPECT_EQ(
      "{\"aircraft\":[{ \"customer_facing\": \"All\", \"internal_only\": \"All\" },"
      "{ \"customer_facing\": \"N2\", \"internal_only\": \"N2\" }]}",
      getfilters().getAircraftList("C1", "F"));
}

}  // namespace
