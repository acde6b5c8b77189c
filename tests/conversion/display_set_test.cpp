/*
 * Converts a generated chart database into the file sets of two display kinds and compares the
 * results with the source, as rows, file lists or raw bytes. generate() fills src_, a converter
 * from ChartQS2Convert writes dst_, and the helpers read both sides back. Later tests call single
 * writers on small hand-made tables and packs. There the chart table writer has to run before the
 * pack writer, because it fills the map in which the pack writer looks up long names. The last
 * tests limit the size of the destination volume and expect lack of space to surface as an
 * exception or a failed close.
 */
#include "../charts/ChartTestBase.h"
#include "ChartGen.h"
#include "ChartQS2Convert.h"
#include "ConversionFixture.h"
#include "DBFFile.h"
#include "FullVolume.h"
#include "stats.h"

#include <boost/filesystem/operations.hpp>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using chartgen::ReadBytes;
using chartgen::WriteBytes;

// Every record of a table as "value|value|..." of the named fields, raw as stored.
std::vector<std::string> Rows(const fs::path& table, const std::vector<std::string>& fields) {
  return TableRows(table, fields, true);
}

// Looks at one level only and returns a set, because a directory iterator gives its entries in no
// fixed order.
std::set<std::string> FilesOf(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

std::string TextOf(const std::exception& e) { return e.what(); }

chartgen::Member Member(const std::string& name) {
  chartgen::Member m;
  m.name = name;
  m.data = "data of " + name;
  return m;
}

// The files of a folder; a table's date of creation left out.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& f : FilesOf(folder)) {
    std::string bytes = ReadBytes(folder / f);
    // Bytes 1 to 3 of a dBase header are the year, month and day of the last update. Zeroing them
    // keeps the length and lets tables written on either side of midnight compare equal; the size
    // check leaves files too short for a header alone.
    if (fs::path(f).extension() == ".bfd" && bytes.size() > 4) bytes.replace(1, 3, 3, '\0');
    files[f] = bytes;
  }
  return files;
}

