/*
 * Writes the tables, indexes, CRC lists and header files that go beside the copied chart files,
 * and predicts their sizes. PackageCharts runs the steps in a fixed order because later ones read
 * what earlier ones wrote: the indexes are sorted from the two subset tables, the second CRC list
 * covers the tables and indexes, and the directory file lists the header files. The steps keep no
 * state in the object; they meet only in the files under the destination folder. PackageBounds
 * repeats their layout arithmetic on the source folder, so a change to a field, record or line
 * format has to be made in both places.
 */
#include "HoneywellPack.h"

#include "CFile.h"
#include "ChartBinUtil.h"
#include "ChartCovUtil.h"
#include "ChartFolder.h"
#include "DBFFile.h"
#include "HoneywellFiles.h"
#include "InflatedTail.h"
#include "PackIO.h"
#include "RegionFile.h"
#include "wisplog.h"

#include <strings.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <set>

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

const char* const kPartNumber = "ps5620-xxxxx";
const char* const kDMUFiles = "charts.bin charts.ini crcfiles.txt";
// Paths are relative to the package folder. Five of them are the header files CreateHRFiles makes,
// so that step has to run before CreateDRFile.
const char* const kDRList =
    "aptdata/airporttext._hr charts_data/dataagm._hr charts_data/dataagm_CF._hr charts_data/dataagm_KF._hr "
    "charts_data/datacmc._hr charts_data/datadmu._hr charts_fonts/fontagm._hr charts_fonts/fontcmc._hr "
    "geodata/geo._hr obsdata/obstacles._hr";

// Strips spaces only, not tabs: "  AB1 " gives "AB1", and a text of nothing but spaces gives an
// empty one.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string Hex8(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

struct IndexEntry {
  uint32_t record;
  std::string first, second;
};

// Reads every record's two sort texts, sorts, writes the index. 0, 1, 2 or 4.
template <typename Texts>
int WriteIndex(const std::string& table, const std::string& index, Texts texts) {
  DBFFile dbf;
  if (dbf.Open(table) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open dbf: [%s]", table.c_str());
    return 1;
  }
  // Grown as records are read: the header's count is not trusted to size anything.
  std::vector<IndexEntry> entries;
  try {
    for (int rc = dbf.Query(); rc == 1; rc = dbf.NextRecord()) {
      IndexEntry e;
      // Taken before the entry is added, so the first record gets 0 + 1 = 1. The number counts
      // records as the table yields them.
      e.record = static_cast<uint32_t>(entries.size() + 1);
      texts(dbf, e.first, e.second);
      entries.push_back(std::move(e));
    }
  } catch (const std::bad_alloc&) {
    return 4;
  }
  // Both keys compare as text, so "10" comes before "9". The stable sort leaves records with equal
  // keys in reading order, which keeps the index the same from run to run.
  std::stable_sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  CFilePtr out(fopen(index.c_str(), "wb"));
  std::vector<unsigned char> bytes;
  // Shifting puts the low byte first whatever the host's byte order: 258 becomes 02 01 00 00.
  auto put = [&bytes](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  // The count leads, so the file is 4 + 4 * n bytes and an empty table gives four zero bytes.
  // PackageBounds uses the same formula.
  put(static_cast<uint32_t>(entries.size()));
  for (const IndexEntry& e : entries) put(e.record);
  // The handle is tested before fwrite can use it. Closing by hand matters because buffered data
  // may fail only at fclose, and release() keeps the pointer from closing the file a second time.
  if (!out || fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size() ||
      fclose(out.release()) != 0) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create file: [%s]", index.c_str());
    return 2;
  }
  return 0;
}

// Counts the places where a name starts, which is a non-space at the beginning or after a space.
// Doubled spaces therefore add nothing, and an empty list gives 0.
size_t ListLength(const char* list) {
  size_t n = 0;
  for (const char* p = list; *p != '\0'; ++p)
    if (*p != ' ' && (p == list || p[-1] == ' ')) ++n;
  return n;
}

// A table as DBFFile::Create lays it out, with `rows` records.
uint64_t CreatedTableBytes(uint64_t fields, uint64_t recordLength, uint64_t rows, bool endMark) {
  // A 32-byte header, 32 bytes per field and one terminator byte come before the records. The
  // record length passed in has to include the deletion flag byte, which is the leading 1 in the
  // callers' sums.
  return 32 + 32 * fields + 1 + recordLength * rows + (endMark ? 1 : 0);
}

