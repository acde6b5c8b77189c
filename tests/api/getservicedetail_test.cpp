// The medium description of the service detail over a real store: the running maxima
// of a customer's required media, the Garmin card forms and the size units.
#include "getservicedetail.h"
#include "ConfigDb.h"
#include "TempDir.h"
#include "wispdb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Sizes are in bytes, and 0 means that the column gives no size. The defaults make a row required
// and owned by C1, so a case spells out the last two fields only to have the row ignored.
struct MediaRow {
  int64_t min, max;
  int format, type;
  int required = 1;
  const char* custnum = "C1";
};

class ServiceDetailMedia : public ::testing::Test {
 protected:
  // The description and card-type code of service "U1" of customer C1 with these media rows.
  std::pair<std::string, int> describe(const std::vector<MediaRow>& rows, int startType = 0) {
    wispdb db;
    // Several cases share one store, so the rows of the previous case must go first or they would
    // raise the maxima of this one.
    EXPECT_EQ(0, db.execute("delete from media"));
    for (const MediaRow& m : rows) {
      EXPECT_EQ(0,
                db.execute("insert into media (unique_service_id, customer_number, required, card_size_min, "
                           "card_size_max, file_format, card_type) values (?, ?, ?, ?, ?, ?, ?)",
                           "U1", m.custnum, m.required, m.min, m.max, m.format, m.type));
    }
    std::string desc;
    // The type is both input and output: getMediaInfo() starts from this value and raises it to
    // the largest card type of the rows that count.
    int type = startType;
    getservicedetail().getMediaInfo("C1", "U1", desc, type);
    return {desc, type};
  }

  testsupport::TempDir dir_;
  ConfigDb db_{dir_.path()};
};

}  // namespace

TEST_F(ServiceDetailMedia, DescribesTheLargestOfTheRequiredMedia) {
  const int64_t MiB = 1048576;
  // With type 7 the largest size picks the wording: exactly 16 MiB gives "WAAS" and no decimals, 8
  // MiB gives "non-WAAS", and 32 MiB gives a plain "size". A range is printed only when the
  // maximum exceeds the minimum. In "maxima per column" the minima 1 and 4 give 4 and the maxima 2
  // and 3 give 3, so only 4.00 MB is shown. The format suffix carries its own leading space, which
  // stays when there is no size.
  struct Case {
    const char* name;
    std::vector<MediaRow> rows;
    std::string desc;
    int type;
  } cases[] = {
      {"WAAS card", {{0, 16 * MiB, 2, 7}}, "WAAS size: 16 MB FAT32", 7},
      {"WAAS minimum", {{16 * MiB, 0, 0, 7}}, "WAAS size: 16 MB", 7},
      {"non-WAAS maximum only", {{0, 8 * MiB, 0, 7}}, "non-WAAS size: 8.00 MB", 7},
      {"non-WAAS range", {{4 * MiB, 8 * MiB, 0, 7}}, "non-WAAS size: 4.00 MB to 8.00 MB", 7},
      {"non-WAAS minimum above maximum", {{8 * MiB, 4 * MiB, 0, 7}}, "non-WAAS size: 8.00 MB", 7},
      {"Garmin card above 16 MiB", {{0, 32 * MiB, 0, 7}}, "size: 32.00 MB", 7},
      {"disk range", {{MiB, 2048 * MiB, 7, 3}}, "size: 1.00 MB to 2.00 GB EXFAT", 3},
      {"no sizes", {{0, 0, 2, 2}}, " FAT32", 2},
      {"unknown format", {{MiB, 0, 9, 2}}, "size: 1.00 MB", 2},
      {"maxima per column", {{MiB, 2 * MiB, 0, 2}, {4 * MiB, 3 * MiB, 0, 3}}, "size: 4.00 MB", 3},
      {"not required, other customer", {{MiB, 0, 2, 7, 0}, {MiB, 0, 2, 7, 1, "C2"}}, "", 0},
      {"no media", {}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = describe(c.rows);
    EXPECT_EQ(c.desc, got.first);
    EXPECT_EQ(c.type, got.second);
  }
  // The code passed in is where the maximum starts.
  EXPECT_EQ(8, describe({{MiB, 0, 0, 3}}, 8).second);
}

// The unit is chosen from the byte count before rounding. 1048575 is still below 1 MB, so it is
// shown in KB, where 1023.999 rounds to 1024.00. KB is the smallest unit, so 512 becomes 0.50 KB,
// and a negative count keeps its sign.
TEST(ServiceDetailSize, TwoDecimalsInTheLargestUnitBelowTheCount) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "0.00 KB"},
               {-2048, "-2.00 KB"},
               {512, "0.50 KB"},
               {1048575, "1024.00 KB"},
               {1048576, "1.00 MB"},
               {1073741824, "1.00 GB"},
               {1099511627775, "1024.00 GB"},
               {1099511627776, "1.00 TB"}};
  for (const auto& c : cases) EXPECT_EQ(c.text, getservicedetail::getFormattedMediaSize(c.bytes)) << c.bytes;
}