class DisplaySet : public ConversionFixture {
 protected:
  // Tests that take the default depend on its value: the layout test expects 12 airport records
  // and 12 different long chart names.
  chartgen::ChartDb generate(int airports = 12) {
    chartgen::DbParams p;
    p.airports = airports;
    p.displayTables = true;
    p.memberBytes = 600;
    return chartgen::GenerateChartDb(src_, p);
  }
  // A bar that sums what the conversion reports: reports that rise give their last amount.
  void startBar() {
    stats::INIT_DATA d;
    d.totalsize = 1000;
    // The bar is keyed by uid_ and "7", so a conversion has to be given the same pair, or
    // reported() will look at a bar that nobody advanced.
    stats::Instance()->InitProgBar(uid_, "7", d, stats::EV_PROGRAM_STARTED, false);
  }
  uint64_t reported() {
    stats::EVENT_DATA e;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns one.
    EXPECT_TRUE(stats::Instance()->getEntry(stats::getMapKey(uid_, "7", "EV_PROGBAR"), e));
    return e.prog.processedBytes;
  }
  // Neither folder is made by this fixture. The whole-set conversions are given a dst_ that does
  // not exist yet, while tests of single writers create it first.
  fs::path src_ = dir_ / "db";
  fs::path dst_ = dir_ / "out" / "qs2";
  // One bar per test: the hub is the process's.
  std::string uid_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(DisplaySet, UniversalSetHasTheTablesAndSizesOfItsLayout) {
  const chartgen::ChartDb db = generate();
  startBar();
  ChartQS2Convert::createQS2universal(src_, dst_, uid_, "7");
  EXPECT_EQ(45u, reported());
  EXPECT_EQ((std::set<std::string>{"charts.bin", "charts.ini", "sgarevoc.bfd", "smaton.bfd", "smaton.btd",
                                   "strach.bfd", "stropria.bfd"}),
            FilesOf(dst_));

  // The source's lines end in CR LF; read up to the line feed, each keeps its CR.
  EXPECT_EQ(
      "[CHARTS]\r\nDatabase_Begin_Date=2460000.5\r\r\nDatabase_End_Date=2460000.9\r\r\n"
      "Version=3.16\r\nGeorefstartdate=02/21/00\r\nGeoRefValid=1\r\n",
      ReadBytes(dst_ / "charts.ini"));

  // The expected record counts are taken from the source tables, so only the airport count, 12, is
  // fixed in the list below.
  DBFFile coverages, charts, notams;
  ASSERT_EQ(1, coverages.Open((src_ / "coverags.dbf").string()));
  ASSERT_EQ(1, charts.Open((src_ / "charts.dbf").string()));
  ASSERT_EQ(1, notams.Open((src_ / "notams.dbf").string()));
  // header = 32 + 32 per field + 1; no end mark; smaton.bfd one zero record more.
  const struct {
    const char* file;
    size_t fields, recordLength, records;
  } tables[] = {{"stropria.bfd", 23, 144, 12},
                {"strach.bfd", 10, 94, charts.GetRecordCount()},
                {"sgarevoc.bfd", 2, 43, coverages.GetRecordCount()},
                {"smaton.bfd", 12, 51, notams.GetRecordCount() + 1}};
  for (const auto& t : tables) {
    const std::string b = ReadBytes(dst_ / t.file);
    // For stropria.bfd this is 33 + 32 * 23 + 144 * 12 = 769 + 1728 = 2497 bytes. An end mark or a
    // stray record would show up as a difference in size.
    EXPECT_EQ(33 + 32 * t.fields + t.recordLength * t.records, b.size()) << t.file;
    DBFFile table;
    ASSERT_EQ(1, table.Open((dst_ / t.file).string())) << t.file;
    EXPECT_EQ(static_cast<int>(t.recordLength), table.GetRecordLength()) << t.file;
  }
  const std::string smaton = ReadBytes(dst_ / "smaton.bfd");
  // 0x8B is the dBase type byte for a table with a memo file, here smaton.btd.
  EXPECT_EQ('\x8B', smaton[0]);
  // The record count is the little-endian number at byte 4 of the header. It leaves out the extra
  // zero record, which the size above does include, so a reader that trusts the count never
  // reaches it.
  EXPECT_EQ(notams.GetRecordCount(), chartgen::LeU32(smaton, 4));
  EXPECT_EQ(std::string(51, '\0'), smaton.substr(smaton.size() - 51));
  EXPECT_EQ(ReadBytes(src_ / "notams.dbt"), ReadBytes(dst_ / "smaton.btd"));

  // Each field from its source field, as stored; texts longer than the field cut.
  const struct {
    const char* srcTable;
    const char* dstTable;
    // from[i] is compared with to[i], so both lists must stay equally long and in step. Of the 10
    // fields of strach.bfd, 8 are listed; PROC_ID and FILENAM_BA are changed by the conversion and
    // are checked separately below.
    std::vector<std::string> from, to;
  } mappings[] = {
      {"airports.dbf",
       "stropria.bfd",
       {"F5_6", "F5_107", "F5_36", "F5_37", "ARPT_NAME", "CITY", "ST_PR", "J5_3", "J5_15", "F5_14", "F5_179"},
       {"F5_6", "F5_107", "F5_36", "F5_37", "F5_71", "J5_1", "J5_2", "J5_3", "J5_15", "F5_14", "F5_179"}},
      {"coverags.dbf", "sgarevoc.bfd", {"KEY", "F5_6"}, {"KEY", "VALUE"}},
      {"notams.dbf",
       "smaton.bfd",
       {"J5_3", "F5_14", "F5_6", "TEXT", "CNT_TYPE", "TEMPO", "END_DATE", "UFN", "EFF_DATE", "EFF_FIXED"},
       {"COUNTRY", "COUNT_ICAO", "APT_ICAO", "TEXT", "CNT_TYPE", "TEMPO", "END_DATE", "UFN", "EFF_DATE",
        "EFF_FIXED"}},
      {"charts.dbf",
       "strach.bfd",
       {"F5_6", "CHART_TYPE", "INDEX_NO", "ACTION", "DATE_REV", "DATE_EFF", "TRIM_SIZE", "GEOREF"},
       {"F5_6", "CHART_TYPE", "INDEX_NO", "ACTION", "DATE_REV", "DATE_EFF", "TRIM_SIZE", "GEOREF"}},
  };
  for (const auto& m : mappings) {
    const std::vector<std::string> expected = Rows(src_ / m.srcTable, m.from),
                                   got = Rows(dst_ / m.dstTable, m.to);
    // Without this, two tables that both read as empty would count as equal.
    EXPECT_FALSE(expected.empty()) << m.srcTable;
    EXPECT_EQ(expected, got) << m.dstTable;
  }
  // Airport charts are named AIRPORT whatever their procedure; others keep theirs.
  const std::vector<std::string> procs = Rows(dst_ / "strach.bfd", {"CHART_TYPE", "PROC_ID"});
  EXPECT_EQ(charts.GetRecordCount(), procs.size());
  for (const std::string& r : procs) EXPECT_TRUE(r == "AP|AIRPORT" || r == "IA|ILS RWY 4") << r;

  // Long chart names become numbers in table order; the pack's members follow them.
  const std::vector<std::string> names = Rows(dst_ / "strach.bfd", {"FILENAM_BA"});
  const std::vector<std::string> sourceNames = Rows(src_ / "charts.dbf", {"FILENAM_BA"});
  ASSERT_EQ(sourceNames.size(), names.size());
  std::map<std::string, std::string> shortOf;
  for (size_t i = 0; i < names.size(); ++i) {
    if (sourceNames[i].size() <= 8) {
      EXPECT_EQ(sourceNames[i], names[i]);
      continue;
    }
    // The number is the count of different long names seen so far: the first gets "0", the next
    // new one "1". For a repeated name emplace() inserts nothing and returns the earlier entry, so
    // it is expected to keep its first number.
    const std::string next = std::to_string(shortOf.size());
    EXPECT_EQ(shortOf.emplace(sourceNames[i], next).first->second, names[i]) << sourceNames[i];
  }
  EXPECT_EQ(12u, shortOf.size());

  const std::string in = ReadBytes(src_ / "charts.bin"), out = ReadBytes(dst_ / "charts.bin");
  const std::vector<chartgen::PackEntry> before = chartgen::ParsePack(in), after = chartgen::ParsePack(out);
  ASSERT_EQ(before.size(), after.size());
  // Renaming does not change the size of the pack, since a table entry takes the same room
  // whatever its name.
  ASSERT_EQ(in.size(), out.size());
  // Bytes 0 to 3 hold the checksum of everything after them, so it has to be computed anew once
  // names in the table change.
  EXPECT_EQ(chartgen::Crc32Q(out.substr(4)), chartgen::LeU32(out, 0));
  // The number at byte 12 is the position of the member table. The comparison runs from byte 4,
  // past the checksum, up to that table, and therefore also covers the table position itself.
  EXPECT_EQ(in.substr(4, chartgen::LeU32(in, 12) - 4), out.substr(4, chartgen::LeU32(out, 12) - 4))
      << "members and header unchanged";
  std::set<uint8_t> versions;
  for (size_t i = 0; i < before.size(); ++i) {
    // Only the part before the last dot counts towards the limit of 8. at() throws for a long name
    // that the chart table did not have, which fails the test.
    const std::string base = before[i].name.substr(0, before[i].name.rfind('.'));
    const std::string expected = base.size() > 8 ? shortOf.at(base) + ".TCL" : before[i].name;
    EXPECT_EQ(expected, after[i].name);
    EXPECT_EQ(before[i].offset, after[i].offset);
    EXPECT_EQ(before[i].stored, after[i].stored);
    EXPECT_EQ(before[i].full, after[i].full);
    EXPECT_EQ(before[i].flags, after[i].flags);
    EXPECT_EQ(before[i].version, after[i].version);
    versions.insert(after[i].version);
  }
  EXPECT_TRUE(versions.count(0x10) == 1) << "georeference bits are kept for these displays";
}

// The expected progress is the same 45 as for the universal set, although the list of files
// differs: four supporting files are added and sgarevoc.bfd is absent.
TEST_F(DisplaySet, Mx20SetHasNoGeoreferenceBitsAndTheSupportingFiles) {
  generate();
  startBar();
  ChartQS2Convert::createMX20(src_, dst_, uid_, "7");
  EXPECT_EQ(45u, reported());
  EXPECT_EQ((std::set<std::string>{"charts.bin", "charts.ini", "crcfiles.txt", "lssdef.tcl", "quorvane.tfl",
                                   "quorvane.tls", "smaton.bfd", "smaton.btd", "strach.bfd", "stropria.bfd"}),
            FilesOf(dst_));
  for (const char* copied : {"crcfiles.txt", "lssdef.tcl", "quorvane.tfl", "quorvane.tls"})
    EXPECT_EQ(ReadBytes(src_ / copied), ReadBytes(dst_ / copied)) << copied;

  const std::string in = ReadBytes(src_ / "charts.bin"), out = ReadBytes(dst_ / "charts.bin");
  const std::vector<chartgen::PackEntry> before = chartgen::ParsePack(in), after = chartgen::ParsePack(out);
  ASSERT_EQ(before.size(), after.size());
  EXPECT_EQ(chartgen::Crc32Q(out.substr(4)), chartgen::LeU32(out, 0));
  int cleared = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    // Only bit 0x10 goes; the other bits of the version byte stay, so 0x11 would become 0x01.
    EXPECT_EQ(before[i].version & ~0x10, after[i].version) << before[i].name;
    EXPECT_EQ(before[i].offset, after[i].offset);
    cleared += (before[i].version & 0x10) != 0 ? 1 : 0;
    // Twelve characters are a base of 8, the dot and an extension of 3. Longer names are renamed,
    // which the universal test checks in detail.
    if (before[i].name.size() <= 12) {
      EXPECT_EQ(before[i].name, after[i].name);
    }
  }
  // If no source member carried the bit, the comparisons above would hold even for a conversion
  // that never clears it.
  EXPECT_GT(cleared, 0);
}

