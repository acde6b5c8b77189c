/*
 * Checks how a CRC list is rewritten for the files in a destination folder, how text files are
 * split into lines and how the table of known file names is filled.
 */
#include "CalcCRC.h"
#include "ChartCovUtil.h"
#include "ChartTestBase.h"

#include <thread>

namespace {

class CrcFilesTest : public ChartTestBase {
 protected:
  // Computed with the generator's own bitwise CRC, so the program's result is compared with a
  // separate implementation.
  std::string crcOf(const std::string& name) {
    return CalcCRC::crcToString(chartgen::Crc32Q(testsupport::readFile(path("dst/" + name))));
  }
};

TEST_F(CrcFilesTest, KnownTablesAreRecomputedAndOtherLinesCopied) {
  // The missing vfrapts.dbf loses its line, coverags.dbf gains a value though it had none, and the
  // blank after charts.dbf makes that name unknown, so its line is copied.
  put("src/crcfiles.txt",
      "AIRPORTS.DBF,0xdeadbeef\r\nvfrapts.dbf,0x1\r\ncharts.bin,0xABCDEF01\r\n\ncoverags.dbf\ncharts.dbf "
      ",0x5\n"
      "notams.dbt,0x9\n\n");
  put("dst/Airports.dbf", "airport table");
  put("dst/coverags.dbf", "coverages");
  put("dst/notams.dbt", "");  // empty: its line goes
  ChartCovUtil util(nullptr);
  ASSERT_EQ(0, util.FixCRCFilesTxt(path("src"), path("dst")));
  EXPECT_EQ("airports.dbf,0x" + crcOf("Airports.dbf") + "\r\ncharts.bin,0xabcdef01\r\n\r\ncoverags.dbf,0x" +
                crcOf("coverags.dbf") + "\r\ncharts.dbf ,0x5\r\n\r\n",
            testsupport::readFile(path("dst/crcfiles.txt")));
}

TEST_F(CrcFilesTest, LineEndsAndFailures) {
  std::list<std::string> lines;
  // Only a line feed ends a line. Carriage returns are dropped, which joins these three letters.
  put("cr.txt", "a\rb\rc");
  ASSERT_EQ(0, ChartCovUtil::ReadFileLines(path("cr.txt"), lines));
  EXPECT_EQ(std::list<std::string>{"abc"}, lines);
  put("lf.txt", "a\r\n\nb\n");
  ASSERT_EQ(0, ChartCovUtil::ReadFileLines(path("lf.txt"), lines));
  EXPECT_EQ((std::list<std::string>{"a", "", "b"}), lines);
  EXPECT_EQ(1, ChartCovUtil::ReadFileLines(path("none.txt"), lines));
  EXPECT_TRUE(logged("Failed to open file  ["));

  ChartCovUtil util(nullptr);
  // A failure to read the source list must leave an existing destination list as it is.
  put("dst/crcfiles.txt", "keep");
  EXPECT_EQ(1, util.FixCRCFilesTxt(path("src"), path("dst")));
  EXPECT_TRUE(logged("Missing or empty crc file"));
  EXPECT_EQ("keep", testsupport::readFile(path("dst/crcfiles.txt")));
  put("src/crcfiles.txt", "x\n");
  EXPECT_EQ(2, util.FixCRCFilesTxt(path("src"), path("no/such")));
}

TEST_F(CrcFilesTest, KnownFileTableIsFilledOnceUnderConcurrentUse) {
  std::vector<std::thread> threads;
  // Each constructor may be the one that fills the shared table.
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { ChartCovUtil u(nullptr); });
  for (std::thread& t : threads) t.join();
  for (const char* n :
       {"airports.dbf", "vfrapts.dbf", "notams.dbf", "notams.dbt", "vfrntms.dbf", "vfrntms.dbt", "charts.dbf",
        "vfrchrts.dbf", "coverags.dbf", "sbscrips.dbf", "chrtlink.dbf"})
    EXPECT_TRUE(ChartCovUtil::IsKnownCRCFile(n)) << n;
  EXPECT_FALSE(ChartCovUtil::IsKnownCRCFile("charts.bin"));
  // The lookup is case-sensitive, so callers must pass lower-case names.
  EXPECT_FALSE(ChartCovUtil::IsKnownCRCFile("AIRPORTS.DBF"));
}

}  // namespace
