/*
 * Writes the tables and the ini file of a display chart set from the unpacked chart database. Each
 * table writer hands a column list to CopyTable, which fills the new fields from the named source
 * fields and lets an optional callback replace values before the record is written. The chart
 * table's callback also hands out short file names through the caller's map, which the pack writer
 * reads later. The notam table is the one that is changed again after CopyTable has closed it.
 */
#include "CFile.h"
#include "ChartFolder.h"
#include "ChartQS2Convert.h"
#include "DBFFile.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

typedef ChartQS2Convert::path path;

// One field of a new table: name, DBF type letter, width and source field. The order in the list
// is the field order, since CopyTable addresses the output fields by index.
struct Column {
  const char* name;
  char type;
  int length;
  const char* from;  // the source field; null when Adjust sets it
};

// Called for each record after the columns were copied, to set what differs.
typedef std::function<void(DBFFile& in, DBFFile& out)> Adjust;

[[noreturn]] void Fail(const char* what, const path& p) { throw std::runtime_error(what + p.string()); }

// Builds dst from the records of src, one record buffer each. A source that is missing throws
// unless `sourceOptional`, which leaves a table without records.
void CopyTable(const path& src, const path& dst, const std::vector<Column>& columns, const Adjust& adjust,
               bool sourceOptional = false) {
  DBFFile out;
  for (const Column& c : columns) out.AddNewField(c.name, c.type, c.length);
  // The destination is created before the source is tried, so an optional source that is missing
  // still leaves a valid table with its header and no records.
  if (out.Create(dst.string()) != 1) Fail("Error creating ", dst);
  DBFFile in;
  int count = 0;
  if (in.Open(src.string()) == 1) {
    std::vector<int> from;
    // The source field numbers are looked up once here, so the record loop needs no search by name
    // for them.
    for (const Column& c : columns) from.push_back(in.GetFieldNumber(c.from));
    std::string value;
    for (int rc = in.Query(); rc == 1; rc = in.NextRecord()) {
      for (size_t i = 0; i < columns.size(); ++i) {
        in.GetFieldValue(from[i], value);
        out.SetFieldValue(static_cast<int>(i), value);
      }
      // The callback runs after the plain copy and before the write, so the values it sets win.
      if (adjust) adjust(in, out);
      if (!out.WriteRecord()) Fail("Error writing ", dst);
      ++count;
    }
    in.Close();
  } else if (!sourceOptional) {
    Fail("Error opening ", src);
  }
  // The record count is known once the loop is done. Close stands first in the test below, so the
  // table is closed even when writing the count failed.
  const bool counted = out.WriteRecordCount(nullptr, count);
  if (out.Close() != 1 || !counted) Fail("Error writing ", dst);
}

path Source(const path& folder, const char* name) { return ChartFolder::Resolve(folder, name); }

void CloseChecked(CFilePtr& f, const path& p) {
  // A buffered write may fail as late as the close, so its result counts. Releasing the pointer
  // first keeps its deleter from closing the file a second time.
  if (fclose(f.release()) != 0) Fail("Error writing ", p);
}

}  // namespace

void ChartQS2Convert::createQS2chartsINI(const path& src, const path& dst) {
  std::ifstream in(Source(src, "charts.ini").string(), std::ios::binary);
  if (!in) return;
  const path out = dst / "charts.ini";
  CFilePtr f(fopen(out.c_str(), "wb"));
  if (!f) Fail("Error creating ", out);
  std::string text = "[CHARTS]\r\n";
  // Lines are matched by their first 19 or 17 characters, the lengths of the two keys, so what
  // follows a key comes along with it. A shorter or empty line compares unequal and is dropped.
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 19, "Database_Begin_Date") == 0 || line.compare(0, 17, "Database_End_Date") == 0)
      text += line + "\r\n";
  text += "Version=3.16\r\nGeorefstartdate=02/21/00\r\nGeoRefValid=1\r\n";
  if (fwrite(text.data(), 1, text.size(), f.get()) != text.size()) Fail("Error writing ", out);
  CloseChecked(f, out);
}

// VALUE takes the source's F5_6; the last argument is what makes CopyTable accept a missing
// source.
void ChartQS2Convert::createQS16SgarevocDBF(const path& src, const path& dst) {
  CopyTable(Source(src, "coverags.dbf"), dst / "sgarevoc.bfd",
            {{"KEY", 'C', 32, "KEY"}, {"VALUE", 'C', 10, "F5_6"}}, nullptr, true);
}

// Three columns change their names on the way: F5_71 comes from ARPT_NAME, J5_1 from CITY and J5_2
// from ST_PR. The others keep theirs, so no callback is needed.
void ChartQS2Convert::createQS2stropriaBFD(const path& src, const path& dst) {
  CopyTable(Source(src, "airports.dbf"), dst / "stropria.bfd",
            {{"F5_6", 'C', 4, "F5_6"},   {"F5_107", 'C', 3, "F5_107"},       {"F5_54", 'C', 5, "F5_54"},
             {"F5_36", 'C', 9, "F5_36"}, {"F5_37", 'C', 10, "F5_37"},        {"F5_39", 'C', 6, "F5_39"},
             {"F5_55", 'C', 5, "F5_55"}, {"F5_71", 'C', 30, "ARPT_NAME"},    {"J5_1", 'C', 24, "CITY"},
             {"J5_2", 'C', 2, "ST_PR"},  {"J5_3", 'C', 3, "J5_3"},           {"J5_5", 'C', 14, "J5_5"},
             {"J5_6", 'C', 5, "J5_6"},   {"J5_7", 'C', 4, "J5_7"},           {"J5_8", 'C', 1, "J5_8"},
             {"J5_10", 'C', 1, "J5_10"}, {"PRECISION", 'C', 1, "PRECISION"}, {"J5_12", 'C', 1, "J5_12"},
             {"J5_39", 'C', 1, "J5_39"}, {"J5_14", 'C', 1, "J5_14"},         {"J5_15", 'C', 10, "J5_15"},
             {"F5_14", 'C', 2, "F5_14"}, {"F5_179", 'C', 1, "F5_179"}},
            nullptr);
}

