#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Builds chart database files byte by byte from their format descriptions, independently
// of the readers under test.
namespace chartgen {

typedef boost::filesystem::path path;

// CRC-32Q by its bit-by-bit definition.
uint32_t Crc32Q(const std::string& bytes, uint32_t reg = 0);
std::string Le16(uint32_t v);
std::string Le32(uint32_t v);
void WriteBytes(const path& p, const std::string& bytes);
std::string ReadBytes(const path& p);

// dBASE III table.
struct Field {
  std::string name;
  char type = 'C';
  int length = 0;
  int decimals = 0;
};
struct Table {
  std::vector<Field> fields;
  std::vector<std::vector<std::string>> rows;  // one value per field, padded by the writer
  std::vector<bool> deleted;                   // optional, per row
};
std::string DbfBytes(const Table& t, bool endMark = true);
// Memo file: block 0 header, then one entry per text; `blocks` gets each entry's first block.
std::string DbtBytes(const std::vector<std::string>& texts, std::vector<uint32_t>& blocks);

// Chart pack.
struct Member {
  std::string name;
  std::string data;    // the member as inflated
  std::string stored;  // its zlib stream; made from data when empty
  // Large sets share payloads: the stream is borrowed and only the inflated size kept.
  const std::string* storedRef = nullptr;
  uint32_t fullSize = 0;
  uint8_t flags = 0;
  uint8_t version = 0;
};
struct PackOptions {
  std::string beginDate = "2460000";
  std::string producer = "QV01";
  bool seal = true;
  bool sort = true;
};
std::string Compress(const std::string& data);
std::string PackBytes(std::vector<Member> members, const PackOptions& o = PackOptions());
// Streams the pack to a file (for sets too large to hold); members are moved from.
void WritePack(const path& p, std::vector<Member>& members, const PackOptions& o);
bool PackNameLess(const Member& a, const Member& b);
const std::string& StoredOf(Member& m);
uint32_t FullSizeOf(const Member& m);
// Pack layout constants for tests that damage packs on purpose.
const size_t kHeaderSize = 27;
const size_t kEntrySize = 40;

struct PackEntry {
  std::string name;
  uint32_t offset = 0, stored = 0, full = 0;
  uint8_t flags = 0, version = 0;
};
// The table of a pack, parsed here without the code under test.
std::vector<PackEntry> ParsePack(const std::string& bytes, uint32_t* count = nullptr);

// TCL chart file.
struct TclOptions {
  uint8_t version = 4;
  bool isSigned = false;
  uint8_t subversion = 0;
  uint16_t pictures = 1;
  std::string picName = "CHART001";
  uint8_t flags1 = 0;
  uint8_t flags2 = 0;
  uint8_t listCount = 0;                                 // items of the flags1 bit 0 list
  std::vector<std::pair<uint16_t, std::string>> blocks;  // written when flags2 bit 3 is set
  std::string picture = "picture-data";
};
std::string TclBytes(const TclOptions& o);

// regions.dat.
struct Region {
  std::string key, code, name;
};
std::string RegionsBytes(const std::vector<Region>& regions, bool form88 = true);
// Coverage key of a code, by the bit layout of the format.
uint32_t CoverageKey(unsigned n, char l1, char l2, unsigned v);

// A whole chart database folder.
struct DbParams {
  int airports = 12;
  int chartsPerAirport = 3;
  size_t memberBytes = 1500;  // average inflated size
  uint32_t seed = 1;
  bool upperCaseNames = false;  // CHARTS.DBF, NOTAMS.DBT, ...
  int payloadPool = 0;          // > 0: members share this many precompressed payloads (large sets)
  bool sealPack = true;
  std::string beginDate = "2460000";
  // The tables a cut reads as well: airport links and second ids, NOTAMs by second id,
  // chrtlink.dbf, and the VFR set (vfrapts, vfrchrts, vfrntms, vfrcharts.bin) of the
  // airports in the VFR coverage.
  bool cutTables = false;
  // With cutTables: what every VFR NOTAM text ends with.
  std::string vfrNoteEnd;
  // The tables with the fields a display set is built from (airport names and places with
  // Windows-1252 text, NOTAM fields, chart types), a long member name (12 characters before the
  // dot) for the second chart of every airport, the georeference bit on every other chart, and
  // the supporting files quorvane.tfl, quorvane.tls and lssdef.tcl.
  bool displayTables = false;
  // Airport i (i < 60; IFR and VFR tables) at N(30 + i) degrees, W(80 + i) degrees, with a runway of
  // (i % 4 + 1) * 2000 (fields F5_36, F5_37, F5_54), so that boxes and runway rules select.
  bool placed = false;
  // With placed: the first airport's latitude instead ("N00300000" puts it near the equator).
  std::string firstLatitude;
  // The further files a Honeywell set carries in charts_data (chrtlink, country, ctypes, state,
  // quorvane.tfl/.tls, lssdef.tcl), and a crcfiles.txt whose charts.bin line holds the pack's CRC.
  bool honeywellFiles = false;
  // The files a medium's generic chart layout also takes: those further tables and files of
  // honeywellFiles, and a folder "Fonts" with the units' font files (FontFiles).
  bool layoutFiles = false;
};
// The names of the font files of a layoutFiles set.
const std::vector<std::string>& FontFiles();
// The chart files of a medium's generic layout, by set.
struct LayoutSets {
  std::vector<std::string> common, ifr, vfr;
};
const LayoutSets& GenericLayout();
// The position and runway fields of a placed airport table, and the values of airport i.
std::vector<Field> PlacedFields();
std::vector<std::string> PlacedValues(int i);
struct ChartInfo {
  std::string name;  // member name, "<apt><nn>.TCL"
  std::string airport;
  uint8_t version = 0;
  uint32_t fullSize = 0, storedSize = 0;
  bool live = true;
};
struct ChartDb {
  path folder;
  DbParams params;
  std::vector<std::string> airports;
  std::vector<ChartInfo> charts;     // the set's current state, updates included
  std::vector<ChartInfo> vfrCharts;  // with cutTables
  std::vector<std::string> vfrAirports;
  std::vector<Member> pool;  // shared payloads of a large set
  int nextChart = 0;
};
std::string FileName(const DbParams& p, const std::string& lower);
ChartDb GenerateChartDb(const path& folder, const DbParams& p);
// An update pack that replaces, adds and deletes charts of `db` and records the new state in it.
struct UpdateParams {
  double replace = 0.05, add = 0.02, remove = 0.01;
  uint32_t seed = 2;
  std::string beginDate = "2460014";
};
void GenerateUpdatePack(ChartDb& db, const path& pack, const UpdateParams& u);
// Rewrites the folder's charts.dbf from the current state (deleted charts listed with action D).
void WriteChartsTable(const ChartDb& db);

// The OEM folders of a Honeywell set under `root`: aptdata, geodata, obsdata and charts_fonts
// (with the 51 font files), each with its header files, written byte by byte.
void GenerateHoneywellOem(const path& root);
// What the loader lays out before packaging: the OEM folders and, in charts_data, the chart
// files of `db` (made with honeywellFiles).
void StageHoneywellSet(const ChartDb& db, const path& oem, const path& package);
// The Pro Line display resource files of an OEM data folder, "rccoltrans.dat" (odd-sized) and
// "rcfont.dat"; `seed` varies their bytes.
void GenerateProlineOem(const path& folder, uint32_t seed = 5);
// A header file over the named files of `folder`, with their sizes and CRC-32 values.
std::string HeaderFileBytes(const path& folder, const std::vector<std::string>& names,
                            const std::string& description, const std::string& partNumber, uint32_t value);

// The little-endian u32 at `at` of a file's bytes.
inline uint32_t LeU32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

}  // namespace chartgen

namespace chartgen {

// The packs of a chart service as the maker ships them: one zip per coverage named
// "<code>_TCL_<from cycle>_<to cycle>.zip" (equal cycles for a full pack), holding the
// chart pack as "<code>_charts.bin", the set's tables and a revision.txt of the new cycle.
std::string ServicePackName(const std::string& code, const std::string& from, const std::string& to);
// The full pack of the set as it stands, for `cycle`, with its folder "Fonts" when it has one;
// written into `outDir`, its path returned.
path WriteFullServicePack(const ChartDb& db, const std::string& code, const std::string& cycle,
                          const path& outDir, int level = 6);
// A delta pack from `from` to `to`: an update of the set (recorded in `db`, whose chart table
// is rewritten) with the tables of the new state.
path WriteDeltaServicePack(ChartDb& db, const std::string& code, const std::string& from,
                           const std::string& to, const UpdateParams& u, const path& outDir, int level = 6);
// Zips the named files (zip entry name to source file), streamed, ZIP64 where needed.
void ZipFiles(const path& zip, const std::vector<std::pair<std::string, path>>& files, int level);

}  // namespace chartgen