// The records a read of the table gives: no more than its header counts or its bytes hold.
uint64_t ReadableRows(DBFFile& table, uint64_t fileBytes) {
  const uint64_t header = static_cast<uint64_t>(table.GetHeaderLength());
  const uint64_t length = static_cast<uint64_t>(table.GetRecordLength());
  // The division drops a record cut off at the end, and the test before it avoids a division by
  // zero and a wrap below zero. A 1000-byte file with a 200-byte header and 100-byte records holds
  // 8, even if its header counts 20.
  const uint64_t held = fileBytes > header && length > 0 ? (fileBytes - header) / length : 0;
  return std::min<uint64_t>(table.GetRecordCount(), held);
}

// A file that cannot be measured counts as 0 bytes, which ReadableRows turns into no rows. The
// error_code overload keeps this from throwing.
uint64_t FileBytes(const ChartFolder::path& file) {
  boost::system::error_code ec;
  const uintmax_t size = boost::filesystem::file_size(file, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

// Cuts at the last dot only, so "A.B.tcl" gives "A.B".
std::string BaseOf(const char* name) {
  const char* dot = strrchr(name, '.');
  return dot == nullptr ? std::string(name) : std::string(name, static_cast<size_t>(dot - name));
}

}  // namespace

// Names are parted by spaces. PackageBounds sizes the header files by counting the names, so a
// name added here raises the bound without a further change.
const char* const HoneywellPack::kChartFiles =
    "airports.dbf charts.dbf charts.ini charts_ext.dbf chrtlink.dbf country.dbf coverags.dbf coverags.idx "
    "crcfiles.txt crcfiles_ext.txt ctypes.dbf filedata.dbf quorvane.tfl quorvane.tls lssdef.tcl notams.dbf "
    "notams.dbt regions.dat sbscrips.dbf sbscrips.idx state.dbf";

const char* const HoneywellPack::kKFFiles =
    "charts.ini charts_ext.dbf chrtlink.dbf country.dbf coverags.dbf coverags.idx crcfiles.txt "
    "crcfiles_ext.txt ctypes.dbf filedata.dbf quorvane.tfl quorvane.tls lssdef.tcl notams.dbf notams.dbt "
    "regions.dat sbscrips.dbf sbscrips.idx state.dbf";
const char* const HoneywellPack::kCMCFiles =
    "charts.ini crcfiles.txt crcfiles_ext.txt quorvane.tfl quorvane.tls lssdef.tcl";

std::vector<std::string> HoneywellPack::FontFiles() {
  std::vector<std::string> out;
  // The extension changes fastest: font11.cdl, font11.fnt, font11.jtf, then font12.cdl. Seventeen
  // numbers times three extensions make the 51 names.
  for (int n : {11, 12, 13, 15, 16, 17, 32, 34, 35, 43, 52, 65, 79, 80, 81, 82, 84})
    for (const char* ext : {".cdl", ".fnt", ".jtf"}) out.push_back("font" + std::to_string(n) + ext);
  return out;
}

std::string HoneywellPack::DiskPartNumber(const std::string& version) {
  // Eight characters with a dot at index 6 are turned round: "202413.1" gives "chart disk
  // 13-2024", and what follows the dot is dropped. Other versions are appended as they are.
  if (version.size() == 8 && version[6] == '.')
    return "chart disk " + version.substr(4, 2) + "-" + version.substr(0, 4);
  return "chart disk " + version;
}

int HoneywellPack::PackageCharts(const std::string& src, const std::string& dst, const std::string& serial,
                                 const std::list<std::string>& codes, const std::string& version,
                                 std::vector<metaData::FileData>& files, PackageProgress cb,
                                 void* ctx) const {
  const std::string data = dst + "/charts_data";
  // Runs only after a step has succeeded, so a failing step leaves no record of its files even if
  // it had begun to write them.
  auto done = [&](std::initializer_list<const char*> names, int percent) {
    for (const char* n : names) files.emplace_back(data + "/" + n, 0, std::string());
    if (cb != nullptr) cb(ctx, percent);
  };
  int rc = CreateSbscripsDBF(data + "/sbscrips.dbf", serial, codes, "012");
  if (rc != 0) return rc;
  done({"sbscrips.dbf"}, 5);
  ChartCovUtil cov(nullptr);
  if ((rc = cov.SubsetCoveragsDBF(ChartCovUtil::path(src) / "coverags.dbf",
                                  ChartCovUtil::path(data) / "coverags.dbf", codes)) != 0)
    return rc;
  done({"coverags.dbf"}, 10);
  if ((rc = cov.FixCRCFilesTxt(src, data)) != 0) return rc;
  done({"crcfiles.txt"}, 25);
  // Reads charts.bin and charts.dbf from charts_data, not from the source folder, so the copies
  // have to be in place by now.
  if ((rc = CreateFileData(data)) != 0) return rc;
  done({"charts_ext.dbf", "filedata.dbf"}, 45);
  if ((rc = CreateSbscripsIdx(data)) != 0) return rc;
  done({"sbscrips.idx"}, 55);
  if ((rc = CreateCoveragsIdx(data)) != 0) return rc;
  done({"coverags.idx"}, 60);
  // Takes the package folder instead of charts_data because the fonts it lists lie in charts_fonts
  // next to it.
  if ((rc = CreateCRCFilesExt(dst)) != 0) return rc;
  done({"crcfiles_ext.txt"}, 75);
  if ((rc = CreateHRFiles(data)) != 0) return rc;
  done({"dataagm._hr", "datacmc._hr", "datadmu._hr"}, 85);
  if ((rc = CreateDRFile(dst, version)) != 0) return rc;
  files.emplace_back(dst + "/quorall._dr", 0, std::string());
  if (cb != nullptr) cb(ctx, 100);
  return 0;
}

HoneywellFileBounds HoneywellPack::PackageBounds(const std::string& src,
                                                 const std::list<std::string>& codes) {
  // There is no error result: an input that cannot be read counts as having no rows. Without
  // charts.dbf, for example, charts_ext.dbf is still bounded at 32 + 64 + 1 = 97 bytes.
  HoneywellFileBounds out;
  auto add = [&out](const std::string& name, uint64_t bytes) {
    out.emplace_back("charts_data/" + name, bytes);
  };
  const uint64_t n = codes.size();
  // The widths are those of CreateSbscripsDBF, 46 bytes a record with the flag byte. Two codes
  // give 32 + 96 + 1 + 92 + 1 = 222 bytes.
  add("sbscrips.dbf", CreatedTableBytes(3, 1 + 32 + 10 + 3, n, true));
  add("sbscrips.idx", 4 + 4 * n);

  // The coverage rows the subset keeps, picked as SubsetCoveragsDBF picks them.
  uint64_t coverages = 0, coveragsBytes = 0;
  ChartCovUtil cov(nullptr);
  std::list<uint32_t> keys;
  DBFFile table(64);
  const ChartFolder::path coverags = ChartFolder::Resolve(src, "coverags.dbf");
  if (cov.GetCoverageKeysFromCodes(codes, keys) && table.Open(coverags.string()) == 1) {
    const std::set<uint32_t> wanted(keys.begin(), keys.end());
    std::string key;
    for (int rc = table.Query(); rc == 1; rc = table.NextRecord()) {
      table.GetFieldValue("KEY", key);
      // The key field is text, so it is converted before the lookup; strtoull skips leading blanks
      // and gives 0 for a text without digits. Rows that repeat a wanted key each count.
      if (wanted.count(static_cast<uint32_t>(strtoull(key.c_str(), nullptr, 10))) != 0) ++coverages;
    }
    // The subset is taken to keep the source table's header and record length, with one more byte
    // for the end mark.
    coveragsBytes = static_cast<uint64_t>(table.GetHeaderLength()) +
                    static_cast<uint64_t>(table.GetRecordLength()) * coverages + 1;
    table.Close();
  }
  add("coverags.dbf", coveragsBytes);
  add("coverags.idx", 4 + 4 * coverages);

  // Each line as it is, or rewritten with eight hexadecimal digits, and a CR LF.
  uint64_t crcList = 0;
  std::list<std::string> lines;
  // The longer of the two forms is counted. "charts.ini,0x1F" has 15 characters, but rewritten it
  // is 10 + 11 = 21, so with CR LF it adds 23.
  if (ChartCovUtil::ReadFileLines(ChartFolder::Resolve(src, "crcfiles.txt").string(), lines) == 0)
    for (const std::string& line : lines)
      crcList += std::max<uint64_t>(line.size(), line.substr(0, line.find(',')).size() + 11) + 2;
  add("crcfiles.txt", crcList);

  uint64_t members = 0;
  std::ifstream pack(ChartFolder::Resolve(src, "charts.bin").string(), std::ios::binary);
  ChartBinUtil::SPackFileHdr hdr;
  ChartBinUtil::Table entries;
  // Counts the entries by the same test CreateFileData uses to choose its rows, flags equal to 0.
  if (pack && ChartBinUtil::ReadHeaderAndFileTable(pack, 0, hdr, entries))
    for (const ChartBinUtil::SFileTableEntry& e : entries) members += e.flags == 0 ? 1 : 0;
  // A record is 51 bytes, so ten members give 32 + 160 + 1 + 510 = 703. No end mark is counted
  // because CreateFileData adds none.
  add("filedata.dbf", CreatedTableBytes(5, 1 + 25 + 8 + 1 + 8 + 8, members, false));

  uint64_t charts = 0;
  const ChartFolder::path chartsTable = ChartFolder::Resolve(src, "charts.dbf");
  DBFFile chartRows;
  // An upper bound: deleted rows are still counted here, while CreateFileData gets no record for
  // them.
  if (chartRows.Open(chartsTable.string()) == 1) charts = ReadableRows(chartRows, FileBytes(chartsTable));
  add("charts_ext.dbf", CreatedTableBytes(2, 1 + 8 + 1, charts, false));

  // A name, ",0x", at most eight hexadecimal digits and CR LF per line.
  uint64_t extList = 0;
  for (const char* name : {"charts.bin", "charts_ext.dbf", "filedata.dbf", "coverags.idx", "sbscrips.idx"})
    extList += strlen(name) + 13;
  for (const std::string& font : FontFiles()) extList += font.size() + 13;
  add("crcfiles_ext.txt", extList);

  // These pairs repeat the table in CreateHRFiles and have to be changed together with it.
  for (const auto& h :
       {std::make_pair("dataagm._hr", kChartFiles), std::make_pair("dataagm_KF._hr", kKFFiles),
        std::make_pair("dataagm_CF._hr", "airports.dbf charts.dbf"), std::make_pair("datacmc._hr", kCMCFiles),
        std::make_pair("datadmu._hr", kDMUFiles)})
    add(h.first, honeywell::kHRHeaderSize + honeywell::kHREntrySize * ListLength(h.second));
  out.emplace_back("quorall._dr",
                   honeywell::kDRHeaderSize + honeywell::kDREntrySize * ListLength(kDRList) + 8);
  return out;
}

int HoneywellPack::CreateSbscripsDBF(const std::string& table, const std::string& serial,
                                     const std::list<std::string>& codes, const std::string& product) const {
  DBFFile dbf;
  dbf.AddNewField("NUM", 'C', 32);
  dbf.AddNewField("CODE", 'C', 10);
  dbf.AddNewField("PROD", 'C', 3);
  if (dbf.Create(table) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create dbf: [%s]", table.c_str());
    return 2;
  }
  bool ok = true;
  // One record per code, all with the same serial and product. An empty code list gives a valid
  // table without records.
  for (const std::string& code : codes) {
    dbf.SetFieldValue("NUM", serial);
    dbf.SetFieldValue("CODE", code);
    dbf.SetFieldValue("PROD", product);
    // The write stands before "&& ok", so one failure does not keep the later records from being
    // tried; it only makes the result 2 in the end.
    ok = dbf.WriteRecord() && ok;
  }
  // Here the chain does stop: the end mark is added only if the count was written. The close below
  // is made in either case.
  ok = dbf.WriteRecordCount(nullptr, static_cast<int>(codes.size())) && dbf.AddOptionalEOF() && ok;
  ok = dbf.Close() == 1 && ok;
  if (!ok) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create dbf: [%s]", table.c_str());
    return 2;
  }
  return 0;
}

