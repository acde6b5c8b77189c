/*
 * Merges a chart database's VFR tables, memo file and pack into its IFR ones, writing the result
 * to a destination folder. MergeVFRintoIFR runs the steps in order and stops at the first nonzero
 * code. The charts, airports and NOTAM tables go through MergeTables, which walks two sorted
 * tables in step and leaves a callback to fill and write each VFR record. The NOTAM table and the
 * joined memo file must agree on the block count from IfrMemoBlocks: the table step shifts VFR
 * memo pointers by it, and JoinMemos pads the IFR memo to it.
 */
#include "MergeVFR.h"

#include "ChartBinUtil.h"
#include "ChartCovUtil.h"
#include "ChartFolder.h"
#include "DBFFile.h"
#include "PathUtil.h"
#include "wisplog.h"

#include <boost/filesystem/operations.hpp>

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <vector>

namespace fs = boost::filesystem;

// Copied unchanged into the result; the copying loop stops at the null, so that entry has to stay
// last. The merged tables and crcfiles.txt are absent because other steps write them.
const char* const MergeVFR::s_merge_base_fileset[] = {
    "charts.ini",   "chrtlink.dbf", "country.dbf", "coverags.dbf", "ctypes.dbf", "quorvane.tfl",
    "quorvane.tls", "lssdef.tcl",   "regions.dat", "sbscrips.dbf", "state.dbf",  nullptr};

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

struct FieldDef {
  const char* name;
  char type;
  int length;
};

// Used when the source has no charts.dbf that opens; otherwise the output takes the IFR table's
// own fields.
const std::vector<FieldDef> kChartsLayout = {
    {"F5_6", 'C', 4},      {"FILENAM_BA", 'C', 25}, {"CHART_TYPE", 'C', 2}, {"INDEX_NO", 'C', 18},
    {"PROC_ID", 'C', 50},  {"ACTION", 'C', 1},      {"DATE_REV", 'D', 8},   {"DATE_EFF", 'D', 8},
    {"TRIM_SIZE", 'C', 3}, {"GEOREF", 'C', 1},      {"SHEET_ID", 'C', 8},   {"FT_BK", 'C', 1}};
const std::vector<FieldDef> kAirportsLayout = {
    {"F5_6", 'C', 4},      {"F5_107", 'C', 3},  {"F5_54", 'C', 5},  {"F5_36", 'C', 9},
    {"F5_37", 'C', 10},    {"F5_39", 'C', 6},   {"F5_55", 'C', 5},  {"ARPT_NAME", 'C', 50},
    {"CITY", 'C', 50},     {"ST_PR", 'C', 4},   {"J5_3", 'C', 3},   {"J5_5", 'C', 14},
    {"J5_6", 'C', 5},      {"J5_7", 'C', 4},    {"J5_8", 'C', 1},   {"J5_10", 'C', 1},
    {"PRECISION", 'C', 1}, {"J5_12", 'C', 1},   {"J5_39", 'C', 1},  {"J5_14", 'C', 1},
    {"J5_15", 'C', 10},    {"F5_14", 'C', 2},   {"F5_179", 'C', 1}, {"F5_197", 'C', 3},
    {"CHRT_IDX", 'N', 8},  {"CLNK_IDX", 'N', 8}};
// TEXT holds a block number in the memo file as decimal digits, not the text itself.
const std::vector<FieldDef> kNotamsLayout = {
    {"J5_3", 'C', 3},      {"F5_14", 'C', 2}, {"F5_6", 'C', 4},     {"TEXT", 'M', 10},
    {"CNT_TYPE", 'C', 10}, {"TEMPO", 'L', 1}, {"END_DATE", 'D', 8}, {"END_FIXED", 'L', 1},
    {"UFN", 'L', 1},       {"WIE", 'L', 1},   {"EFF_DATE", 'D', 8}, {"EFF_FIXED", 'L', 1},
    {"INDEX_NO", 'C', 18}};

std::string Raw(DBFFile& t, const std::string& field) {
  std::string v;
  t.GetFieldValueRaw(field, v);
  return v;
}

