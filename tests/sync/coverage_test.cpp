/*
 * Checks by SQL how updateCoverageInfo merges a list into the coverage table: stored rows stay,
 * ended ones go, and the return value reports an insert.
 */
#include "ConfigDb.h"
#include "TempDir.h"
#include "chartSubset.h"
#include "wispdb.h"

#include <gtest/gtest.h>

namespace {

TEST(Coverage, KeepsStoredRowsAndDropsEndedOnes) {
  testsupport::TempDir tmp;
  ConfigDb db(tmp.path());
  wispdb w;
  std::vector<chartSubset::Coverage> rows = {
      {"S1", "C1", "2401", "2099-01-01 00:00:00", "East", "", "", "", ""},
      {"S1", "C2", "2401", "2000-01-01 00:00:00", "Ended", "", "", "", ""},
      {"S2", "C3", "2401", "", "No end", "", "", "", ""}};
  EXPECT_EQ(0, chartSubset::updateCoverageInfo(rows));
  EXPECT_EQ(3, w.getValue1<int>("select count(*) from coverage"));
  // The empty end date of C3 is stored as null.
  EXPECT_EQ(1, w.getValue1<int>("select count(*) from coverage where version_end_date is null"));

  // Bounds worked out later survive; the ended row goes at the next call.
  w.execute("update coverage set x1 = '1.5' where service_code = 'C1'");
  // Takes out C3 and then C2, so the next call passes C1 alone; C3 must survive without being
  // listed.
  rows.pop_back();
  rows.erase(rows.begin() + 1);
  EXPECT_EQ(0, chartSubset::updateCoverageInfo(rows));
  // C3 appears with nothing after the colon, so its x1 is an empty string: a null would make the
  // joined text null and drop it from the list.
  EXPECT_EQ("C1:1.5,C3:",
            w.getValue1<std::string>("select group_concat(service_code || ':' || x1) from (select * "
                                     "from coverage order by service_code)"));
}

// The result is that of the last insert made, also when rows that needed none follow it.
TEST(Coverage, ResultIsTheLastInsertMade) {
  testsupport::TempDir tmp;
  ConfigDb db(tmp.path());
  wispdb w;
  ASSERT_EQ(0, w.execute("create trigger refuse before insert on coverage when new.serial_number = 'BAD' "
                         "begin select raise(abort, 'refused'); end"));
  std::vector<chartSubset::Coverage> rows = {{"S1", "C1", "2401", "", "Kept", "", "", "", ""}};
  EXPECT_EQ(0, chartSubset::updateCoverageInfo(rows));
  rows.insert(rows.begin(), {"BAD", "C9", "2401", "", "Refused", "", "", "", ""});
  // 19 is SQLite's constraint error, which raise(abort) produces. The S1 row after it is already
  // stored.
  EXPECT_EQ(19, chartSubset::updateCoverageInfo(rows));
  EXPECT_EQ(1, w.getValue1<int>("select count(*) from coverage"));
}

}  // namespace