TEST_F(DisplaySet, Mx20StopsAtTheFirstMissingSupportingFile) {
  generate();
  fs::remove(src_ / "lssdef.tcl");
  EXPECT_THROW(ChartQS2Convert::createMX20(src_, dst_, uid_, "7"), fs::filesystem_error);
  // The supporting files are copied one after another, quorvane.tls before lssdef.tcl. The
  // exception does not undo earlier copies, so a caller that catches it finds an incomplete set.
  EXPECT_TRUE(fs::exists(dst_ / "quorvane.tls"));
  EXPECT_FALSE(fs::exists(dst_ / "lssdef.tcl"));
}

TEST_F(DisplaySet, LongNamesShareShortNamesWhateverTheirCase) {
  chartgen::Table charts;
  charts.fields = {{"F5_6", 'C', 4}, {"FILENAM_BA", 'C', 12}, {"CHART_TYPE", 'C', 2}};
  // The first and third names differ only in case and must share "0". LONGNAME12 then gets "1" and
  // not "2", and KJFK109, with 7 characters, uses up no number.
  for (const char* n : {"ABCDEFGHIJ", "KJFK109", "abcdefghij", "LONGNAME12"})
    charts.rows.push_back({"KJFK", n, "AP"});
  WriteBytes(src_ / "charts.dbf", chartgen::DbfBytes(charts));
  fs::create_directories(dst_);
  ChartQS2Convert::NameMap names;
  ChartQS2Convert::createQS2strachBFD(src_, dst_, names);
  EXPECT_EQ((std::vector<std::string>{"0", "KJFK109", "0", "1"}), Rows(dst_ / "strach.bfd", {"FILENAM_BA"}));
  EXPECT_EQ((ChartQS2Convert::NameMap{{"ABCDEFGHIJ", "0"}, {"LONGNAME12", "1"}}), names);

  // The extension is kept as spelled: abcdefghij.TCL becomes 0.TCL and LONGNAME12.tcl becomes
  // 1.tcl. ABCDEFGH has exactly 8 characters and stays. NODOTNAMELONG has no dot, and
  // A.B.LONGNAME12 has its long part after the last one, so neither is looked up.
  const struct {
    std::vector<std::string> members, expected;  // expected empty: the conversion fails
  } cases[] = {
      {{"abcdefghij.TCL", "KJFK109.tcl", "ABCDEFGH.tcl", "LONGNAME12.tcl", "NODOTNAMELONG", "A.B.LONGNAME12"},
       {"0.TCL", "KJFK109.tcl", "ABCDEFGH.tcl", "1.tcl", "NODOTNAMELONG", "A.B.LONGNAME12"}},
      {{"KJFK109.tcl", "ZZZZZZZZZZ.tcl"}, {}}};
  for (const auto& c : cases) {
    std::vector<chartgen::Member> members;
    for (const std::string& m : c.members) members.push_back(Member(m));
    chartgen::PackOptions o;
    // Members stay in the order listed, which the comparison with the expected names depends on.
    o.sort = false;
    WriteBytes(src_ / "charts.bin", chartgen::PackBytes(members, o));
    // The pack writer does not replace an existing charts.bin, so the previous case's output has
    // to go first.
    fs::remove(dst_ / "charts.bin");
    if (c.expected.empty()) {
      try {
        ChartQS2Convert::createQS2ChartsBIN(src_, dst_, names, false);
        ADD_FAILURE() << "a long name the chart table does not know";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ("File naming mismatch.", TextOf(e));
      }
      continue;
    }
    ChartQS2Convert::createQS2ChartsBIN(src_, dst_, names, false);
    std::vector<std::string> got;
    for (const chartgen::PackEntry& e : chartgen::ParsePack(ReadBytes(dst_ / "charts.bin")))
      got.push_back(e.name);
    EXPECT_EQ(c.expected, got);
  }
}

