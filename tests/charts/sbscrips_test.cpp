/*
 * Exercises sbscripsUtil on a subscription table in a temporary folder: reading records and
 * product codes, rewriting the table from a list, and updating its line in crcfiles.txt. The
 * fixture's table() writes the input through the chartgen DBF builder. Expected checksums come
 * from chartgen::Crc32Q over the file as written, so a rewrite that leaves the old checksum in
 * place fails.
 */
#include "CalcCRC.h"
#include "ChartTestBase.h"
#include "sbscripsUtil.h"

#include <boost/filesystem/operations.hpp>

namespace {

class SbscripsTest : public ChartTestBase {
 protected:
  void table(const std::string& name, const std::vector<std::vector<std::string>>& rows,
             const std::vector<bool>& deleted = {}) {
    chartgen::Table t;
    t.fields = {{"NUM", 'C', 32}, {"CODE", 'C', 10}, {"PROD", 'C', 3}};
    t.rows = rows;
    t.deleted = deleted;
    put(name, chartgen::DbfBytes(t));
  }
  sbscripsUtil util_;
};

TEST_F(SbscripsTest, ReadsRecordsAndProductCodes) {
  table("SBSCRIPS.DBF", {{"1", "001AB00001", "IFR"}, {"2", "002AB00001", "VFR"}, {"3", "003AB00001", "IFR"}},
        {false, true, false});
  std::vector<sbscripsUtil::COV2> recs;
  EXPECT_TRUE(util_.readSbscrips(dir_.str(), recs, "x"));
  ASSERT_EQ(2u, recs.size());
  // The second row is marked deleted and must be skipped, which moves row 3 to index 1.
  EXPECT_EQ("3", recs[1].NUM);
  EXPECT_EQ("003AB00001", recs[1].CODE);
  // Cleared so that the count of 2 below comes from the second read alone.
  recs.clear();
  EXPECT_TRUE(util_.readSbscrips(path("SBSCRIPS.DBF"), recs, ""));  // the table's own path
  EXPECT_EQ(2u, recs.size());

  std::set<std::string> codes = {"old"};
  EXPECT_EQ(0, util_.getProdCodes(dir_.str(), "", codes));
  // An empty second argument returns 0 and leaves the set alone; the successful call below
  // replaces it, so "old" disappears. VFR is absent because its one record is deleted.
  EXPECT_EQ(std::set<std::string>{"old"}, codes);
  EXPECT_EQ(1, util_.getProdCodes(dir_.str(), "123", codes));
  EXPECT_EQ(std::set<std::string>{"IFR"}, codes);

  EXPECT_FALSE(util_.readSbscrips(path("none"), recs, ""));
  EXPECT_EQ(UINT64_MAX, util_.getSbscripsFileSize(path("none")));
}

TEST_F(SbscripsTest, WritesSortedTableAndReplacesItsWholeCrcLine) {
  table("sbscrips.dbf", {{"old", "x", "y"}});
  // The old CRC is shorter than 8 digits: the whole rest of the line is replaced.
  put("crcfiles.txt", "airports.dbf,0x00000001\r\nsbscrips.dbf,0x1f\r\ncharts.bin,0xabc\r\n");
  std::vector<sbscripsUtil::COV2> recs = {
      {"B", "002AB00001", "IFR"}, {"A1", "001AB00001", "VFR"}, {"A", "003AB00001", "IFR"}};
  ASSERT_TRUE(util_.createSbscripsFromCoverags(dir_.str(), recs));
  const std::string b = testsupport::readFile(path("sbscrips.dbf"));
  // The header is 32 + 3 * 32 + 1 = 129 bytes, a record 1 + 32 + 10 + 3 = 46 with its deletion
  // mark, and one end byte follows: 268 in all.
  ASSERT_EQ(129u + 2 * 46 + 46 + 1, b.size());
  EXPECT_EQ('\x1A', b.back());
  EXPECT_EQ(chartgen::Le32(3), b.substr(4, 4));
  // Records start at 129 with the deletion mark, so NUM begins at 130, then at 176 and 222. The
  // input order B, A1, A must come out as A, A1, B.
  EXPECT_EQ('A', b[130]);
  EXPECT_EQ("A1", b.substr(130 + 46, 2));
  EXPECT_EQ('B', b[130 + 92]);
  const std::string crc = CalcCRC::crcToString(chartgen::Crc32Q(b));
  EXPECT_EQ("airports.dbf,0x00000001\r\nsbscrips.dbf,0x" + crc + "\r\ncharts.bin,0xabc\r\n",
            testsupport::readFile(path("crcfiles.txt")));

  // The opposite case: an old value longer than 8 digits, on a last line without a line end. None
  // may be added, and the plain "\n" stays.
  put("crcfiles.txt", "airports.dbf,0x1\nsbscrips.dbf,0x123456789abc");
  EXPECT_TRUE(util_.updateSbscripsCRCFile(dir_.str()));
  EXPECT_EQ("airports.dbf,0x1\nsbscrips.dbf,0x" + crc, testsupport::readFile(path("crcfiles.txt")));

  // A name that merely ends in sbscrips.dbf is no match; the file stays unchanged and the call
  // still succeeds.
  put("crcfiles.txt", "airports.dbf,0x1\r\nxsbscrips.dbf,0x1\r\n");
  EXPECT_TRUE(util_.updateSbscripsCRCFile(dir_.str()));
  EXPECT_EQ("airports.dbf,0x1\r\nxsbscrips.dbf,0x1\r\n", testsupport::readFile(path("crcfiles.txt")));
}

TEST_F(SbscripsTest, RefusesEmptyInputsAndMissingLists) {
  table("sbscrips.dbf", {{"1", "c", "p"}});
  std::vector<sbscripsUtil::COV2> none;
  EXPECT_FALSE(util_.createSbscripsFromCoverags(dir_.str(), none));
  EXPECT_TRUE(logged("couldn't create sbscrips file due to empty data structure"));
  EXPECT_TRUE(logged("Oracle information is missing for this service."));

  std::vector<sbscripsUtil::COV2> one = {{"1", "c", "p"}};
  EXPECT_FALSE(util_.createSbscripsFromCoverags(dir_.str(), one));  // no crcfiles.txt
  EXPECT_TRUE(logged("Could not update a required charts file"));

  // A table that exists but has no bytes is reported like a missing one.
  put("empty/sbscrips.dbf", "");
  EXPECT_FALSE(util_.createSbscripsFromCoverags(path("empty"), one));
  EXPECT_TRUE(logged("Missing a required charts file in directory"));
}

}  // namespace
