/*
 * Checks RegionFile on generated region tables and CodesNKeys on coverage codes. The region test
 * writes files in both record forms, reads them back and asks for coverage types, then repeats the
 * calls on a file that is missing. The code tests convert to keys and back, compare with the
 * generator's own CoverageKey, and make sure that a code's terminating zero ends the parsing.
 */
#include "ChartTestBase.h"
#include "RegionFile.h"

namespace {

using chartgen::Region;

class RegionFileTest : public ChartTestBase {};

TEST_F(RegionFileTest, RecordFormFollowsTheFileLength) {
  const std::vector<Region> three = {
      {"4456641", "USIFR1", "IFR"}, {"77", "USVFR6", "VFR"}, {"88", "USDIA7", "Diagrams"}};
  const std::string long88 = chartgen::RegionsBytes(three, true);
  ASSERT_EQ(264u, long88.size());  // a multiple of 88 and of 66: read as 88
  // Stored in capitals and opened in lower case below, so the case of the name must not matter.
  put("REGIONS.DAT", long88);
  RegionFile rf;
  ASSERT_EQ(1, rf.Open(path("regions.dat")));
  // Read as 66-byte records the same 264 bytes would give 4 lines, so 3 proves the choice of form.
  EXPECT_EQ(3, rf.GetLineCount());
  std::string key, code, name;
  ASSERT_EQ(1, rf.ReadLine(key, code, name));
  EXPECT_EQ("4456641", key);
  EXPECT_EQ("USIFR1", code);
  EXPECT_EQ("IFR", name);
  rf.SeekToBegin();
  // Starting at -1 shows that the call really sets all three values.
  int ifr = -1, vfr = -1, apt = -1;
  EXPECT_EQ(1, rf.CheckForCoverageTypes(ifr, vfr, apt));
  EXPECT_EQ(2, ifr);
  EXPECT_EQ(1, vfr);
  EXPECT_EQ(1, apt);
  EXPECT_TRUE(rf.IsVFRCoverage(77u));
  EXPECT_TRUE(rf.IsVFRCoverage("77"));
  EXPECT_FALSE(rf.IsVFRCoverage("4456641"));
  EXPECT_EQ(rf.IsVFRCoverage(4456641u), rf.IsVFRCoverage("4456641"));
  EXPECT_TRUE(rf.IsAptDiagramOnlyCoverage("88"));
  // Nothing has rewound the file since SeekToBegin, so the scans above must have left it at its
  // end.
  EXPECT_EQ(0, rf.ReadLine(key, code, name));

  put("short.dat", chartgen::RegionsBytes({three[0], three[1]}, false));
  RegionFile s;
  ASSERT_EQ(1, s.Open(path("short.dat")));
  EXPECT_EQ(2, s.GetLineCount());
  ASSERT_EQ(1, s.ReadLine(key, code, name));
  ASSERT_EQ(1, s.ReadLine(key, code, name));
  EXPECT_EQ("77", key);
  EXPECT_EQ("VFR", name);

  RegionFile none;
  EXPECT_EQ(0, none.Open(path("missing.dat")));
  EXPECT_EQ(0, none.GetLineCount());
  EXPECT_EQ(0, none.CheckForCoverageTypes(ifr, vfr, apt));
  EXPECT_TRUE(logged("error - regions.dat not opened"));
}

TEST(CodesNKeysTest, CodesAndKeysConvertBothWays) {
  struct Case {
    const char* code;
    uint32_t key;
    const char* canonical;
  };
  // The canonical form pads the leading number to 3 digits and the trailing one to 5: 5AB12
  // becomes 005AB00012.
  const Case cases[] = {{"5AB12", 0x4400C1u, "005AB00012"},
                        {"005AB00012", 0x4400C1u, "005AB00012"},
                        {"12CD345", 0xC14687u, "012CD00345"},
                        {"123EF6", 1284247641u, "123EF00006"}};
  for (const Case& c : cases) {
    uint32_t key = 0;
    ASSERT_EQ(1, CodesNKeys::Code2Key(c.code, key)) << c.code;
    EXPECT_EQ(c.key, key) << c.code;
    std::string code;
    CodesNKeys::Key2Code(key, code);
    EXPECT_EQ(c.canonical, code);
    EXPECT_EQ(chartgen::CoverageKey(static_cast<unsigned>(atoi(code.substr(0, 3).c_str())), code[3], code[4],
                                    static_cast<unsigned>(atoi(code.substr(5).c_str()))),
              key);
  }
  uint32_t key = 99;
  EXPECT_EQ(0, CodesNKeys::Code2Key("1AB", key));
  EXPECT_EQ(0, CodesNKeys::Code2Key(nullptr, key));
  // A refused code must leave the caller's key as it was.
  EXPECT_EQ(99u, key);
}

// Coverage codes come from the maker: a short one must not make the parser read past its end,
// so whatever the memory after the terminating zero holds does not change the key.
TEST(CodesNKeysTest, NothingBeyondTheEndOfACodeIsRead) {
  for (const std::string code : {"123A", "1234", "12AB", "1ABC", "123AB"}) {
    // Adding '\0' as a char keeps it in the string, so c_str() points at memory with known bytes
    // behind the terminator. If the parser read on, digits and letters there would give different
    // keys.
    const std::string digitsAfter = code + '\0' + "4321";
    const std::string lettersAfter = code + '\0' + "ZZZZ";
    uint32_t a = 0, b = 0;
    ASSERT_EQ(1, CodesNKeys::Code2Key(digitsAfter.c_str(), a)) << code;
    ASSERT_EQ(1, CodesNKeys::Code2Key(lettersAfter.c_str(), b)) << code;
    EXPECT_EQ(a, b) << code;
  }
}

}  // namespace