// A line counts only if it starts with the exact key: a leading space or lower case drops it. Kept
// lines stay in source order, a last line without a line feed is still read, and an empty source
// gives just the fixed lines.
TEST_F(DisplaySet, ChartsIniKeepsOnlyTheDateLinesAsRead) {
  const struct {
    const char* source;
    const char* dates;
  } cases[] = {
      {"[CHARTS]\nDatabase_Begin_Date=2459000.5\n Database_End_Date=2459028.5\n",
       "Database_Begin_Date=2459000.5\r\n"},
      {"[CHARTS]\r\nDatabase_Begin_Date=2459000.5\r\n", "Database_Begin_Date=2459000.5\r\r\n"},
      {"Database_End_Date=2\nx=1\ndatabase_begin_date=1\nDatabase_Begin_Date=3",
       "Database_End_Date=2\r\n"
       "Database_Begin_Date=3\r\n"},
      {"", ""},
  };
  fs::create_directories(dst_);
  for (const auto& c : cases) {
    WriteBytes(src_ / "charts.ini", c.source);
    // The previous case's charts.ini is still there. It must be replaced entirely, since the whole
    // file is compared.
    ChartQS2Convert::createQS2chartsINI(src_, dst_);
    EXPECT_EQ(std::string("[CHARTS]\r\n") + c.dates +
                  "Version=3.16\r\nGeorefstartdate=02/21/00\r\nGeoRefValid=1\r\n",
              ReadBytes(dst_ / "charts.ini"))
        << c.source;
  }
  // A missing source is no error here: the writer returns normally and creates nothing.
  fs::remove(src_ / "charts.ini");
  fs::remove(dst_ / "charts.ini");
  ChartQS2Convert::createQS2chartsINI(src_, dst_);
  EXPECT_FALSE(fs::exists(dst_ / "charts.ini"));
}