int HoneywellPack::CreateSbscripsIdx(const std::string& dataFolder) const {
  return WriteIndex(dataFolder + "/sbscrips.dbf", dataFolder + "/sbscrips.idx",
                    [num = std::string(), code = std::string()](DBFFile& t, std::string& first,
                                                                std::string& second) mutable {
                      t.GetFieldValue("num", num);
                      t.GetFieldValue("code", code);
                      // CreateSbscripsDBF gives its rows one serial, so for its tables the second
                      // text decides the order.
                      first = num.substr(0, 16);
                      uint32_t key = 0;
                      // A code without a key is indexed under "0" instead of being left out, so
                      // the index still has an entry for each record read.
                      if (CodesNKeys::Code2Key(code, key) != 1) key = 0;
                      // The key is written as a signed number and then sorted as text: 0xFFFFFFFF
                      // becomes "-1" and comes before "0".
                      second = std::to_string(static_cast<int32_t>(key));
                    });
}

int HoneywellPack::CreateCoveragsIdx(const std::string& dataFolder) const {
  return WriteIndex(dataFolder + "/coverags.dbf", dataFolder + "/coverags.idx",
                    [](DBFFile& t, std::string& first, std::string& second) {
                      t.GetFieldValue("key", first);
                      t.GetFieldValue("f5_6", second);
                      // Only the first 20 characters of the key and the first 5 of f5_6 take part
                      // in the order; records alike in both stay in reading order.
                      first = first.substr(0, 20);
                      second = second.substr(0, 5);
                    });
}

