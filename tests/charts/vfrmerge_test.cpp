/*
 * Builds a small IFR and a small VFR chart set in one source folder, merges them with MergeVFR and
 * compares the merged folder with results worked out by hand. The fixture writes the tables, memo
 * files and packs; a test may then change or remove single files before it runs the merge. Rows()
 * and Inflated() turn tables and packs into plain strings. Much of the checking is about record
 * and memo block numbers, since both shift when VFR data joins.
 */
#include "ChartBinUtil.h"
#include "ChartTestBase.h"
#include "DBFFile.h"
#include "MergeVFR.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <map>

namespace {

namespace fs = boost::filesystem;
using chartgen::Table;

// One string per row, the asked fields joined by "|"; a blank field leaves nothing between its
// bars, as in "A||4".
std::vector<std::string> Rows(const fs::path& table, const std::vector<std::string>& fields) {
  return TableRows(table, fields, true);
}

// Every member of a pack inflated, by "name/version".
std::map<std::string, std::string> Inflated(const fs::path& pack) {
  std::ifstream in(pack.string(), std::ios::binary);
  ChartBinUtil::SPackFileHdr hdr{};
  ChartBinUtil::Table table;
  std::map<std::string, std::string> out;
  if (!ChartBinUtil::ReadHeaderAndFileTable(in, 0, hdr, table)) return out;
  for (const auto& e : table) {
    std::vector<unsigned char> buf(e.fullSize);
    // ASSERT can't stand here, since it needs a function returning void; after a failed member the
    // loop goes on with the next.
    EXPECT_EQ(0, ChartBinUtil::ExtractChart(in, &e, buf.data(), e.fullSize)) << e.name;
    out[std::string(e.name) + "/" + std::to_string(e.version)] = std::string(buf.begin(), buf.end());
  }
  return out;
}

class VfrMergeTest : public ChartTestBase {
 protected:
  fs::path src() const { return dir_ / "src"; }
  fs::path dst() const { return dir_ / "merge"; }
  void write(const std::string& name, const std::string& bytes) { chartgen::WriteBytes(src() / name, bytes); }
  chartgen::Member M(const std::string& name, const std::string& data) {
    chartgen::Member m;
    m.name = name;
    m.data = data;
    return m;
  }
  // The IFR set KBOS, KJFK and the VFR set 0B5, KJFK, KPVD.
  void fixture(bool withIfrNotams = true) {
    // Both index fields start blank, so numbers found in them later come from the merge.
    Table apts;
    apts.fields = {{"F5_6", 'C', 4},      {"ARPT_NAME", 'C', 20}, {"CITY", 'C', 10},   {"J5_3", 'C', 3},
                   {"PRECISION", 'C', 1}, {"CHRT_IDX", 'N', 8},   {"CLNK_IDX", 'N', 8}};
    apts.rows = {{"KBOS", "Logan", "Boston", "BOS", "Y", "", ""},
                 {"KJFK", "Kennedy", "New York", "JFK", "Y", "", ""}};
    write("airports.dbf", chartgen::DbfBytes(apts));
    Table vapts;
    // Name and city have other field names here, and PRECISION and the index fields are missing;
    // the merged rows still need all of them.
    vapts.fields = {{"F5_6", 'C', 4}, {"ARPT_NAM_N", 'C', 20}, {"CITY_NAM_N", 'C', 10}, {"J5_3", 'C', 3}};
    vapts.rows = {{"0B5", "Turners", "Montague", "0B5"},
                  {"KJFK", "JFK vfr", "NY", "JFK"},
                  {"KPVD", "Green", "Warwick", "PVD"}};
    write("vfrapts.dbf", chartgen::DbfBytes(vapts));
    // The VFR chart table has another layout: its fields are taken by name.
    Table charts;
    charts.fields = {{"F5_6", 'C', 4}, {"FILENAM_BA", 'C', 12}, {"INDEX_NO", 'C', 6}};
    charts.rows = {{"KBOS", "KBOS1", "10-9"}, {"KJFK", "KJFK1", "10-9"}};
    write("charts.dbf", chartgen::DbfBytes(charts));
    Table vcharts;
    vcharts.fields = {{"INDEX_NO", 'C', 6}, {"F5_6", 'C', 4}, {"FILENAM_BA", 'C', 12}};
    vcharts.rows = {{"V1", "0B5", "0B5V"}, {"V2", "KJFK", "KJFKV"}, {"V3", "KPVD", "KPVDV"}};
    write("vfrchrts.dbf", chartgen::DbfBytes(vcharts));
    Table links;
    links.fields = {{"F5_6", 'C', 4}};
    links.rows = {{"KBOS"}, {"KJFK"}};
    write("chrtlink.dbf", chartgen::DbfBytes(links));

    Table notams;
    notams.fields = {{"J5_3", 'C', 3}, {"F5_6", 'C', 4}, {"TEXT", 'M', 10}};
    std::vector<uint32_t> blocks;
    if (withIfrNotams) {
      // Three blocks and an end mark: 1537 bytes.
      std::string dbt = chartgen::DbtBytes({"boston", "kennedy"}, blocks) + '\x1A';
      // Expected block numbers rest on this size: block 0 is the header, blocks 1 and 2 hold one
      // text each.
      ASSERT_EQ(1537u, dbt.size());
      write("notams.dbt", dbt);
      notams.rows = {{"A", "KBOS", "1"}, {"B", "KJFK", "2"}};
      write("notams.dbf", chartgen::DbfBytes(notams));
    }
    const std::string vdbt = chartgen::DbtBytes({"vfr boston", "vfr empty id"}, blocks);
    write("vfrntms.dbt", vdbt);
    // The second row has no F5_6; it must still be carried over, with its memo reference moved
    // like the others.
    notams.rows = {{"A", "KBOS", "1"}, {"A", "", "2"}};
    write("vfrntms.dbf", chartgen::DbfBytes(notams));

    write("charts.bin", chartgen::PackBytes({M("KBOS1.TCL", "ifr boston"), M("KJFK1.TCL", "ifr kennedy")}));
    write("vfrcharts.bin", chartgen::PackBytes({M("0B5V.TCL", "vfr 0b5"), M("KJFKV.TCL", "vfr kennedy"),
                                                M("KPVDV.TCL", "vfr green")}));
    write("regions.dat", "r");
    // No NOTAM file is listed here, so an entry for notams.dbt in the merged list can only come
    // from the merge.
    write("crcfiles.txt", "airports.dbf,0x1\r\ncharts.dbf,0x2\r\ncharts.bin,0x3\r\n");
  }
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (fs::directory_iterator it(src()), end; it != end; ++it)
      files[it->path().filename().string()] = chartgen::ReadBytes(it->path());
    return files;
  }
};