TEST_F(DisplaySet, CoverageTableSkipsDeletedRecordsAndMayBeEmpty) {
  chartgen::Table cov;
  cov.fields = {{"KEY", 'C', 32}, {"F5_6", 'C', 4}};
  cov.rows = {{"11", "KAAA"}, {"11", "KBBB"}, {"12", "KCCC"}, {"11", "KDDD"}, {"13", "KEEE"}};
  cov.deleted = {false, false, true, false, false};
  // The name is in capitals here, while the generated sets use coverags.dbf; the writer has to
  // find the table under either spelling.
  WriteBytes(src_ / "COVERAGS.DBF", chartgen::DbfBytes(cov));
  fs::create_directories(dst_);
  ChartQS2Convert::createQS16SgarevocDBF(src_, dst_);
  EXPECT_EQ((std::vector<std::string>{"11|KAAA", "11|KBBB", "11|KDDD", "13|KEEE"}),
            Rows(dst_ / "sgarevoc.bfd", {"KEY", "VALUE"}));
  // The header must count the records written, 4, and not the 5 that the source holds.
  EXPECT_EQ(4u, chartgen::LeU32(ReadBytes(dst_ / "sgarevoc.bfd"), 4));

  fs::remove(src_ / "COVERAGS.DBF");
  ChartQS2Convert::createQS16SgarevocDBF(src_, dst_);
  // A missing coverage table gives a table without records instead of an exception: 33 + 32 * 2 =
  // 97 bytes, which also shows that the four earlier records are gone.
  EXPECT_EQ(97u, ReadBytes(dst_ / "sgarevoc.bfd").size());
}