int HoneywellPack::CreateFileData(const std::string& dataFolder) const {
  const std::string fileData = dataFolder + "/filedata.dbf", packPath = dataFolder + "/charts.bin";
  DBFFile out;
  out.AddNewField("FILENAME", 'C', 25);
  out.AddNewField("CRC", 'C', 8);
  out.AddNewField("UCFLAGS2", 'C', 1);
  out.AddNewField("SIZE", 'C', 8);
  out.AddNewField("COMPSIZE", 'C', 8);
  if (out.Create(fileData) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create dbf: [%s]", fileData.c_str());
    return 2;
  }
  // Read only: nothing of the pack is changed here.
  std::ifstream pack(packPath, std::ios::binary);
  if (!pack) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open file [%d]:[%s]", errno, packPath.c_str());
    return 1;
  }
  ChartBinUtil::SPackFileHdr hdr;
  ChartBinUtil::Table table;
  const int64_t packSize = packio::StreamSize(pack);
  if (packSize < 0 || !packio::ReadAt(pack, 0, &hdr, sizeof hdr) ||
      !ChartBinUtil::ReadFileTable(pack, hdr.tableOffset, hdr.count, table)) {
    Log()->LogFmt(LL_ERROR, "", "Failed to read file [%d]:[%s]", errno, packPath.c_str());
    return 1;
  }
  int written = 0;
  bool ok = true;
  for (const ChartBinUtil::SFileTableEntry& e : table) {
    if (e.flags != 0) continue;
    uint32_t tail = 0;
    // A member that cannot be inflated keeps its row, with "00000000" as its CRC.
    if (!InflatedTail(pack, static_cast<uint64_t>(packSize), e, tail)) tail = 0;
    out.SetFieldValue("FILENAME", std::string(e.name, packio::NameLength(e.name, sizeof e.name)));
    // The CRC is not computed here but taken from the last four bytes of the inflated member: 78
    // 56 34 12 at its end gives "12345678".
    out.SetFieldValue("CRC", Hex8(tail));
    out.SetFieldValue("UCFLAGS2", std::string(1, static_cast<char>(e.version)));
    // Sizes are eight hexadecimal digits and fill the field exactly: 4096 is "00001000".
    out.SetFieldValue("SIZE", Hex8(e.fullSize));
    out.SetFieldValue("COMPSIZE", Hex8(e.storedSize));
    // Only records that were written are counted, so the header does not promise more than the
    // table holds.
    if (out.WriteRecord())
      ++written;
    else
      ok = false;
  }
  ok = out.WriteRecordCount(nullptr, written) && ok;
  ok = out.Close() == 1 && ok;
  if (!ok) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create dbf: [%s]", fileData.c_str());
    return 2;
  }

  const std::string extPath = dataFolder + "/charts_ext.dbf", chartsPath = dataFolder + "/charts.dbf";
  DBFFile ext;
  ext.AddNewField("FILEDATAIDX", 'C', 8);
  ext.AddNewField("FILEDATACNT", 'C', 1);
  if (ext.Create(extPath) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create dbf: [%s]", extPath.c_str());
    return 2;
  }
  DBFFile charts;
  if (charts.Open(chartsPath) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open dbf: [%s]", chartsPath.c_str());
    ext.Close();
    return 2;
  }
  const int baseField = charts.GetFieldNumber("FILENAM_BA");
  std::string value;
  written = 0;
  for (int rc = charts.Query(); rc == 1; rc = charts.NextRecord()) {
    charts.GetFieldValue(baseField, value);
    const std::string base = Trim(value);
    // The version 'A' entry is preferred, and 'D' is looked up only when there is none.
    const ChartBinUtil::SFileTableEntry* found = ChartBinUtil::GetFileInfo(table, base + ".tcl", 'A');
    if (found == nullptr) found = ChartBinUtil::GetFileInfo(table, base + ".tcl", 'D');
    // A chart without a member still gets a record, filled with blanks, so that the records stay
    // in step with the charts read.
    if (found == nullptr) {
      ext.SetFieldValue("FILEDATAIDX", std::string(8, ' '));
      ext.SetFieldValue("FILEDATACNT", " ");
    } else {
      // The lookup returns a pointer into the table's own storage, so the difference is the
      // entry's index.
      const size_t i = static_cast<size_t>(found - table.data());
      auto same = [&](size_t k) { return strcasecmp(BaseOf(table[k].name).c_str(), base.c_str()) == 0; };
      // Only the direct neighbours are tested, which relies on entries of one base name lying side
      // by side and limits the count to 1 to 3. If the entry found is at index 7 and both 6 and 8
      // share its base, the record gets "00000007", which is 6 + 1, and "3".
      size_t first = i, count = 1;
      if (i > 0 && same(i - 1)) {
        first = i - 1;
        count = 2;
      }
      if (i + 1 < table.size() && same(i + 1)) ++count;
      ext.SetFieldValue("FILEDATAIDX", Hex8(static_cast<uint32_t>(first + 1)));
      ext.SetFieldValue("FILEDATACNT", std::to_string(count));
    }
    if (ext.WriteRecord())
      ++written;
    else
      ok = false;
  }
  // The count of what was written: deleted rows of charts.dbf are not read, so its header's
  // count would promise records the table does not hold.
  ok = ext.WriteRecordCount(nullptr, written) && ok;
  ok = ext.Close() == 1 && ok;
  charts.Close();
  if (!ok) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create dbf: [%s]", extPath.c_str());
    return 2;
  }
  return 0;
}

