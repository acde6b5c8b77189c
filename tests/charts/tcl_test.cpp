/*
 * Checks how TCLFileObj opens charts and how CreateNewNoGeoRef copies them. Input comes from
 * chartgen::TclBytes, and expected copies are built by the same function from changed options, so
 * whole files can be compared byte by byte. Open returns 0 for an accepted chart and 1 for a
 * refused one; a copy needs a successful Open first.
 */
#include "ChartTestBase.h"
#include "TCLFileObj.h"

namespace {

using chartgen::TclOptions;

class TCLFileObjTest : public ChartTestBase {
 protected:
  // Byte 14 of block 101 takes the value under test. Block 77 is one the reader does not expose,
  // which lets the copy test show that such blocks are still carried over.
  static TclOptions WithBlocks(uint8_t georef) {
    TclOptions o;
    o.flags1 = 0x80 | 0x04 | 0x02 | 0x01;
    o.flags2 = 0x08 | 0x80 | 0x20;
    o.listCount = 2;
    std::string b101(20, '\x05');
    b101[14] = static_cast<char>(georef);
    o.blocks = {{101, b101}, {77, "unknown"}, {103, "values"}};
    return o;
  }
};

TEST_F(TCLFileObjTest, AcceptsOnlyOnePictureFromVersionFour) {
  struct Case {
    const char* what;
    TclOptions o;
    int rc;
  };
  TclOptions v3, two, plain, list0, list2;
  v3.version = 3;
  two.pictures = 2;
  list0.flags1 = 0x01;
  list2.flags1 = 0x01;
  list2.listCount = 2;
  const Case cases[] = {{"version 4", plain, 0},
                        {"version 3", v3, 1},
                        {"two pictures", two, 1},
                        {"empty list", list0, 0},
                        {"list of two", list2, 0}};
  for (const Case& c : cases) {
    TCLFileObj tcl;
    EXPECT_EQ(c.rc, tcl.Open(put("c.tcl", chartgen::TclBytes(c.o)))) << c.what;
  }
  TCLFileObj a, b;
  ASSERT_EQ(0, a.Open(put("a.tcl", chartgen::TclBytes(list0))));
  ASSERT_EQ(0, b.Open(put("b.tcl", chartgen::TclBytes(list2))));
  // With flag 0x01 set, a list follows the 15 fixed bytes: one count byte and 3 bytes per item, so
  // an empty list adds 1 and a list of two adds 1 + 2 * 3 = 7.
  EXPECT_EQ(15 + 1, a.headerEnd());
  EXPECT_EQ(15 + 7, b.headerEnd());
  EXPECT_STREQ("CHART001", a.picName());
  EXPECT_EQ(nullptr, a.block(101));
}

TEST_F(TCLFileObjTest, TruncatedFilesAreRefused) {
  const std::string full = chartgen::TclBytes(WithBlocks(0x12));
  TCLFileObj whole;
  ASSERT_EQ(0, whole.Open(put("full.tcl", full)));
  // Every cut inside the header or the block directory is a short read.
  const size_t directoryEnd = full.size() - std::string("picture-data").size();
  for (size_t n = 0; n < directoryEnd; ++n) {
    TCLFileObj tcl;
    EXPECT_EQ(1, tcl.Open(put("cut.tcl", full.substr(0, n)))) << n;
  }
  TclOptions s;
  s.isSigned = true;
  TCLFileObj tiny;
  EXPECT_EQ(1, tiny.Open(put("tiny.tcl", chartgen::TclBytes(s).substr(0, 8))));
}

TEST_F(TCLFileObjTest, CopyWithoutBlocksIsExact) {
  TclOptions o;
  o.flags1 = 0x80;
  o.flags2 = 0x40;
  const std::string bytes = chartgen::TclBytes(o);
  TCLFileObj tcl;
  ASSERT_EQ(0, tcl.Open(put("c.tcl", bytes)));
  ASSERT_EQ(0, tcl.CreateNewNoGeoRef(path("cNew.tcl")));
  EXPECT_EQ(bytes, testsupport::readFile(path("cNew.tcl")));
  // The two failures have their own codes: 1 when no chart was opened, 2 when the output cannot be
  // created.
  EXPECT_EQ(1, TCLFileObj().CreateNewNoGeoRef(path("x.tcl")));
  EXPECT_EQ(2, tcl.CreateNewNoGeoRef(path("no/dir/x.tcl")));
}

TEST_F(TCLFileObjTest, CopyMarksTheGeoreferenceAbsentAndReSigns) {
  struct Case {
    uint8_t before, after;
    bool isSigned;
  };
  // The high half of the byte becomes 3 and the low half is kept: 0x12 and 0x42 both give 0x32,
  // while 0x3F already has the 3 and stays.
  for (const Case& c :
       {Case{0x12, 0x32, false}, Case{0x3F, 0x3F, false}, Case{0x42, 0x32, false}, Case{0x12, 0x32, true}}) {
    TclOptions o = WithBlocks(c.before);
    o.isSigned = c.isSigned;
    const std::string bytes = chartgen::TclBytes(o);
    TCLFileObj tcl;
    ASSERT_EQ(0, tcl.Open(put("c.tcl", bytes)));
    ASSERT_NE(nullptr, tcl.block(101));
    EXPECT_EQ(c.before, (*tcl.block(101))[14]);
    EXPECT_EQ(std::vector<uint8_t>({'v', 'a', 'l', 'u', 'e', 's'}), *tcl.block(103));
    EXPECT_EQ(nullptr, tcl.block(77));
    EXPECT_EQ(c.isSigned, tcl.isSigned());
    ASSERT_EQ(0, tcl.CreateNewNoGeoRef(path("cNew.tcl")));

    TclOptions want = WithBlocks(c.after);
    want.isSigned = c.isSigned;
    const std::string expected = chartgen::TclBytes(want);
    const std::string out = testsupport::readFile(path("cNew.tcl"));
    // Comparing whole files also proves that the list, the unknown block and the picture survive
    // the copy.
    EXPECT_EQ(expected, out);
    if (c.isSigned) {
      EXPECT_EQ(std::string(2, '\0'), out.substr(out.size() - 6, 2));
      // The trailer is 6 bytes, two zeros and the CRC of what precedes them. The changed byte
      // alters that CRC, so copying the old trailer would fail here.
      EXPECT_EQ(chartgen::Le32(chartgen::Crc32Q(out.substr(0, out.size() - 6))), out.substr(out.size() - 4));
    }
  }
}

}  // namespace