TEST_F(DisplaySet, PacksWhoseTableDoesNotEndTheFileAreRefused) {
  fs::create_directories(dst_);
  const std::string pack = chartgen::PackBytes({Member("KJFK01.TCL")});
  const std::string empty = chartgen::PackBytes({});
  const struct {
    // One byte after the table makes the first pack invalid. The second ends at byte 20, inside
    // the header, and so fails earlier with a different text. A pack without members is valid.
    std::string bytes;
    const char* error;  // null: converted
  } cases[] = {{pack + "x", "File format error "},
               {pack.substr(0, 20), "Failed to read header from "},
               {empty, nullptr}};
  for (const auto& c : cases) {
    WriteBytes(src_ / "charts.bin", c.bytes);
    fs::remove(dst_ / "charts.bin");
    if (c.error == nullptr) {
      ChartQS2Convert::createQS2ChartsBIN(src_, dst_, {}, true);
      const std::string out = ReadBytes(dst_ / "charts.bin");
      // Nothing after the checksum changes, because there is no name to shorten and no bit to
      // clear.
      EXPECT_EQ(c.bytes.substr(4), out.substr(4));
      EXPECT_EQ(chartgen::Crc32Q(out.substr(4)), chartgen::LeU32(out, 0));
      continue;
    }
    try {
      ChartQS2Convert::createQS2ChartsBIN(src_, dst_, {}, false);
      ADD_FAILURE() << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.error + (src_ / "charts.bin").string(), TextOf(e));
    }
    // The source is refused before an output exists, so a failed call leaves no file that could
    // pass for a pack.
    EXPECT_FALSE(fs::exists(dst_ / "charts.bin"));
  }
}

TEST_F(DisplaySet, ADestinationHoldingAPackOrMemoFileFails) {
  generate(4);
  for (const char* existing : {"charts.bin", "smaton.btd"}) {
    // Otherwise charts.bin from the first round would still be there, and the second would throw
    // because of it and not because of smaton.btd.
    fs::remove_all(dst_);
    WriteBytes(dst_ / existing, "older");
    EXPECT_THROW(ChartQS2Convert::createQS2universal(src_, dst_, uid_, "7"), fs::filesystem_error)
        << existing;
    EXPECT_EQ("older", ReadBytes(dst_ / existing));
  }
}