TEST_F(VfrMergeTest, MergesTablesLinksNotamsAndPacks) {
  fixture();
  const auto before = snapshot();
  ASSERT_EQ(0, MergeVFR::MergeVFRintoIFR(src(), dst()));
  EXPECT_EQ(before, snapshot());  // the source folder is only read

  // CHRT_IDX is the 1-based number of an airport's first row in the merged chart table: 0B5 has
  // row 1, KBOS 2, KJFK 3 and 4, KPVD 5. KJFK is in both sets and keeps its IFR name and city;
  // airports known from the VFR set alone get PRECISION N.
  EXPECT_EQ((std::vector<std::string>{"0B5|Turners|Montague|N|1|", "KBOS|Logan|Boston|Y|2|1",
                                      "KJFK|Kennedy|New York|Y|3|2", "KPVD|Green|Warwick|N|5|"}),
            Rows(dst() / "airports.dbf", {"F5_6", "ARPT_NAME", "CITY", "PRECISION", "CHRT_IDX", "CLNK_IDX"}));
  EXPECT_EQ((std::vector<std::string>{"0B5|0B5V|V1", "KBOS|KBOS1|10-9", "KJFK|KJFK1|10-9", "KJFK|KJFKV|V2",
                                      "KPVD|KPVDV|V3"}),
            Rows(dst() / "charts.dbf", {"F5_6", "FILENAM_BA", "INDEX_NO"}));
  // The IFR memo is 1536 bytes without its end mark: VFR block 1 becomes block 3.
  EXPECT_EQ((std::vector<std::string>{"A|KBOS|1", "A|KBOS|3", "A||4", "B|KJFK|2"}),
            Rows(dst() / "notams.dbf", {"J5_3", "F5_6", "TEXT"}));
  const std::string ifrMemo = chartgen::ReadBytes(src() / "notams.dbt");
  const std::string vfrMemo = chartgen::ReadBytes(src() / "vfrntms.dbt");
  // The IFR part loses its end mark and the VFR part its 512-byte header block, then one new mark
  // closes the file.
  EXPECT_EQ(ifrMemo.substr(0, 1536) + vfrMemo.substr(512) + '\x1A',
            chartgen::ReadBytes(dst() / "notams.dbt"));
  DBFFile merged;
  ASSERT_EQ(1, merged.Open((dst() / "notams.dbf").string()));
  std::vector<std::string> texts;
  std::string v;
  // Reading the texts through DBFFile shows that the moved references reach the right blocks,
  // which the numbers alone don't.
  for (int rc = merged.Query(); rc == 1; rc = merged.NextRecord()) {
    merged.GetFieldValue("TEXT", v);
    texts.push_back(v);
  }
  EXPECT_EQ((std::vector<std::string>{"boston", "vfr boston", "vfr empty id", "kennedy"}), texts);

  std::map<std::string, std::string> want = Inflated(src() / "charts.bin");
  for (const auto& m : Inflated(src() / "vfrcharts.bin")) want.insert(m);
  EXPECT_EQ(want, Inflated(dst() / "charts.bin"));
  const std::string crcs = chartgen::ReadBytes(dst() / "crcfiles.txt");
  EXPECT_NE(std::string::npos, crcs.find("notams.dbt,0x")) << crcs;
  EXPECT_EQ("r", chartgen::ReadBytes(dst() / "regions.dat"));
}

