/*
 * Checks how ChartBinUtil merges update packs into a chart pack, compacts the result against
 * charts.dbf, seals it and joins VFR with IFR packs. The tests build small packs in memory, patch
 * single table fields where they need a broken or special entry, run one operation and read the
 * pack back. Merging only marks replaced members as dropped and appends the new ones; finalising
 * then compacts the pack and stores its checksum. Failures are told apart by return code, and most
 * tests also look at what is left on disk.
 */
#include "ChartBinUtil.h"
#include "ChartTestBase.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <set>

namespace {

namespace fs = boost::filesystem;
using chartgen::Member;
using chartgen::PackEntry;

// The flags used here are 0x20 for a delete order, 0x10 for a version added beside those already
// held, and 0x01 for a member that is dropped but still in the table.
Member M(const std::string& name, uint8_t version, const std::string& data, uint8_t flags = 0) {
  Member m;
  m.name = name;
  m.version = version;
  m.data = data;
  m.flags = flags;
  return m;
}

// Two views of a pack serve the checks: entries() gives the raw table with dropped members
// included, contents() the inflated data of the live ones. A multiset keeps duplicates visible, so
// a version left in twice does not compare equal.
class ChartBinMergeTest : public ChartTestBase {
 protected:
  // The begin date decides whether an update is accepted, so packs made without one share "100"
  // and can be merged into each other.
  std::string pack(const std::string& name, const std::vector<Member>& members,
                   const std::string& date = "100") {
    chartgen::PackOptions o;
    o.beginDate = date;
    return put(name, chartgen::PackBytes(members, o));
  }
  // charts.dbf of a folder: (base name, action, effective date).
  void chartsTable(const std::string& name, const std::vector<std::vector<std::string>>& rows) {
    // Compaction needs this table beside the pack. Action "D" with an empty date asks for a
    // deletion; "A" keeps the chart.
    chartgen::Table t;
    t.fields = {{"FILENAM_BA", 'C', 12}, {"ACTION", 'C', 2}, {"DATE_EFF", 'C', 8}};
    t.rows = rows;
    put(name, chartgen::DbfBytes(t));
  }
  std::vector<PackEntry> entries(const std::string& p) {
    return chartgen::ParsePack(testsupport::readFile(p));
  }
  // The inflated member of every live entry, as "name/version=data".
  std::multiset<std::string> contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    ChartBinUtil::SPackFileHdr hdr{};
    ChartBinUtil::Table table;
    std::multiset<std::string> out;
    // An unreadable table gives an empty set and no failure of its own; the comparison in the
    // calling test then shows it.
    if (!ChartBinUtil::ReadHeaderAndFileTable(in, 0, hdr, table)) return out;
    for (const auto& e : table) {
      // Dropped members stay in the table until compaction, so they are skipped here.
      if (e.flags & 1) continue;
      std::vector<unsigned char> buf(e.fullSize);
      EXPECT_EQ(0, ChartBinUtil::ExtractChart(in, &e, buf.data(), e.fullSize)) << e.name;
      out.insert(std::string(e.name) + "/" + std::to_string(e.version) + "=" +
                 std::string(buf.begin(), buf.end()));
    }
    return out;
  }
  // The first four bytes hold the little-endian CRC of all the bytes after them, so a change
  // anywhere behind the field breaks the seal.
  bool sealed(const std::string& p) {
    const std::string b = testsupport::readFile(p);
    return b.substr(0, 4) == chartgen::Le32(chartgen::Crc32Q(b.substr(4)));
  }
};

TEST_F(ChartBinMergeTest, MissingTargetBecomesACopyOfTheUpdate) {
  const std::string update = pack("u.bin", {M("A.TCL", 0, "a")});
  const std::string target = path("merge/sub/charts.bin");
  // Neither merge nor merge/sub exists yet, so the call has to create the folders as well as the
  // pack.
  EXPECT_EQ(0, ChartBinUtil::AddCoverageToChartsBin(update, target));
  EXPECT_EQ(testsupport::readFile(update), testsupport::readFile(target));
  EXPECT_FALSE(fs::exists(target + ".tmp"));
}