TEST_F(DisplaySet, MissingTablesNameTheirPath) {
  generate(4);
  fs::remove(src_ / "airports.dbf");
  try {
    ChartQS2Convert::createQS2universal(src_, dst_, uid_, "7");
    ADD_FAILURE() << "converted without an airport table";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ("Error opening " + (src_ / "airports.dbf").string(), TextOf(e));
  }
  // The output table is created before the airport table is opened, so its header of 33 + 32 * 23
  // = 769 bytes stays behind. The chart table comes later in the order and is never started.
  EXPECT_EQ(769u, ReadBytes(dst_ / "stropria.bfd").size()) << "header only";
  EXPECT_FALSE(fs::exists(dst_ / "strach.bfd"));
}

// On a volume too small for the set, at every amount of free space, a conversion either fails
// with a text or leaves the whole set, byte for byte as on a roomy disk.
TEST_F(DisplaySet, AFullDiskFailsTheConversionInsteadOfLeavingAPartialSet) {
  generate(6);
  typedef void (*Convert)(const fs::path&, const fs::path&, const std::string&, const std::string&);
  const struct {
    const char* name;
    Convert convert;
  } kinds[] = {{"universal", &ChartQS2Convert::createQS2universal}, {"mx20", &ChartQS2Convert::createMX20}};
  for (const auto& k : kinds) {
    const fs::path reference = dir_ / (std::string("reference-") + k.name);
    // No bar is started in this test, so the conversions also have to cope with reporting progress
    // to one that does not exist.
    k.convert(src_, reference, uid_, "7");
    const std::map<std::string, std::string> expected = Contents(reference);
    size_t total = 0;
    for (const auto& f : expected) total += f.second.size();
    int failures = 0;
    bool completed = false;
    for (size_t size = 4096; !completed; size += 4096) {
      // Ends the loop if the conversion never succeeds, at 64 steps of 4096 bytes beyond the size
      // of the set.
      ASSERT_LT(size, total + 64 * 4096) << k.name << ": never completed";
      const fs::path mount = dir_ / "vol";
      // Each size gets a new volume, so nothing that a failed attempt left behind takes up room in
      // the next.
      FullVolume volume(mount, size);
      REQUIRE_FULL_VOLUME(volume);
      try {
        k.convert(src_, mount / "set", uid_, "7");
        completed = true;
      } catch (const std::exception& e) {
        ++failures;
        EXPECT_FALSE(std::string(e.what()).empty());
        // Failing is right only while space is short. The volume may need some room of its own, so
        // up to 8 steps above the plain sum of file sizes are tolerated; beyond that a failure is
        // an error.
        if (size > total + 8 * 4096) ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_EQ(expected, Contents(mount / "set")) << k.name << " on " << size << " bytes";
    }
    // Shows that the smallest volumes really were too small, so that the failing path has been
    // exercised.
    EXPECT_GT(failures, 3) << k.name;
  }
}

}  // namespace

