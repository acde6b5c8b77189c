/*
 * Checks DBFFile as reader and writer of dBASE tables and their memo files. Tables are either
 * built byte by byte with the generator, written by DBFFile itself or made by a Python package, so
 * reader and writer are not tested against each other alone. Reading goes through Query and then
 * NextRecord until one returns 0, and fields are fetched from the current record. The tests also
 * cover deleted records, damaged headers, memo lengths that do not fit the file and number
 * padding.
 */
#include "ChartTestBase.h"
#include "DBFFile.h"
#include "RunCommand.h"

#include <cstdio>
#include <memory>

namespace {

using chartgen::Field;
using chartgen::Table;

// Lets the memo test close its output files with reset(), which flushes them before they are read
// back.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) fclose(f);
  }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

class DBFFileTest : public ChartTestBase {};

// Returns the values of the records that are not deleted, in file order. Query goes to the first
// such record and NextRecord to the following one, and 0 from either ends the loop.
std::vector<std::vector<std::string>> ReadAll(DBFFile& dbf) {
  std::vector<std::vector<std::string>> rows;
  for (int more = dbf.Query(); more; more = dbf.NextRecord()) {
    std::vector<std::string> row;
    for (int i = 0; i < dbf.GetFieldCount(); ++i) {
      std::string v;
      dbf.GetFieldValue(i, v);
      row.push_back(v);
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_F(DBFFileTest, CreateWritesTheDocumentedLayoutAndReadsBack) {
  const std::string p = path("coverags.dbf");
  {
    // The block ends the writer's life before the file is read back from disk.
    DBFFile dbf;
    dbf.AddNewField("KEY", 'C', 32);
    dbf.AddNewField("F5_6", 'C', 4);
    ASSERT_EQ(1, dbf.Create(p));
    dbf.SetFieldValue("KEY", 7);
    dbf.SetFieldValue("f5_6", "KLAXTOOLONG");
    ASSERT_TRUE(dbf.WriteRecord());
    dbf.SetFieldValue("KEY", "12");
    ASSERT_TRUE(dbf.WriteRecord());  // F5_6 keeps the previous record's value
    // A null file means the table's own file, the one Create opened.
    dbf.WriteRecordCount(nullptr, 2);
    dbf.AddOptionalEOF();
    dbf.Close();
  }
  const std::string b = testsupport::readFile(p);
  // The header is 32 bytes, two field entries of 32 and one end byte, 97 in all. A record is one
  // deletion mark plus 32 + 4 bytes, so 37. The last byte is the end-of-file mark.
  ASSERT_EQ(97u + 2 * 37 + 1, b.size());
  EXPECT_EQ(3, b[0]);
  EXPECT_EQ(97, b[8]);
  EXPECT_EQ(37, b[10]);
  EXPECT_EQ(std::string(20, '\0'), b.substr(12, 20));
  // The length of a field takes two bytes at offset 16 of its entry, low byte first.
  EXPECT_EQ(std::string("\x20\x00", 2), b.substr(32 + 16, 2));
  EXPECT_EQ(std::string("\x04\x00", 2), b.substr(64 + 16, 2));
  EXPECT_EQ('\x0D', b[96]);
  // Byte 97 is the deletion mark of the first record, so KEY starts at 98 and F5_6 at 98 + 32 =
  // 130.
  EXPECT_EQ("7" + std::string(31, ' '), b.substr(98, 32));  // an int is "%d", blank-padded
  EXPECT_EQ("KLAX", b.substr(130, 4));                      // cut, never into the next record
  EXPECT_EQ('\x1A', b.back());

  DBFFile in;
  ASSERT_EQ(1, in.Open(p));
  EXPECT_EQ(2u, in.GetRecordCount());
  const std::vector<std::vector<std::string>> want = {{"7", "KLAX"}, {"12", "KLAX"}};
  EXPECT_EQ(want, ReadAll(in));
  EXPECT_EQ(in.FileLen(), static_cast<int64_t>(b.size()));
  EXPECT_EQ(-1, in.GetFieldNumber(nullptr));
  EXPECT_EQ("", in.GetFieldName(5));
  EXPECT_EQ(0, in.GetFieldType(5));

  DBFFile empty;
  ASSERT_EQ(1, empty.Create(path("none.dbf")));
  // Even a table without fields has the 32 header bytes with the end byte, and a record that is
  // only the deletion mark.
  EXPECT_EQ(33, empty.GetHeaderLength());
  EXPECT_EQ(1, empty.GetRecordLength());
  EXPECT_EQ(-1, DBFFile().Create(path("no/such/folder/x.dbf")));
}

TEST_F(DBFFileTest, ReadsValuesByTypeAndSkipsDeletedRecords) {
  Table t;
  // NUM has a width of 5 and 2 decimals. Taken together as a 16-bit length, those bytes would read
  // 5 + 2 * 256 = 517 and push REST out of the record.
  t.fields = {{"NAME", 'C', 6}, {"NUM", 'N', 5, 2}, {"REST", 'C', 3}};
  t.rows = {{"alpha", "   42", "x"}, {"gone", "1", "y"}, {"beta", "     ", "z"}, {"gamma", "00120", "w"}};
  t.deleted = {false, true, false, false};
  const std::string p = put("t.dbf", chartgen::DbfBytes(t));
  // Read-ahead must not change what is read. Three records per block over four rows means that a
  // block border is crossed.
  for (int readAhead : {0, 3}) {
    DBFFile dbf(readAhead);
    ASSERT_EQ(1, dbf.Open(p));
    EXPECT_EQ(3, dbf.GetFieldLength(2));
    const std::vector<std::vector<std::string>> want = {
        {"alpha", "42", "x"}, {"beta", "0", "z"}, {"gamma", "120", "w"}};
    // The N field's decimal count (byte 17) does not move the fields after it.
    EXPECT_EQ(want, ReadAll(dbf)) << readAhead;
    ASSERT_EQ(1, dbf.ReadRecord(1));  // deleted: the next one is read
    std::string v;
    dbf.GetFieldValue("name", v);
    EXPECT_EQ("beta", v);
  }

  t.deleted = {true, true, true, true};
  DBFFile all;
  ASSERT_EQ(1, all.Open(put("deleted.dbf", chartgen::DbfBytes(t))));
  // With every record deleted there is nothing to stop at, so Query reports the end at once.
  EXPECT_EQ(0, all.Query());
}

TEST_F(DBFFileTest, ACountOfZeroStillReadsToTheEndOfTheFile) {
  Table t;
  t.fields = {{"A", 'C', 2}};
  t.rows = {{"r1"}, {"r2"}, {"r3"}};
  // No end mark is written, so the data stops right after the third record.
  std::string b = chartgen::DbfBytes(t, false);
  // Bytes 4 to 7 of the header hold the record count.
  b.replace(4, 4, chartgen::Le32(0));
  DBFFile dbf;
  ASSERT_EQ(1, dbf.Open(put("zero.dbf", b)));
  EXPECT_EQ(3u, ReadAll(dbf).size());
}

TEST_F(DBFFileTest, MalformedTablesAreRefused) {
  Table t;
  t.fields = {{"A", 'C', 4}, {"B", 'C', 4}};
  t.rows = {{"aaaa", "bbbb"}};
  // The sound table has 97 header bytes, one record of 1 + 4 + 4 = 9 bytes and the end mark: 107
  // bytes. Each case below changes or cuts one thing in it.
  const std::string good = chartgen::DbfBytes(t);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string overrun = good;
  overrun.replace(10, 2, chartgen::Le16(6));  // fields of 8 bytes in a record of 6
  std::string longHeader = good;
  // A header length of 4000 points far behind the 107 bytes of the file.
  longHeader.replace(8, 2, chartgen::Le16(4000));
  std::string shortHeader = good;
  shortHeader.replace(8, 2, chartgen::Le16(31));
  std::string noRecord = good;
  noRecord.replace(10, 2, chartgen::Le16(0));
  std::string hugeField = good;
  // This is the length of the first field, at offset 16 of the entry that follows the 32 header
  // bytes.
  hugeField.replace(32 + 16, 2, chartgen::Le16(0xFFFF));
  const Case cases[] = {
      {"empty", ""},
      {"truncated header", good.substr(0, 20)},
      {"truncated field list", good.substr(0, 50)},
      {"fields overrun the record", overrun},
      {"header longer than the file", longHeader},
      {"header length below 32", shortHeader},
      {"record length 0", noRecord},
      {"field length past the record", hugeField},
  };
  for (const Case& c : cases) {
    DBFFile dbf;
    EXPECT_EQ(0, dbf.Open(put("bad.dbf", c.bytes))) << c.what;
  }
  EXPECT_EQ(0, DBFFile().Open(path("missing.dbf")));
  DBFFile ok;
  // The unchanged table opens, so the refusals above come from the changed bytes.
  EXPECT_EQ(1, ok.Open(put("good.dbf", good)));
}

TEST_F(DBFFileTest, MemoFilesAreFoundWhateverTheirCaseAndCopiedBlockwise) {
  // A memo entry has 8 bytes in front of its text, so 504 characters fill a 512-byte block
  // exactly. The three texts start at blocks 1, 2 and 4.
  const std::vector<std::string> texts = {"first notam", std::string(504, 'n'), "third"};
  std::vector<uint32_t> blocks;
  const std::string dbt = chartgen::DbtBytes(texts, blocks);
  Table t;
  t.fields = {{"F5_6", 'C', 4}, {"TEXT", 'M', 10}};
  for (size_t i = 0; i < texts.size(); ++i)
    t.rows.push_back({"K00" + std::to_string(i), std::to_string(blocks[i])});
  put("NOTAMS.DBF", chartgen::DbfBytes(t));
  put("NOTAMS.DBT", dbt);

  DBFFile src;
  ASSERT_EQ(1, src.Open(path("notams.dbf")));
  FilePtr outDbf(fopen(path("out.dbf").c_str(), "wb"));
  FilePtr outDbt(fopen(path("out.dbt").c_str(), "wb"));
  ASSERT_TRUE(src.WriteHeader(outDbf.get()));
  ASSERT_TRUE(src.WriteDBTHeader(outDbt.get()));
  // Block 0 of a memo file is its header, so the first text goes to block 1.
  long next = 1;
  int kept = 0;
  std::vector<std::string> read;
  for (int more = src.Query(); more; more = src.NextRecord()) {
    std::string text;
    // The text has to be fetched before the field is given the new block number, because that
    // number is what leads to the text.
    src.GetFieldValue("TEXT", text);
    read.push_back(text);
    src.SetFieldValue("TEXT", static_cast<int>(next));
    src.WriteRecord(outDbf.get());
    const long after = src.WriteDBTRecord(outDbt.get(), text);
    if (text.size() == 504) {
      EXPECT_EQ(next + 2, after);  // a text ending on a boundary gets a whole zero block
    }
    next = after;
    ++kept;
  }
  EXPECT_EQ(texts, read);
  // The count is known only after the loop, so it is put into the header last.
  src.WriteRecordCount(outDbf.get(), kept);
  src.AddOptionalEOF(outDbf.get());
  outDbf.reset();
  outDbt.reset();
  // Each text is kept and the order is the same, so the copied memo file matches the source byte
  // for byte.
  EXPECT_EQ(dbt, testsupport::readFile(path("out.dbt")));

  DBFFile copy;
  ASSERT_EQ(1, copy.Open(path("out.dbf")));
  std::vector<std::string> again;
  for (int more = copy.Query(); more; more = copy.NextRecord()) {
    std::string text;
    copy.GetFieldValue("text", text);
    again.push_back(text);
  }
  EXPECT_EQ(texts, again);
}

TEST_F(DBFFileTest, MemoLengthsFromTheFileAreNotTrusted) {
  Table t;
  t.fields = {{"TEXT", 'M', 10}};
  t.rows = {{"1"}, {"2"}, {"99999999"}};
  put("m.dbf", chartgen::DbfBytes(t));
  // Block 0 is the memo header and is left as zeros. Rows 1 and 2 point at the two entries that
  // follow, row 3 at a block that does not exist.
  std::string dbt(512, '\0');
  dbt += std::string("\xFF\xFF\x08\x00", 4) + chartgen::Le32(0x7FFFFFF0) +
         "cut short";  // length far past the end
  // Pads to the next block border so that the second entry lies at block 2.
  dbt.append(512 - dbt.size() % 512, '\0');
  dbt += std::string("\xFF\xFF\x08\x00", 4) + chartgen::Le32(8);  // no text at all
  put("m.dbt", dbt);
  DBFFile dbf;
  ASSERT_EQ(1, dbf.Open(path("m.dbf")));
  std::string v;
  ASSERT_EQ(1, dbf.Query());
  dbf.GetFieldValue(0, v);
  // The text ends at the first zero byte and does not run on into block 2.
  EXPECT_EQ("cut short", v);  // the bytes that are there
  ASSERT_EQ(1, dbf.NextRecord());
  dbf.GetFieldValue(0, v);
  // A length of 8 covers only the entry's own header. Without a text the field's raw characters
  // are returned, blank-padded to its width of 10.
  EXPECT_EQ("2" + std::string(9, ' '), v);
  EXPECT_TRUE(logged("error - dbf field length is incorrect"));
  ASSERT_EQ(1, dbf.NextRecord());
  dbf.GetFieldValue(0, v);  // a block far past the end of the memo file
  EXPECT_EQ("99999999  ", v);
}

TEST_F(DBFFileTest, NumbersReadAsWrittenWhateverTheirPadding) {
  // Blanks on both sides and leading zeros go, while sign and decimals stay. A blank field reads
  // as 0, and text that is not a number comes back trimmed but otherwise unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"1       ", "1"},  {"433     ", "433"},      {"111     ", "111"},   {"       1", "1"},
      {"    -5  ", "-5"}, {"  -12.50", "-12.50"},   {"   12.50", "12.50"}, {"0.5     ", "0.5"},
      {"+7      ", "+7"}, {"00120   ", "120"},      {"  -00042", "-42"},   {"0       ", "0"},
      {"        ", "0"},  {"12345678", "12345678"}, {"*****   ", "*****"}, {"1 2     ", "1 2"},
  };
  Table t;
  t.fields = {{"NUM", 'N', 8}, {"AFTER", 'C', 2}};
  for (const auto& c : cases) t.rows.push_back({c.first, "ok"});
  DBFFile dbf;
  ASSERT_EQ(1, dbf.Open(put("n.dbf", chartgen::DbfBytes(t))));
  const std::vector<std::vector<std::string>> rows = ReadAll(dbf);
  ASSERT_EQ(t.rows.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(cases[i].second, rows[i][0]) << "'" << cases[i].first << "'";
    EXPECT_EQ("ok", rows[i][1]);
  }
  EXPECT_TRUE(logged("error - dbf numeric field is not a number"));

  // What this program's writer stores reads back as the same number.
  const int written[] = {1, 433, 111, -5, 0, 7, 12345678, -1234567};
  {
    DBFFile out;
    out.AddNewField("NUM", 'N', 8);
    ASSERT_EQ(1, out.Create(path("w.dbf")));
    for (int v : written) {
      out.SetFieldValue("NUM", v);
      ASSERT_TRUE(out.WriteRecord());
    }
    out.WriteRecordCount(nullptr, static_cast<int>(sizeof written / sizeof written[0]));
    out.Close();
  }
  DBFFile in;
  ASSERT_EQ(1, in.Open(path("w.dbf")));
  std::vector<std::vector<std::string>> want;
  for (int v : written) want.push_back({std::to_string(v)});
  EXPECT_EQ(want, ReadAll(in));
}

// Tables and memo files made by the Python dbf package, the way other dBASE writers make them.
TEST_F(DBFFileTest, TablesAndMemosOfAPeerWriterReadBackWhole) {
  // This memo layout has no length: a text runs until its end bytes. The texts of 510 and 511
  // characters put those bytes at the end of a 512-byte block and across its border, and the one
  // of 1500 spans three blocks.
  const char* script = R"(
import dbf
t = dbf.Table('peer.dbf', 'name C(10); note M; whole N(8,0); part N(8,2)', dbf_type='db3')
t.open(dbf.READ_WRITE)
for name, note, whole, part in [
        ('short', 'hello', 5, 12.5),
        ('long', 'x' * 510, -7, -3),
        ('split', 'y' * 511, 0, 0.25),
        ('big', ''.join(chr(97 + i % 26) for i in range(1500)), 12345678, 99999.99),
        ('empty', '', 433, 1)]:
    t.append((name, note, whole, part))
t.close()
)";
  const int rc = testsupport::runCommand({"/usr/bin/python3", "-c", script}, dir_.path());
  if (rc != 0) {
    // A missing package skips the test on a developer's machine but fails it under CI, where a
    // skip could go unnoticed.
    if (testsupport::runningUnderCI()) FAIL() << "CI is set but python3-dbf could not make a table";
    GTEST_SKIP() << "skipped: the python3-dbf package is not installed";
  }
  // The first byte tells the reader which memo layout to expect. The cast is needed because 0x83
  // is negative where char is signed.
  ASSERT_EQ(0x83, static_cast<unsigned char>(testsupport::readFile(path("peer.dbf"))[0]));
  std::string big;
  for (int i = 0; i < 1500; ++i) big += static_cast<char>('a' + i % 26);
  const std::vector<std::vector<std::string>> want = {{"short", "hello", "5", "12.50"},
                                                      {"long", std::string(510, 'x'), "-7", "-3.00"},
                                                      {"split", std::string(511, 'y'), "0", "0.25"},
                                                      {"big", big, "12345678", "99999.99"},
                                                      {"empty", "", "433", "1.00"}};
  // Values must be the same with and without read-ahead, even when memo reads come between table
  // reads.
  for (int readAhead : {0, 2}) {
    DBFFile dbf(readAhead);
    ASSERT_EQ(1, dbf.Open(path("peer.dbf")));
    EXPECT_EQ(want, ReadAll(dbf)) << readAhead;
  }

  // A blank memo field points at block 0, the memo file's header, which is never text.
  Table blank;
  blank.fields = {{"NOTE", 'M', 10}};
  blank.rows = {{""}};
  std::string blankTable = chartgen::DbfBytes(blank);
  // The generator writes 3 here; 0x83 makes the reader use the memo layout of the borrowed memo
  // file.
  blankTable[0] = static_cast<char>(0x83);
  put("blank.dbf", blankTable);
  put("blank.dbt", testsupport::readFile(path("peer.dbt")));
  DBFFile blankDbf;
  ASSERT_EQ(1, blankDbf.Open(path("blank.dbf")));
  EXPECT_EQ(std::vector<std::vector<std::string>>{{""}}, ReadAll(blankDbf));

  // The same memo file under a table that claims the other layout: its blocks carry no entry
  // header, so no text is made up from them.
  std::string table = testsupport::readFile(path("peer.dbf"));
  table[0] = 3;
  put("claims.dbf", table);
  put("claims.dbt", testsupport::readFile(path("peer.dbt")));
  DBFFile dbf;
  ASSERT_EQ(1, dbf.Open(path("claims.dbf")));
  for (const std::vector<std::string>& row : ReadAll(dbf)) {
    // What comes back is at most the field's own ten characters: the block number and blanks.
    EXPECT_LE(row[1].size(), 10u) << row[0];
    EXPECT_EQ(std::string::npos, row[1].find_first_not_of("0123456789 ")) << row[0];
  }
  EXPECT_TRUE(logged("error - dbf field length is incorrect"));
}

}  // namespace