TEST_F(ChartBinMergeTest, UpdatesReplaceAddAndDeleteVersions) {
  const std::string target =
      pack("charts.bin", {M("A.TCL", 0, "a0"), M("A.TCL", 1, "a1"), M("B.TCL", 0, "b0"), M("C.TCL", 0, "c0"),
                          M("C.TCL", 1, "c1"), M("D.TCL", 0, "d0")});
  // Delete orders carry the target version's sizes; their own bytes are never read.
  const std::string c1 = chartgen::Compress("c1");
  // Same version, data and therefore sizes as the C/1 held by the target, so that version goes and
  // C/0 stays.
  Member del = M("C.TCL", 1, "c1", 0x20);
  // Name and version match D/0, but the longer text gives another full size, so the order hits
  // nothing and D/0 stays.
  Member wrongSize = M("D.TCL", 0, "d0 but longer", 0x20);
  // A plain member replaces every version the target held: "new a" removes both A/0 and A/1. B/1
  // does not remove the B/0 that came with the same update, and D/1 with flag 0x10 leaves D/0
  // alone.
  const std::string update = pack("u.bin",
                                  {M("A.TCL", 0, "new a"), M("B.TCL", 0, "b now"), M("B.TCL", 1, "b next"),
                                   M("D.TCL", 1, "d beside", 0x10), M("E.TCL", 0, "e"), del, wrongSize},
                                  "200");
  chartsTable("charts.dbf", {{"A", "A", ""}, {"B", "A", ""}, {"C", "A", ""}, {"D", "A", ""}, {"E", "A", ""}});
  ASSERT_EQ(0, ChartBinUtil::AddCoverageToChartsBin(update, target));
  // The target takes over the begin date of the update, which later updates are then measured
  // against.
  EXPECT_EQ("200", ChartBinUtil::GetChartsBinBeginDate(target));
  const std::multiset<std::string> want = {"A.TCL/0=new a", "B.TCL/0=b now", "B.TCL/1=b next",
                                           "C.TCL/0=c0",    "D.TCL/0=d0",    "D.TCL/1=d beside",
                                           "E.TCL/0=e"};
  EXPECT_EQ(want, contents(target));
  // Update flags such as 0x10 and 0x20 must not reach the target; only the dropped mark may remain
  // in its table.
  for (const PackEntry& e : entries(target)) EXPECT_TRUE(e.flags == 0 || e.flags == 1) << e.name;

  // Finalising keeps the live contents and removes the dropped entries, so the raw entry count now
  // equals the number of live versions. The working file with the suffix "2" must be gone
  // afterwards.
  ASSERT_EQ(0, ChartBinUtil::FinalizeChartsBin(target, nullptr, nullptr, nullptr));
  EXPECT_EQ(want, contents(target));
  EXPECT_EQ(want.size(), entries(target).size());
  EXPECT_TRUE(sealed(target));
  EXPECT_FALSE(fs::exists(target + "2"));
}

TEST_F(ChartBinMergeTest, DeleteOrdersNeedNoMemberBytes) {
  const std::string target = pack("charts.bin", {M("A.TCL", 0, "a"), M("A.TCL", 1, "a1")});
  std::string update = chartgen::PackBytes({M("A.TCL", 1, "a1", 0x20)});
  // Byte 26 of a table entry starts its data offset. With an offset far beyond the file, any
  // attempt to read the member would fail, yet the delete order has to work.
  update.replace(update.size() - chartgen::kEntrySize + 26, 4, chartgen::Le32(0xFFFFFF00u));
  ASSERT_EQ(0, ChartBinUtil::AddCoverageToChartsBin(put("u.bin", update), target));
  EXPECT_EQ(std::multiset<std::string>{"A.TCL/0=a"}, contents(target));
}