// Works on one file in three passes: CopyTable writes and closes the table, a zero-filled record
// is appended, and the version byte is overwritten. The passes cannot be swapped, as CopyTable
// creates the file and writes its header.
void ChartQS2Convert::createQS2smatonBFD(const path& src, const path& dst) {
  const path out = dst / "smaton.bfd";
  const std::vector<Column> columns = {{"COUNTRY", 'C', 3, "J5_3"},
                                       {"COUNT_ICAO", 'C', 2, "F5_14"},
                                       {"APT_ICAO", 'C', 4, "F5_6"},
                                       {"TEXT", 'M', 10, nullptr},
                                       {"CNT_TYPE", 'C', 10, "CNT_TYPE"},
                                       {"TEMPO", 'L', 1, "TEMPO"},
                                       {"END_DATE", 'D', 8, "END_DATE"},
                                       {"END_FIXED", 'L', 1, "END_FIXED"},
                                       {"UFN", 'L', 1, "UFN"},
                                       {"WIE", 'L', 1, "WIE"},
                                       {"EFF_DATE", 'D', 8, "EFF_DATE"},
                                       {"EFF_FIXED", 'L', 1, "EFF_FIXED"}};
  // The memo file is copied as it is, so the block numbers travel, not the texts.
  CopyTable(Source(src, "notams.dbf"), out, columns, [](DBFFile& in, DBFFile& table) {
    std::string block;
    in.GetFieldValueRaw("TEXT", block);
    table.SetFieldValue("TEXT", block);
  });
  // Starts at 1 for the deletion flag in front of every DBF record. The widths add up to 50, so 51
  // zero bytes are appended; the record count was written earlier and does not include them.
  size_t recordLength = 1;
  for (const Column& c : columns) recordLength += static_cast<size_t>(c.length);
  const std::vector<unsigned char> zeros(recordLength, 0);
  CFilePtr f(fopen(out.c_str(), "ab"));
  if (!f) Fail("Error opening ", out);
  if (fwrite(zeros.data(), 1, zeros.size(), f.get()) != zeros.size()) Fail("Error writing ", out);
  CloseChecked(f, out);
  // The version of a table with a memo file.
  f.reset(fopen(out.c_str(), "r+b"));
  if (!f) Fail("Error opening ", out);
  // The version is the first byte of a DBF header. The update mode starts at offset 0 and keeps
  // the rest, where append mode would put the byte at the end.
  const unsigned char version = 0x8B;
  if (fwrite(&version, 1, 1, f.get()) != 1) Fail("Error writing ", out);
  CloseChecked(f, out);
}

// The callback reads the file name from the source record, not from the new one, whose field holds
// 8 characters. Names of up to 8 characters are written back unchanged and do not enter the map.
void ChartQS2Convert::createQS2strachBFD(const path& src, const path& dst, NameMap& names) {
  const std::vector<Column> columns = {{"F5_6", 'C', 4, "F5_6"},
                                       {"FILENAM_BA", 'C', 8, "FILENAM_BA"},
                                       {"CHART_TYPE", 'C', 2, "CHART_TYPE"},
                                       {"INDEX_NO", 'C', 8, "INDEX_NO"},
                                       {"PROC_ID", 'C', 50, "PROC_ID"},
                                       {"ACTION", 'C', 1, "ACTION"},
                                       {"DATE_REV", 'D', 8, "DATE_REV"},
                                       {"DATE_EFF", 'D', 8, "DATE_EFF"},
                                       {"TRIM_SIZE", 'C', 3, "TRIM_SIZE"},
                                       {"GEOREF", 'C', 1, "GEOREF"}};
  CopyTable(Source(src, "charts.dbf"), dst / "strach.bfd", columns, [&names](DBFFile& in, DBFFile& out) {
    std::string value;
    in.GetFieldValue("CHART_TYPE", value);
    // Charts of type AP get a fixed PROC_ID in place of the one copied from the source.
    if (value == "AP") out.SetFieldValue("PROC_ID", "AIRPORT");
    in.GetFieldValue("FILENAM_BA", value);
    if (value.size() > 8) {
      for (char& c : value) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      const auto known = names.find(value);
      // The number is the map's size before the insertion: the first long name becomes "0", the
      // next different one "1", and a repeated name gets its earlier number. The key is
      // upper-cased because the pack writer looks names up in upper case.
      value = known != names.end() ? known->second
                                   : names.emplace(value, std::to_string(names.size())).first->second;
    }
    out.SetFieldValue("FILENAM_BA", value);
  });
}