int HoneywellPack::CreateCRCFilesExt(const std::string& packageFolder) const {
  const std::string data = packageFolder + "/charts_data/", fonts = packageFolder + "/charts_fonts/";
  const std::string listPath = data + "crcfiles_ext.txt";
  CFilePtr out(fopen(listPath.c_str(), "wb"));
  if (!out) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open file [%d]:[%s]", errno, listPath.c_str());
    return 2;
  }
  std::string text;
  // Lower case without leading zeros: a CRC of 26 is written as ",0x1a". Eight digits are the most
  // a 32-bit value needs, which is what PackageBounds allows for.
  auto line = [&text](const std::string& name, uint32_t crc) {
    char hex[16];
    snprintf(hex, sizeof hex, "%x", crc);
    text += name + ",0x" + hex + "\r\n";
  };
  // The first four bytes of charts.bin stay out of its CRC. CheckCRCFiles starts at the same
  // place, so the two have to agree.
  line("charts.bin", honeywell::FileCRCQuorStartingAt(data + "charts.bin", 4));
  for (const char* name : {"charts_ext.dbf", "filedata.dbf", "coverags.idx", "sbscrips.idx"})
    line(name, honeywell::FileCRCQuor(data + name));
  for (const std::string& font : FontFiles()) line(font, honeywell::FileCRCQuor(fonts + font));
  if (fwrite(text.data(), 1, text.size(), out.get()) != text.size() || fclose(out.release()) != 0) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open file [%d]:[%s]", errno, listPath.c_str());
    return 2;
  }
  return 0;
}

int HoneywellPack::CreateHRFiles(const std::string& dataFolder) const {
  // Read once, so that all the header files carry the same time.
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  const struct {
    const char* name;
    const char* description;
    const char* files;
  } headers[] = {{"dataagm._hr", "charts", kChartFiles},
                 {"dataagm_KF._hr", "KFcharts", kKFFiles},
                 {"dataagm_CF._hr", "CFcharts", "airports.dbf charts.dbf"},
                 {"datacmc._hr", "charts", kCMCFiles},
                 {"datadmu._hr", "charts", kDMUFiles}};
  // Stops at the first header that fails; those already written stay in the folder.
  for (const auto& h : headers)
    if (honeywell::createHR(dataFolder, h.name, h.files, h.description, kPartNumber, now) != 0) return -1;
  return 0;
}

int HoneywellPack::CreateDRFile(const std::string& packageFolder, const std::string& version) const {
  // Whatever error createDR returns becomes -1, because 1, 2 and 4 have meanings of their own
  // among the step results.
  return honeywell::createDR(packageFolder, "quorall._dr", kDRList,
                             "charts,airport,geopolitical,obstacles,fonts", DiskPartNumber(version), 0,
                             1) == 0
             ? 0
             : -1;
}