TEST_F(ChartBinMergeTest, ADeleteMatchesOnFullSizeStoredSizeAndVersion) {
  const struct {
    const char* what;
    uint32_t fullDelta, storedDelta;
    std::multiset<std::string> left;
  } cases[] = {
      {"all alike", 0, 0, {}},
      {"stored size differs", 0, 1, {"D.TCL/0=d0"}},
      {"full size differs", 1, 0, {"D.TCL/0=d0"}},
  };
  // The target is built anew for each case, since a matching order drops its only member.
  for (const auto& c : cases) {
    const std::string target = pack("charts.bin", {M("D.TCL", 0, "d0")});
    const PackEntry held = entries(target)[0];
    // A delete order's member bytes are never read: only its table entry counts.
    std::string update = chartgen::PackBytes({M("D.TCL", 0, "d0", 0x20)});
    const size_t e = update.size() - chartgen::kEntrySize;
    // Bytes 30 and 34 of the entry hold the stored and the full size. Both start from the values
    // the target really holds, so a delta of 1 makes exactly one of them differ.
    update.replace(e + 30, 4, chartgen::Le32(held.stored + c.storedDelta));
    update.replace(e + 34, 4, chartgen::Le32(held.full + c.fullDelta));
    ASSERT_EQ(0, ChartBinUtil::AddCoverageToChartsBin(put("u.bin", update), target)) << c.what;
    EXPECT_EQ(c.left, contents(target)) << c.what;
  }
}

TEST_F(ChartBinMergeTest, AnOlderUpdateIsRefusedAndLeavesTheTarget) {
  const std::string target = pack("charts.bin", {M("A.TCL", 0, "a")}, "300");
  const std::string before = testsupport::readFile(target);
  // Date 299 against a target of 300 gives code 6 before anything is written. An equal date is
  // accepted, so updates of the same date can follow each other.
  EXPECT_EQ(6, ChartBinUtil::AddCoverageToChartsBin(pack("old.bin", {M("A.TCL", 0, "x")}, "299"), target));
  EXPECT_EQ(before, testsupport::readFile(target));
  EXPECT_EQ(0, ChartBinUtil::AddCoverageToChartsBin(pack("same.bin", {M("A.TCL", 0, "x")}, "300"), target));
}

TEST_F(ChartBinMergeTest, AFailedUpdateLeavesTheTargetAsItWas) {
  const std::string target = pack("charts.bin", {M("A.TCL", 0, "a"), M("B.TCL", 0, "b")});
  const std::string before = testsupport::readFile(target);
  // The update's second member lies past its end: the first is already appended when it fails.
  std::string bad = chartgen::PackBytes({M("A.TCL", 0, "new a"), M("B.TCL", 0, "new b")});
  // Table entries close the pack, so the last one belongs to B. Its offset now points past the
  // end, while the entry of A is still good.
  const size_t second = bad.size() - chartgen::kEntrySize;
  bad.replace(second + 26, 4, chartgen::Le32(0x00FFFFFF));
  EXPECT_EQ(1, ChartBinUtil::AddCoverageToChartsBin(put("bad.bin", bad), target));
  EXPECT_EQ(before, testsupport::readFile(target));

  std::string badTable = chartgen::PackBytes({M("A.TCL", 0, "x")});
  // Byte 8 of the header is the entry count. A table of 1000 entries cannot fit into this pack, so
  // the update is refused with code 5 before any member is copied.
  badTable.replace(8, 4, chartgen::Le32(1000));
  EXPECT_EQ(5, ChartBinUtil::AddCoverageToChartsBin(put("bad2.bin", badTable), target));
  EXPECT_EQ(1, ChartBinUtil::AddCoverageToChartsBin(path("absent.bin"), target));
  EXPECT_EQ(before, testsupport::readFile(target));
}