// Field by field by name, so a source of another layout lands in the right places.
void CopyByName(DBFFile& dst, DBFFile& src) {
  // A destination field the source lacks is blanked, and a source field the destination lacks is
  // dropped. An IFR NOTAM's TEXT block number is copied as it is, which stays right because the
  // IFR memo comes first in the joined file.
  for (int i = 0; i < dst.GetFieldCount(); ++i) {
    const std::string name = dst.GetFieldName(i);
    dst.SetFieldValue(i, src.GetFieldNumber(name) >= 0 ? Raw(src, name) : std::string());
  }
  dst.WriteRecord();
}

typedef std::function<std::string(DBFFile&)> KeyFn;
// Must call WriteRecord itself, since MergeTables only counts the record and moves the source on.
typedef std::function<void(DBFFile& dst, DBFFile& vfr)> VfrWriter;

// One pass over two tables sorted on the key; equal keys give the IFR record, then the VFR
// one unless `dropEqualVfr`.
int MergeTables(const fs::path& src, const fs::path& dst, const char* vfrName, const char* ifrName,
                const std::vector<FieldDef>& fixed, const KeyFn& key, bool dropEqualVfr,
                const VfrWriter& writeVfr, const std::function<bool(bool ifrOpen)>& before = nullptr) {
  DBFFile vfr(64), ifr(64), out;
  // Without a VFR table there is nothing to merge: this counts as success and creates no
  // destination table.
  if (vfr.Open(ChartFolder::Resolve(src, vfrName).string()) != 1) return 0;
  const bool haveIfr = ifr.Open(ChartFolder::Resolve(src, ifrName).string()) == 1;
  if (haveIfr) {
    for (int i = 0; i < ifr.GetFieldCount(); ++i)
      out.AddNewField(ifr.GetFieldName(i), ifr.GetFieldType(i), ifr.GetFieldLength(i));
  } else {
    for (const FieldDef& f : fixed) out.AddNewField(f.name, f.type, f.length);
  }
  if (out.Create(ChartFolder::Resolve(dst, ifrName).string()) != 1) return 2;
  // Runs before the first record because the VFR writer may depend on what it sets, as the NOTAM
  // memo offset does.
  if (before && !before(haveIfr)) return 1;
  int count = 0;
  bool moreIfr = haveIfr && ifr.Query() == 1, moreVfr = vfr.Query() == 1;
  bool ok = true;
  // Writes before advancing, because NextRecord replaces the record held in the source's buffer.
  const auto takeIfr = [&] {
    CopyByName(out, ifr);
    ++count;
    moreIfr = ifr.NextRecord() == 1;
  };
  const auto takeVfr = [&] {
    writeVfr(out, vfr);
    ++count;
    moreVfr = vfr.NextRecord() == 1;
  };
  while (moreIfr || moreVfr) {
    if (moreIfr && moreVfr) {
      // Both inputs must already be in this case-insensitive order; nothing here sorts, and in an
      // unsorted table equal keys could pass unmatched.
      const int c = strcasecmp(key(ifr).c_str(), key(vfr).c_str());
      if (c < 0) {
        takeIfr();
      } else if (c == 0) {
        takeIfr();
        // One VFR record is passed over per matching IFR record, so with one IFR KBOS and two VFR
        // KBOS the second VFR one is still written. When equals are kept, two IFR and one VFR KBOS
        // come out as IFR, VFR, IFR.
        if (dropEqualVfr)
          moreVfr = vfr.NextRecord() == 1;
        else
          takeVfr();
      } else {
        takeVfr();
      }
    } else if (moreIfr) {
      takeIfr();
    } else {
      takeVfr();
    }
  }
  // The end mark has to follow the last record, and the count is known only once both inputs are
  // used up.
  ok = out.AddOptionalEOF() && out.WriteRecordCount(nullptr, count);
  out.Close();
  return ok ? 0 : 2;
}

std::string AirportKey(DBFFile& t) { return Raw(t, "F5_6"); }

// An empty F5_6 counts as zzzz, so the key USA:zzzz falls after USA:KBOS. Both source tables must
// be sorted that way.
std::string NotamKey(DBFFile& t) {
  const std::string id = Raw(t, "F5_6");
  return Raw(t, "J5_3") + ":" + (id.empty() ? "zzzz" : id);
}