namespace {

// Each writer on a volume with little room left: it fails, or it wrote all of its file.
TEST_F(DisplaySet, EachWriterReportsAFullDisk) {
  generate(150);
  typedef std::function<void(const fs::path&, const fs::path&)> Writer;
  ChartQS2Convert::NameMap names;
  const fs::path scratch = dir_ / "scratch";
  fs::create_directories(scratch);
  // This run is only for the map: without it the pack writer would stop at the first long name
  // with "File naming mismatch."
  ChartQS2Convert::createQS2strachBFD(src_, scratch, names);
  const struct {
    const char* file;
    Writer write;
  } writers[] = {
      {"charts.ini", &ChartQS2Convert::createQS2chartsINI},
      {"sgarevoc.bfd", &ChartQS2Convert::createQS16SgarevocDBF},
      {"smaton.bfd", &ChartQS2Convert::createQS2smatonBFD},
      {"smaton.btd", &ChartQS2Convert::createQS2smatonBTD},
      {"stropria.bfd", &ChartQS2Convert::createQS2stropriaBFD},
      {"strach.bfd",
       [](const fs::path& s, const fs::path& d) {
         // A map of its own for each run keeps the shared one, which the charts.bin writer reads
         // by reference, unchanged.
         ChartQS2Convert::NameMap m;
         ChartQS2Convert::createQS2strachBFD(s, d, m);
       }},
      {"charts.bin", [&names](const fs::path& s,
                              const fs::path& d) { ChartQS2Convert::createQS2ChartsBIN(s, d, names, true); }},
      {"quorvane.tfl",
       [](const fs::path& s, const fs::path& d) { ChartQS2Convert::copyFile(s, d, "quorvane.tfl"); }},
  };
  const size_t volumeSize = 16 * 4096;
  for (const auto& w : writers) {
    const fs::path reference = dir_ / "reference";
    // The folder is shared by the writers, and those of the pack and the memo file refuse a
    // destination that already has their file.
    fs::remove_all(reference);
    fs::create_directories(reference);
    w.write(src_, reference);
    const std::string expected = Contents(reference).at(w.file);
    int failed = 0;
    for (size_t room : {size_t(0), size_t(4096), size_t(8192), volumeSize}) {
      const fs::path mount = dir_ / "vol";
      FullVolume volume(mount, volumeSize);
      REQUIRE_FULL_VOLUME(volume);
      // The filler takes up everything but the wanted room; for the last value it is empty and the
      // whole volume is free.
      WriteBytes(mount / "filler", std::string(volumeSize - room, 'f'));
      fs::create_directories(mount / "set");
      try {
        w.write(src_, mount / "set");
      } catch (const std::exception& e) {
        ++failed;
        // A failure is accepted only if the room is less than the file plus 4096 bytes. A
        // charts.ini of 127 bytes may fail with 0 or 4096 bytes free, but has to succeed with
        // 8192.
        EXPECT_LT(room, expected.size() + 4096) << w.file << ": " << e.what();
        continue;
      }
      // operator[] yields an empty text for a missing file, so a writer that returns normally
      // without writing shows up as a mismatch.
      EXPECT_EQ(expected, Contents(mount / "set")[w.file]) << w.file << " with " << room << " bytes free";
    }
    EXPECT_GT(failed, 0) << w.file;
  }
}

}  // namespace

namespace {

// Records still in the stream's buffer reach the disk at the close, which must say when they
// did not.
TEST(TableClose, ReportsRecordsThatDidNotFit) {
  testsupport::TempDir dir;
  const struct {
    int records;
    int closed;
  } cases[] = {{10, 1}, {81, 0}};
  // A record takes 50 bytes, the deletion mark and 49 of text, after a header of 32 + 32 + 1 = 65.
  // Ten records need 565 bytes and fit. 81 need 4115, just over the 4096 of the volume, whereas 80
  // would need only 4065.
  for (const auto& c : cases) {
    FullVolume volume(dir / "vol", 4096);
    REQUIRE_FULL_VOLUME(volume);
    DBFFile t;
    t.AddNewField("TEXT", 'C', 49);
    ASSERT_EQ(1, t.Create((dir / "vol" / "t.dbf").string()));
    for (int i = 0; i < c.records; ++i) {
      t.SetFieldValue("TEXT", "record " + std::to_string(i));
      ASSERT_TRUE(t.WriteRecord()) << "a buffered write is not yet a failure";
    }
    // Close() returns 1 on success and 0 on failure. It is the only call here that reports the
    // lost records, so its result must not be ignored.
    EXPECT_EQ(c.closed, t.Close()) << c.records << " records";
  }
}

}  // namespace