TEST_F(ChartBinMergeTest, CompactionFollowsTheChartTable) {
  // X and V are listed only as deleted: three entries in a row go, a single one or two in a row
  // stay. Y's deletion has an effective date, so Y stays. Z is not listed at all.
  const std::string p = pack("Charts.BIN", {M("K.TCL", 0, "k"), M("X.TCL", 0, "x0"), M("X.TCL", 1, "x1"),
                                            M("X.TCL", 2, "x2"), M("W.TCL", 0, "w"), M("V.TCL", 0, "v0"),
                                            M("V.TCL", 1, "v1"), M("Y.TCL", 0, "y"), M("Z.TCL", 0, "z")});
  chartsTable("charts.dbf",
              {{"K", "A", ""}, {"X", "D", ""}, {"W", "D", ""}, {"V", "D", ""}, {"Y", "D", "20240101"}});
  // Z goes because the table does not list it, and X because of its three entries in a row. W with
  // one entry and V with two survive although they are listed as deleted.
  ASSERT_EQ(0, ChartBinUtil::CompactFile(p, path("out.bin")));
  const std::multiset<std::string> want = {"K.TCL/0=k", "W.TCL/0=w", "V.TCL/0=v0", "V.TCL/1=v1", "Y.TCL/0=y"};
  EXPECT_EQ(want, contents(path("out.bin")));
  const std::string out = testsupport::readFile(path("out.bin"));
  // Compaction leaves the checksum field at zero; sealing is a separate step that
  // FinalizeChartsBin runs afterwards.
  EXPECT_EQ(std::string(4, '\0'), out.substr(0, 4));

  // The bytes are the same and charts.dbf lies in the same folder, so it is the file name alone
  // that makes this call fail.
  put("charts.bin.old", testsupport::readFile(p));
  EXPECT_EQ(1, ChartBinUtil::CompactFile(path("charts.bin.old"), path("out2.bin")));
  EXPECT_TRUE(logged("CompactFile failed due to missing source files"));
}

TEST_F(ChartBinMergeTest, ListedChartsKeepTheirLiveVersionsWhateverTheCaseOfTheirNames) {
  // The table lists K, r and l; members are named in either case. K's three versions all stay,
  // R's version dropped by an earlier update stays dropped, and l.tcl stays as well.
  const std::string p = pack("charts.bin", {M("K.TCL", 0, "k0"), M("K.TCL", 1, "k1"), M("K.TCL", 2, "k2"),
                                            M("R.TCL", 0, "replaced", 0x01), M("R.TCL", 1, "r1"),
                                            M("l.tcl", 0, "l0"), M("Z.TCL", 0, "z")});
  // L has an empty action and still counts as listed. Z is missing here, so it is the one live
  // member that goes.
  chartsTable("charts.dbf", {{"K", "A", ""}, {"r", "A", ""}, {"L", "", ""}});
  ASSERT_EQ(0, ChartBinUtil::CompactFile(p, path("out.bin")));
  const std::multiset<std::string> want = {"K.TCL/0=k0", "K.TCL/1=k1", "K.TCL/2=k2", "R.TCL/1=r1",
                                           "l.tcl/0=l0"};
  EXPECT_EQ(want, contents(path("out.bin")));
}

TEST_F(ChartBinMergeTest, OfTwoEqualVersionsTheLaterMemberSurvives) {
  chartgen::PackOptions o;
  // Keeps the members in the order given, so "newer" lies behind "older" in the file. The data
  // offset decides between equal versions, and the higher one wins.
  o.sort = false;  // the later copy first in the table, its data later in the file
  std::string b = chartgen::PackBytes({M("A.TCL", 0, "older"), M("A.TCL", 0, "newer")}, o);
  const std::string p = put("charts.bin", b);
  chartsTable("charts.dbf", {{"A", "A", ""}});
  ASSERT_EQ(0, ChartBinUtil::CompactFile(p, path("out.bin")));
  EXPECT_EQ(std::multiset<std::string>{"A.TCL/0=newer"}, contents(path("out.bin")));

  // Two entries on the same data: the second in table order goes. They differ in their full
  // size only, so the survivor shows which one it was.
  std::string same = chartgen::PackBytes({M("A.TCL", 0, "data"), M("A.TCL", 0, "data")}, o);
  const size_t first = same.size() - 2 * chartgen::kEntrySize, second = first + chartgen::kEntrySize;
  // Copies the offset of the first entry into the second, so both point at the same data and the
  // offset no longer decides. The first entry has full size 4 and the second claims 99, so a
  // survivor with 4 is the first.
  same.replace(second + 26, 4, same.substr(first + 26, 4));
  same.replace(second + 34, 4, chartgen::Le32(99));
  ASSERT_EQ(0, ChartBinUtil::CompactFile(put("charts.bin", same), path("out.bin")));
  const std::vector<PackEntry> kept = entries(path("out.bin"));
  ASSERT_EQ(1u, kept.size());
  EXPECT_EQ(4u, kept[0].full);
}