// The names a complete list has; those it lacks get a line with CRC 0.
void CompleteCrcList(const fs::path& src, const fs::path& dst) {
  const std::string from = ChartFolder::Resolve(src, "crcfiles.txt").string();
  std::list<std::string> names = {"airports.dbf", "charts.dbf", "notams.dbf", "notams.dbt"};
  std::ifstream in(from, std::ios::binary);
  if (!in) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open file [%s]:[%s]", strerror(errno), from.c_str());
    // Without a source list none is written to dst, and the merge goes on.
    return;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    for (char& c : line) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (auto it = names.begin(); it != names.end(); ++it)
      if (line.find(*it) != std::string::npos) {
        // The break is needed: erase invalidates the iterator the loop would advance. A line
        // therefore strikes off at most one name.
        names.erase(it);
        break;
      }
    start = end + 1;
  }
  // An unterminated last line is closed first, or the first added name would run on from it.
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  for (const std::string& n : names) text += n + ",0\r\n";
  // The completed list is the result's: the source folder stays as it came.
  const std::string to = ChartFolder::Resolve(dst, "crcfiles.txt").string();
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!(out << text) || !out.flush())
    Log()->LogFmt(LL_ERROR, "", "Failed to open file [%s]:[%s]", strerror(errno), to.c_str());
}

bool ReadFile(const fs::path& p, std::string& bytes) {
  std::ifstream in(p.string(), std::ios::binary);
  if (!in) return false;
  bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !in.bad();
}

// IFR memo bytes without a trailing end mark.
size_t IfrMemoLength(size_t length) { return length % 512 == 1 ? length - 1 : length; }

// Writes the IFR memo, the VFR memo without its block 0, then one end mark. ifrBlocks must be the
// IfrMemoBlocks value for the same src. Returns 1 for an unreadable input, which includes a
// missing vfrntms.dbt, and 2 when the output cannot be written.
int JoinMemos(const fs::path& src, const fs::path& dst, long ifrBlocks) {
  std::string ifr, vfr;
  const fs::path ifrPath = ChartFolder::Resolve(src, "notams.dbt");
  const bool haveIfr = fs::exists(ifrPath);
  if (haveIfr && !ReadFile(ifrPath, ifr)) return 1;
  std::ofstream out(ChartFolder::Resolve(dst, "notams.dbt").string(), std::ios::binary | std::ios::trunc);
  if (!out) return 2;
  ifr.resize(IfrMemoLength(ifr.size()));
  ifr.resize(static_cast<size_t>(ifrBlocks) * 512, '\0');
  if (!ReadFile(ChartFolder::Resolve(src, "vfrntms.dbt"), vfr)) return 1;
  // A memo file without a block past its header has no text to add.
  std::string texts = vfr.size() > 512 ? vfr.substr(512) : std::string();
  if (texts.size() % 512 == 1) texts.pop_back();
  out << ifr << texts << '\x1A';
  // Closing flushes, so a write that fails only then is still seen by the test below.
  out.close();
  return out ? 0 : 2;
}

}  // namespace

long MergeVFR::IfrMemoBlocks(const path& src) {
  const fs::path memo = ChartFolder::Resolve(src, "notams.dbt");
  boost::system::error_code ec;
  // A missing memo gives 0 and is no error here; MergeNotamsDBF checks for the file itself when
  // there is an IFR table.
  if (!fs::exists(memo, ec)) return 0;
  const uintmax_t size = fs::file_size(memo, ec);
  if (ec) return -1;
  // 1025 bytes lose the end mark and give 2 blocks; 1100 bytes round up to 3, which JoinMemos
  // fills to 1536 bytes.
  return static_cast<long>((IfrMemoLength(size) + 511) / 512);
}

void MergeVFR::CopyVFRAptFields(DBFFile& dst, DBFFile& vfr) {
  // Blanks everything first, so that fields set nowhere below, such as CHRT_IDX and CLNK_IDX, do
  // not go out with whatever the record held.
  for (int i = 0; i < dst.GetFieldCount(); ++i) dst.SetFieldValue(i, std::string());
  for (const char* same :
       {"F5_6", "F5_107", "F5_54", "F5_36", "F5_37", "F5_39", "F5_55", "ST_PR", "J5_3",   "J5_5",  "J5_6",
        "J5_7", "J5_8",   "J5_10", "J5_12", "J5_39", "J5_14", "J5_15", "F5_14", "F5_179", "F5_197"}) {
    std::string v;
    vfr.GetFieldValue(same, v);
    dst.SetFieldValue(same, v);
  }
  // These two fields have other names in the VFR table, so the loop above cannot carry them.
  std::string v;
  vfr.GetFieldValue("ARPT_NAM_N", v);
  dst.SetFieldValue("ARPT_NAME", v);
  vfr.GetFieldValue("CITY_NAM_N", v);
  dst.SetFieldValue("CITY", v);
  dst.SetFieldValue("PRECISION", std::string("N"));
  dst.WriteRecord();
}