TEST_F(VfrMergeTest, MemoOffsetsCountWholeBlocksWritten) {
  // An IFR memo that ends inside a block is padded, so VFR texts never overlap it.
  fixture();
  // 1100 bytes are the header block, block 1 and 76 bytes of block 2; 436 zero bytes fill that
  // block up to 1536.
  std::string dbt = chartgen::ReadBytes(src() / "notams.dbt").substr(0, 1100);
  write("notams.dbt", dbt);
  ASSERT_EQ(0, MergeVFR::MergeVFRintoIFR(src(), dst()));
  const std::string joined = chartgen::ReadBytes(dst() / "notams.dbt");
  EXPECT_EQ(dbt + std::string(1536 - 1100, '\0'), joined.substr(0, 1536));
  EXPECT_EQ((std::vector<std::string>{"1", "3", "4", "2"}), Rows(dst() / "notams.dbf", {"TEXT"}));

  // Without IFR NOTAMs the VFR texts start the memo file; a VFR memo of its header only adds none.
  fs::remove_all(dst());
  fs::remove(src() / "notams.dbf");
  fs::remove(src() / "notams.dbt");
  // The file is shorter than the 512-byte header, so there is no text to add and the merged memo
  // is the end mark alone.
  write("vfrntms.dbt", std::string(300, '\0'));
  ASSERT_EQ(0, MergeVFR::MergeVFRintoIFR(src(), dst()));
  EXPECT_EQ("\x1A", chartgen::ReadBytes(dst() / "notams.dbt"));
  // With no IFR blocks ahead and the VFR header dropped, each reference goes down by one: 1
  // becomes 0 and 2 becomes 1.
  EXPECT_EQ((std::vector<std::string>{"A|KBOS|0", "A||1"}),
            Rows(dst() / "notams.dbf", {"J5_3", "F5_6", "TEXT"}));
}

TEST_F(VfrMergeTest, LinksCountDeletedRows) {
  // Links are physical record numbers: a row marked deleted still takes its number.
  Table apts;
  apts.fields = {{"F5_6", 'C', 4}, {"CHRT_IDX", 'N', 8}, {"CLNK_IDX", 'N', 8}};
  apts.rows = {{"KAAA", "", ""}, {"KBBB", "", ""}, {"KCCC", "", ""}};
  write("airports.dbf", chartgen::DbfBytes(apts));
  Table charts;
  charts.fields = {{"F5_6", 'C', 4}};
  charts.rows = {{"KAAA"}, {"KBBB"}, {"KBBB"}, {"KCCC"}, {"KCCC"}};
  // Records 1 and 4 are deleted: KAAA has no live chart row left, and KCCC's first live one is
  // record 5.
  charts.deleted = {true, false, false, true, false};
  write("charts.dbf", chartgen::DbfBytes(charts));
  Table links;
  links.fields = {{"F5_6", 'C', 4}};
  links.rows = {{"KAAA"}, {"KBBB"}, {"KCCC"}};
  links.deleted = {true, false, false};
  write("chrtlink.dbf", chartgen::DbfBytes(links));
  ASSERT_EQ(0, MergeVFR::FixAirportsDBFLinks(src()));
  // KCCC gets 5 and 3, where counting live rows alone would give 3 and 2. KAAA has no live row in
  // either table, so both of its links stay blank.
  EXPECT_EQ((std::vector<std::string>{"KAAA||", "KBBB|2|2", "KCCC|5|3"}),
            Rows(src() / "airports.dbf", {"F5_6", "CHRT_IDX", "CLNK_IDX"}));

  // The merge takes the source link table as it is, deleted rows and all.
  fs::remove_all(src());
  fixture();
  links.rows = {{"KAAA"}, {"KBOS"}, {"KJFK"}};
  links.deleted = {true, false, false};
  write("chrtlink.dbf", chartgen::DbfBytes(links));
  ASSERT_EQ(0, MergeVFR::MergeVFRintoIFR(src(), dst()));
  // The deleted KAAA row keeps number 1, so KBOS and KJFK get links 2 and 3 instead of the 1 and 2
  // of the plain fixture.
  EXPECT_EQ((std::vector<std::string>{"0B5|1|", "KBOS|2|2", "KJFK|3|3", "KPVD|5|"}),
            Rows(dst() / "airports.dbf", {"F5_6", "CHRT_IDX", "CLNK_IDX"}));
}

TEST_F(VfrMergeTest, MissingVfrMemoFails) {
  fixture();
  // vfrntms.dbf stays and still refers to memo blocks, so going on without the memo would leave
  // references to no text.
  fs::remove(src() / "vfrntms.dbt");
  EXPECT_EQ(1, MergeVFR::MergeVFRintoIFR(src(), dst()));
}

}  // namespace