TEST_F(ChartBinMergeTest, FinalizeReportsProgressAndCanBeCancelled) {
  chartsTable("charts.dbf", {{"A", "A", ""}, {"B", "A", ""}});
  const std::string p = pack("charts.bin", {M("A.TCL", 0, "a"), M("B.TCL", 0, std::string(3000, 'b'))});
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  // The unary plus turns the lambda into a plain function pointer. It cannot capture anything, so
  // the list of calls travels through the context pointer.
  auto record = +[](void* ctx, uint64_t done, uint64_t total) {
    static_cast<std::vector<std::pair<uint64_t, uint64_t>>*>(ctx)->emplace_back(done, total);
    return 0;
  };
  ASSERT_EQ(0, ChartBinUtil::FinalizeChartsBin(p, record, &calls, nullptr));
  ASSERT_FALSE(calls.empty());
  const uint64_t size = fs::file_size(p);
  // Progress counts the bytes that go into the checksum, so the last call reports four bytes less
  // than the file size, the four being the checksum field itself.
  EXPECT_EQ(std::make_pair(size - 4, size), calls.back());
  EXPECT_TRUE(sealed(p));

  auto cancel = +[](void*, uint64_t, uint64_t) { return 1; };
  // A non-zero result from the callback stops the checksum with code 4. Compaction is done by
  // then, so the pack stays in place with both members but without a valid seal; unlike a failed
  // compaction, this does not remove the folder.
  EXPECT_EQ(4, ChartBinUtil::FinalizeChartsBin(p, cancel, nullptr, nullptr));
  EXPECT_TRUE(logged("CRC calc cancelled"));
  EXPECT_FALSE(sealed(p));
  EXPECT_EQ(2u, entries(p).size());
}

TEST_F(ChartBinMergeTest, AllDeletionsWithoutDateMarkNothing) {
  const std::string p = pack("charts.bin", {M("A.TCL", 0, "a"), M("B.TCL", 0, "b")});
  // The table is found under its upper-case name too; otherwise the compaction would end with code
  // 1 as for a missing file.
  chartsTable("CHARTS.DBF", {{"A", "D", ""}, {"B", "D", ""}});
  ASSERT_EQ(0, ChartBinUtil::CompactFile(p, path("out.bin")));
  EXPECT_EQ(2u, entries(path("out.bin")).size());
}