void MergeVFR::CopyVFRNotamFields(DBFFile& dst, DBFFile& vfr, long memoOffset) {
  for (int i = 0; i < dst.GetFieldCount(); ++i) dst.SetFieldValue(i, std::string());
  for (const char* same : {"J5_3", "F5_14", "F5_6", "CNT_TYPE", "TEMPO", "END_DATE", "END_FIXED", "UFN",
                           "WIE", "EFF_DATE", "EFF_FIXED", "INDEX_NO"})
    dst.SetFieldValue(same, Raw(vfr, same));
  const long block = atol(Raw(vfr, "TEXT").c_str());
  // VFR block 0 is not copied, so block 1 lands right after the IFR blocks. With 3 IFR blocks,
  // numbered 0 to 2, VFR block 1 becomes 3 + 1 - 1 = 3 and block 4 becomes 6.
  dst.SetFieldValue("TEXT", std::to_string(memoOffset + block - 1));
  dst.WriteRecord();
}

int MergeVFR::MergeChartsDBF(const path& src, const path& dst) {
  return MergeTables(src, dst, "vfrchrts.dbf", "charts.dbf", kChartsLayout, AirportKey, false, CopyByName);
}

// Unlike charts and NOTAMs, an airport matched in both tables keeps only its IFR record.
int MergeVFR::MergeAirportsDBF(const path& src, const path& dst) {
  return MergeTables(src, dst, "vfrapts.dbf", "airports.dbf", kAirportsLayout, AirportKey, true,
                     CopyVFRAptFields);
}

int MergeVFR::MergeNotamsDBF(const path& src, const path& dst) {
  long offset = 0;
  // An IFR table needs its memo file present and measurable, or the merge ends with 1. The writer
  // captures offset by reference and so sees the value set here.
  const auto memo = [&](bool ifrOpen) {
    if (!ifrOpen) return true;
    offset = IfrMemoBlocks(src);
    return offset >= 0 && fs::exists(ChartFolder::Resolve(src, "notams.dbt"));
  };
  return MergeTables(
      src, dst, "vfrntms.dbf", "notams.dbf", kNotamsLayout, NotamKey, false,
      [&](DBFFile& out, DBFFile& vfr) { CopyVFRNotamFields(out, vfr, offset); }, memo);
}

int MergeVFR::FixAirportsDBFLinks(const path& dst) { return ChartCovUtil(nullptr).FixAirportsDBFLinks(dst); }

int MergeVFR::MergeVFRintoIFR(const path& src, const path& dst) {
  boost::system::error_code ec;
  fs::create_directories(dst, ec);
  for (const char* const* name = s_merge_base_fileset; *name != nullptr; ++name) {
    ChartFolder::path found;
    // A file the source lacks is skipped without an error.
    if (ChartFolder::Find(src, *name, found))
      PathUtil::CopyFile(found, ChartFolder::Resolve(dst, *name), false);
  }
  CompleteCrcList(src, dst);
  int rc = MergeChartsDBF(src, dst);
  if (rc == 0) rc = MergeAirportsDBF(src, dst);
  // Works on the tables in dst, so both merges above have to be finished. A failure at any step
  // leaves dst as far as it got.
  if (rc == 0) rc = FixAirportsDBFLinks(dst);
  if (rc == 0) rc = MergeNotamsDBF(src, dst);
  if (rc != 0) return rc;
  if ((rc = JoinMemos(src, dst, IfrMemoBlocks(src))) != 0) return rc;
  if ((rc = ChartBinUtil::MergeChartsBin(src.string(), dst.string())) != 0) return rc;
  // The list completed above is in dst: it names the tables dst now holds.
  if (ChartCovUtil(nullptr).FixCRCFilesTxt(dst.string(), dst.string()) != 0) return 4;
  return 0;
}