TEST_F(ChartBinMergeTest, CompactionFailures) {
  const std::string p = pack("charts.bin", {M("A.TCL", 0, "a")});
  EXPECT_EQ(1, ChartBinUtil::CompactFile(p, path("out.bin")));  // no charts.dbf
  EXPECT_TRUE(logged("Missing file:"));
  // The table can be opened but has only the column OTHER, so the chart name, action and date
  // cannot be read from it; that gives code 8 and not 1.
  put("charts.dbf", chartgen::DbfBytes(chartgen::Table{{{"OTHER", 'C', 3}}, {}, {}}));
  EXPECT_EQ(8, ChartBinUtil::CompactFile(p, path("out.bin")));
  EXPECT_EQ(1, ChartBinUtil::CompactFile(path("none/charts.bin"), path("out.bin")));
  // A usable table is put back first, so that the next call can fail only on the output folder,
  // which does not exist.
  chartsTable("charts.dbf", {{"A", "A", ""}});
  EXPECT_EQ(2, ChartBinUtil::CompactFile(p, path("no/folder/out.bin")));

  // A failed finalisation removes the merge folder.
  const std::string folder = path("merge");
  // Five bytes are too few for a pack header. The chart table beside it is a good one, so the
  // failure comes from the pack.
  put("merge/charts.bin", "short");
  put("merge/charts.dbf", testsupport::readFile(path("charts.dbf")));
  EXPECT_EQ(1, ChartBinUtil::FinalizeChartsBin(folder + "/charts.bin", nullptr, nullptr, nullptr));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ChartBinMergeTest, MergesVfrIntoIfr) {
  put("src/charts.bin", chartgen::PackBytes({M("A.TCL", 0, "ifr a"), M("C.TCL", 0, "ifr c")}));
  put("src/vfrcharts.bin", chartgen::PackBytes({M("B.TCL", 0, "vfr b"), M("D.TCL", 0, "vfr d")}));
  // The merged pack is sorted by name over both sources: A and C come from the IFR pack, B and D
  // from the VFR pack, and the result is A, B, C, D. It is sealed at once, with no finalising
  // call.
  ASSERT_EQ(0, ChartBinUtil::MergeChartsBin(path("src"), path("dst")));
  const std::string merged = path("dst/charts.bin");
  const std::multiset<std::string> want = {"A.TCL/0=ifr a", "B.TCL/0=vfr b", "C.TCL/0=ifr c",
                                           "D.TCL/0=vfr d"};
  EXPECT_EQ(want, contents(merged));
  EXPECT_TRUE(sealed(merged));
  std::vector<std::string> names;
  for (const PackEntry& e : entries(merged)) names.push_back(e.name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

  // Into its own folder: the source pack is read whole before it is replaced.
  ASSERT_EQ(0, ChartBinUtil::MergeChartsBin(path("src"), path("src")));
  EXPECT_EQ(want, contents(path("src/charts.bin")));

  // Without a VFR pack there is nothing to merge, so the call succeeds and leaves the earlier
  // result as it is.
  fs::remove(path("src/vfrcharts.bin"));
  const std::string before = testsupport::readFile(merged);
  EXPECT_EQ(0, ChartBinUtil::MergeChartsBin(path("src"), path("dst")));
  EXPECT_EQ(before, testsupport::readFile(merged));
}

TEST_F(ChartBinMergeTest, MergeOfAnUncompactedIfrPackCopiesMemberByMember) {
  const std::string ifr = pack("src/charts.bin", {M("A.TCL", 0, "a")});
  // The update puts the data of C behind the old table, so the members of the IFR pack no longer
  // lie back to back and cannot be copied as one block.
  ASSERT_EQ(0, ChartBinUtil::AddCoverageToChartsBin(pack("u.bin", {M("C.TCL", 0, "c")}, "100"), ifr));
  put("src/VFRCHARTS.BIN", chartgen::PackBytes({M("B.TCL", 0, "b")}));
  ASSERT_EQ(0, ChartBinUtil::MergeChartsBin(path("src"), path("dst")));
  EXPECT_EQ((std::multiset<std::string>{"A.TCL/0=a", "B.TCL/0=b", "C.TCL/0=c"}),
            contents(path("dst/charts.bin")));
}

TEST_F(ChartBinMergeTest, VfrOnlySetsTakeTheDateOfChartsIni) {
  // With no IFR pack the date comes from charts.ini. It is written into the VFR source pack
  // itself, which is sealed again and then copied, so source and result are equal byte for byte.
  put("src/charts.ini", "Database_Begin_Date=555\r\n");
  put("src/vfrcharts.bin", chartgen::PackBytes({M("B.TCL", 0, "b")}));
  ASSERT_EQ(0, ChartBinUtil::MergeChartsBin(path("src"), path("dst")));
  EXPECT_EQ("555", ChartBinUtil::GetChartsBinBeginDate(path("src/vfrcharts.bin")));
  EXPECT_TRUE(sealed(path("src/vfrcharts.bin")));
  EXPECT_EQ(testsupport::readFile(path("src/vfrcharts.bin")), testsupport::readFile(path("dst/charts.bin")));

  // An ini file alone is no error, but no pack is made from it.
  put("only-ini/charts.ini", "Database_Begin_Date=1\r\n");
  EXPECT_EQ(0, ChartBinUtil::MergeChartsBin(path("only-ini"), path("dst2")));
  EXPECT_FALSE(fs::exists(path("dst2/charts.bin")));
}

TEST_F(ChartBinMergeTest, MergeReportsFailuresItUsedToIgnore) {
  put("src/charts.bin", chartgen::PackBytes({M("A.TCL", 0, "a")}));
  std::string vfr = chartgen::PackBytes({M("B.TCL", 0, "b")});
  // The stored size of B now claims 0x1000000 bytes, about 16 million, far more than the pack
  // holds. Copying fails, and neither the result nor its temporary file may be left behind.
  vfr.replace(vfr.size() - chartgen::kEntrySize + 30, 4, chartgen::Le32(0x1000000));
  put("src/vfrcharts.bin", vfr);
  EXPECT_EQ(1, ChartBinUtil::MergeChartsBin(path("src"), path("dst")));
  EXPECT_FALSE(fs::exists(path("dst/charts.bin")));
  EXPECT_FALSE(fs::exists(path("dst/charts.bin.tmp")));

  put("src/vfrcharts.bin", chartgen::PackBytes({M("B.TCL", 0, "b")}));
  // The target folder is the name of an existing plain file, so no pack can be created in it. The
  // VFR pack is repaired first to leave this as the only cause.
  put("file", "x");
  EXPECT_EQ(2, ChartBinUtil::MergeChartsBin(path("src"), path("file")));
}

TEST_F(ChartBinMergeTest, WithoutVfrPackOnlyTheIfrHeaderMatters) {
  // Nothing to merge: a header-only IFR pack (whose table a reader refuses) passes untouched,
  // a pack too short for its header fails.
  struct Case {
    const char* what;
    std::string ifr;
    int rc;
  };
  // The header still announces a member and a table that have been cut off. That goes unnoticed
  // because the table is not read when there is no VFR pack.
  const std::string headerOnly = chartgen::PackBytes({M("A.TCL", 0, "a")}).substr(0, chartgen::kHeaderSize);
  const Case cases[] = {{"header only", headerOnly, 0}, {"short header", headerOnly.substr(0, 10), 1}};
  for (const Case& c : cases) {
    put("src/charts.bin", c.ifr);
    EXPECT_EQ(c.rc, ChartBinUtil::MergeChartsBin(path("src"), path("dst"))) << c.what;
    EXPECT_EQ(c.ifr, testsupport::readFile(path("src/charts.bin"))) << c.what;
    EXPECT_FALSE(fs::exists(path("dst"))) << c.what;
  }
}

// Runs four generated updates in a row and then compares the finalised pack with the generator's
// own record of which charts are live.
TEST_F(ChartBinMergeTest, GeneratedUpdatesEndInTheGeneratedState) {
  chartgen::DbParams p;
  p.airports = 30;
  p.chartsPerAirport = 4;
  p.memberBytes = 300;
  chartgen::ChartDb db = chartgen::GenerateChartDb(dir_ / "db", p);
  const std::string target = path("db/charts.bin");
  for (int i = 0; i < 4; ++i) {
    chartgen::UpdateParams u;
    u.seed = 10 + static_cast<uint32_t>(i);
    u.replace = 0.1;
    u.remove = 0.05;
    u.add = 0.1;
    // The dates rise by 14 each round, from 2460014 to 2460056, since an update older than the
    // pack would be refused.
    u.beginDate = std::to_string(2460014 + 14 * i);
    const std::string update = path("u" + std::to_string(i) + ".bin");
    chartgen::GenerateUpdatePack(db, update, u);
    ASSERT_EQ(0, ChartBinUtil::AddCoverageToChartsBin(update, target)) << i;
  }
  // The chart table must be written after the last update and before finalising; compaction drops
  // members it does not list, which would include the newly added charts.
  chartgen::WriteChartsTable(db);
  ASSERT_EQ(0, ChartBinUtil::FinalizeChartsBin(target, nullptr, nullptr, nullptr));
  std::multiset<std::string> want, got;
  for (const chartgen::ChartInfo& c : db.charts)
    if (c.live) want.insert(c.name + "/" + std::to_string(c.version) + "/" + std::to_string(c.fullSize));
  for (const PackEntry& e : entries(target))
    got.insert(e.name + "/" + std::to_string(e.version) + "/" + std::to_string(e.full));
  EXPECT_EQ(want, got);
  EXPECT_TRUE(sealed(target));
}

}  // namespace
