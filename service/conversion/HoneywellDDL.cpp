/*
 * Builds a delta data set from a full package: folders and tables are copied, while the chart pack
 * is split into one file per airport and a directory, ChartsDir.bin, that indexes them. CreateDDL
 * runs the steps in a fixed order, since later lists and headers describe files made earlier.
 * UsableIds filters the airport ids and AssignOwners maps pack members to them; CreateIcaoBin then
 * writes the files and collects the directory's records. DeltaBounds repeats the selection without
 * writing, to give a size for the output files, and shares the table and member map with the
 * build.
 */
#include "HoneywellDDL.h"

#include "CFile.h"
#include "CalcCRC.h"
#include "DBFFile.h"
#include "HoneywellFiles.h"
#include "PackIO.h"
#include "PathUtil.h"
#include "wisplog.h"

#include <boost/filesystem/operations.hpp>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

// Size of the directory's fixed part as CreateChartsDirBin lays it out: 4 for the CRC, 4 fixed
// bytes, 4 chart count, 4 offset, 12 date, 4 airport count and 2 closing bytes.
const size_t kDirHeader = 34;
// The 9-byte file name and a 4-byte CRC.
const size_t kAirportRecord = 13;
// Also the longest airport id accepted and the longest member name prefix compared with one.
const size_t kFileNameField = 9;

// Both the copy in CreateDDL and the sizes in DeltaBounds come from this list. The pack itself is
// not in it, because the airport files take its place.
const char* const kChartsDataFiles[] = {"airports.dbf", "charts.dbf",   "charts.ini",   "charts_ext.dbf",
                                        "chrtlink.dbf", "country.dbf",  "coverags.dbf", "coverags.idx",
                                        "crcfiles.txt", "ctypes.dbf",   "filedata.dbf", "quorvane.tfl",
                                        "quorvane.tls", "lssdef.tcl",   "notams.dbf",   "notams.dbt",
                                        "regions.dat",  "sbscrips.dbf", "sbscrips.idx", "state.dbf"};

// Blank-separated, as CountNames expects; DeltaBounds sizes the directory file from the number of
// names.
const char* const kDRList =
    "aptdata/airporttext._hr charts_data/charts_ddl._hr charts_data/dataagm_ddl._hr "
    "charts_data/dataagm_ddl_CF._hr charts_data/dataagm_ddl_KF._hr charts_data/datacmc_ddl._hr "
    "charts_fonts/fontagm._hr charts_fonts/fontcmc._hr geodata/geo._hr obsdata/obstacles._hr";

// The header files copied from the package's, with the files each lists.
struct DeltaHeader {
  // The first name is the header written to the delta set; the second is the package's file that
  // its description and part number are read from.
  const char* name;
  const char* from;
  const char* files;
};
std::vector<DeltaHeader> DeltaHeaders() {
  return {{"dataagm_ddl._hr", "dataagm._hr", HoneywellPack::kChartFiles},
          {"dataagm_ddl_CF._hr", "dataagm_CF._hr", "airports.dbf charts.dbf"},
          {"dataagm_ddl_KF._hr", "dataagm_KF._hr", HoneywellPack::kKFFiles},
          {"datacmc_ddl._hr", "datacmc._hr", HoneywellPack::kCMCFiles}};
}

// Splits at white space, so repeated blanks add nothing: "airports.dbf charts.dbf" gives 2.
size_t CountNames(const std::string& list) {
  std::istringstream in(list);
  return static_cast<size_t>(std::distance(std::istream_iterator<std::string>(in), {}));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Lowest byte first whatever the host's own order: 0x01020304 is appended as 04 03 02 01.
void PutU32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The airport file's name in its 9-byte field, zero-padded or cut.
void PutFileName(std::vector<unsigned char>& out, const std::string& id) {
  // "KJFK" fills 8 bytes and gets one zero; an id of 5 characters fills all 9, so a reader cannot
  // count on a terminating zero.
  std::string name = id + ".bin";
  name.resize(kFileNameField, '\0');
  out.insert(out.end(), name.begin(), name.end());
}

// A folder that is already there counts as success. One level is made, so the parent must exist.
bool MakeFolder(const std::string& dir) {
  boost::system::error_code ec;
  fs::create_directory(dir, ec);
  if (ec && !fs::is_directory(dir)) {
    Log()->LogFmt(LL_ERROR, "", "mkdir failed: [%s] [%s]", dir.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

// The description and part number of a source header or directory file.
bool Labels(const std::string& path, std::string& description, std::string& partNumber) {
  const std::optional<std::string> d = honeywell::descriptionHRDR(path), p = honeywell::partNumberHRDR(path);
  if (!d || !p) {
    Log()->LogFmt(LL_ERROR, "", "Failed to read file: [%s]", path.c_str());
    return false;
  }
  description = *d;
  partNumber = *p;
  return true;
}

}  // namespace

// The id becomes a file name in the data folder, so letters and digits alone are accepted: a
// separator or a dot could lead to another path.
bool HoneywellDDL::IsAirportFileId(const std::string& id) {
  if (id.empty() || id.size() > kFileNameField) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Keeps the order of the list and the spelling met first: "KJFK kjfk K/X" leaves just KJFK. A bad
// id is logged and skipped rather than ending the build.
std::vector<std::string> HoneywellDDL::UsableIds(const std::string& ids) const {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::istringstream in(ids);
  for (std::string id; in >> id;) {
    if (!IsAirportFileId(id)) {
      Log()->LogFmt(LL_WARN, "", "Airport id not usable as a file name, skipped: [%s]", id.c_str());
      continue;
    }
    // Ids that differ only in case would name one file on the medium.
    if (!seen.insert(Upper(id)).second) {
      Log()->LogFmt(LL_WARN, "", "Airport id repeated, skipped: [%s]", id.c_str());
      continue;
    }
    out.push_back(id);
  }
  return out;
}

// Gives each pack member to at most one airport, so no chart is stored twice. Member indexes are
// kept in table order under the upper-cased id; a member that matches no id is left out of the
// delta set.
void HoneywellDDL::AssignOwners(const std::vector<std::string>& ids) {
  std::set<std::string> upper;
  for (const std::string& id : ids) upper.insert(Upper(id));
  members_.clear();
  for (size_t i = 0; i < table_.size(); ++i) {
    const std::string name = Upper(std::string(table_[i].name, packio::NameLength(table_[i].name, 26)));
    // Tries the longest prefix first, so the most specific id wins: with ids KJF and KJFK, the
    // member KJFK101.TCL goes to KJFK.
    for (size_t len = std::min(name.size(), kFileNameField); len > 0; --len) {
      if (upper.count(name.substr(0, len)) != 0) {
        members_[name.substr(0, len)].push_back(i);
        break;
      }
    }
  }
}

// The number of members the id owns; needs AssignOwners to have run. Zero means the airport gets
// no file.
int HoneywellDDL::CollectIcaoInfo(const std::string& id) const {
  const auto it = members_.find(Upper(id));
  return it == members_.end() ? 0 : static_cast<int>(it->second.size());
}

// Returns 0 on success, and stops at the first step that fails. What was written until then stays
// in the destination.
int HoneywellDDL::CreateDDL(const std::string& src, const std::string& dst, const std::string& ids,
                            PackageProgress cb, void* ctx) {
  src_ = src;
  dst_ = dst;
  cb_ = cb;
  ctx_ = ctx;
  if (src.empty() || dst.empty()) return -1;
  if (!MakeFolder(dst)) return -1;
  for (const char* dir : {"aptdata", "charts_fonts", "geodata", "obsdata"})
    if (CopyDir(dir) != 0) return -1;
  // Comes before the other chart files because it makes the data folder they are copied into, and
  // because the CRC list and the charts_ddl header below need its output.
  int rc = CreateChartsDirBin(ids);
  if (rc != 0) return rc;
  for (const char* name : kChartsDataFiles)
    if (CopyChartsDataFile(name) != 0) return -1;
  const std::string srcData = src + "/charts_data/", data = dataDir() + "/";
  if (CreateCRCFilesExt(srcData + "crcfiles_ext.txt", data + "crcfiles_ext.txt") != 0) return -1;

  // One time for all the headers made in the loop, so they agree.
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  std::string description, partNumber;
  for (const DeltaHeader& h : DeltaHeaders()) {
    // Without the source's labels the copy would carry none: the unit could not place it.
    if (!Labels(srcData + h.from, description, partNumber)) return -1;
    if (honeywell::createHR(dataDir(), h.name, h.files, description, partNumber, now) != 0) return -1;
  }

  // The header lists what is on disk now, so ChartsDir.bin is included along with the airport
  // files. The extension is compared without regard to case, and a file named just ".bin" is
  // passed over.
  std::string bins;
  boost::system::error_code ec;
  for (fs::directory_iterator it(dataDir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".bin") == 0 &&
        fs::is_regular_file(it->path()))
      bins += (bins.empty() ? "" : " ") + name;
  }
  // An error while reading the folder ends the loop like its normal end does; without this test a
  // partial list would be taken as whole.
  if (ec) return -1;
  if (honeywell::createHR(dataDir(), "charts_ddl._hr", bins, "charts", "charts_ddl", 1) != 0) return -1;

  if (!Labels(src + "/quorall._dr", description, partNumber)) return -1;
  // The mark is added once: "123" becomes "123 - DDL", while a part number that already contains
  // DDL stays as it is.
  if (partNumber.find("DDL") == std::string::npos) partNumber += " - DDL";
  return honeywell::createDR(dst, "charts_ddl._dr", kDRList, description, partNumber, 0, 1);
}

// Writes the airport files first, since they produce the counts and records that the directory is
// put together from. Returns -1 when the pack or the data folder cannot be had, -5 for a failed
// airport file, and -2 or -3 when the directory cannot be opened or written.
int HoneywellDDL::CreateChartsDirBin(const std::string& ids) {
  packPath_ = src_ + "/charts_data/charts.bin";
  // Makes a second run on the same object possible: opening a stream that is still open fails.
  pack_.close();
  pack_.clear();
  pack_.open(packPath_, std::ios::binary);
  if (!pack_ || !ChartBinUtil::ReadHeaderAndFileTable(pack_, 0, packHdr_, table_)) return -1;
  packSize_ = packio::StreamSize(pack_);
  if (packSize_ < 0) return -1;
  const std::vector<std::string> usable = UsableIds(ids);
  AssignOwners(usable);
  // Counts the ids that will get a file, the same ones that raise airportCount_, so the progress
  // ends at 100. With 3 such ids the reports are 33, 67 and 100; an id without charts repeats the
  // amount before it.
  uint32_t slots = 0;
  for (const std::string& id : usable)
    if (CollectIcaoInfo(id) > 0) ++slots;
  if (!MakeFolder(dataDir())) return -1;
  chartRecords_.clear();
  airportRecords_.clear();
  chartCount_ = airportCount_ = 0;
  for (const std::string& id : usable) {
    if (CreateIcaoBin(id) < 0) return -5;
    if (cb_ != nullptr)
      cb_(ctx_, slots == 0 ? 0 : static_cast<int>(std::lround(airportCount_ * 100.0 / slots)));
  }
  pack_.close();
  // The entries needed later were copied into the chart records, so the table's memory can go
  // before the directory is built.
  table_.clear();
  table_.shrink_to_fit();

  std::vector<unsigned char> file;
  // Holds the place of the CRC, which can be computed once everything behind it is in the buffer.
  PutU32(file, 0);
  for (unsigned char b : {0x22, 0x00, 0x00, 0x01}) file.push_back(b);
  PutU32(file, chartCount_);
  // Offset of the first chart record, behind the header and the airport records: 34 + 13 * 2 = 60
  // for two airports.
  PutU32(file, static_cast<uint32_t>(kDirHeader + kAirportRecord * airportCount_));
  // At most 10 of the 12 bytes are filled, so the date stays zero-terminated.
  char date[12] = {};
  memcpy(date, packHdr_.beginDate, packio::NameLength(packHdr_.beginDate, 10));
  file.insert(file.end(), date, date + sizeof date);
  PutU32(file, airportCount_);
  file.push_back(1);
  file.push_back(0);
  file.insert(file.end(), airportRecords_.begin(), airportRecords_.end());
  file.insert(file.end(), chartRecords_.begin(), chartRecords_.end());
  // Leaves out the first 4 bytes, where the CRC itself is stored; CreateCRCFilesExt starts at
  // offset 4 for the same reason.
  const uint32_t crc = CalcCRC::UpdateCRC32Q(0, file.data() + 4, file.size() - 4);
  for (int i = 0; i < 4; ++i) file[static_cast<size_t>(i)] = static_cast<unsigned char>(crc >> (8 * i));
  const std::string dirPath = dataDir() + "/ChartsDir.bin";
  CFilePtr out(fopen(dirPath.c_str(), "wb"));
  if (!out) return -2;
  if (fwrite(file.data(), 1, file.size(), out.get()) != file.size() || fclose(out.release()) != 0) return -3;
  return 0;
}

// Copies the airport's members in their stored, still compressed form into one file, closes it
// with a CRC and adds the matching directory records. Returns the number of charts, 0 when the
// airport has none, or a negative code on failure.
int HoneywellDDL::CreateIcaoBin(const std::string& id) {
  const std::string path = dataDir() + "/" + id + ".bin";
  if (CollectIcaoInfo(id) == 0) {
    // A file of that name from an earlier build would be listed as this set's.
    boost::system::error_code ec;
    fs::remove(path, ec);
    return 0;
  }
  std::istream& pack = pack_;
  CFilePtr out(fopen(path.c_str(), "wb"));
  if (!out) return -1;
  // Two checksums run over the same bytes: quor ends up in the file's last 4 bytes, and crc goes
  // into the airport's record in the directory.
  uint32_t position = 0, quor = 0, crc = 0xFFFFFFFFu;
  int charts = 0;
  std::vector<unsigned char> buf(65536);
  for (size_t i : members_.at(Upper(id))) {
    const ChartBinUtil::SFileTableEntry& e = table_[i];
    // Added in 64 bits: an offset of 0xFFFFFFF0 with a size of 0x20 would wrap to 0x10 in 32 bits
    // and pass.
    if (uint64_t(e.offset) + e.storedSize > static_cast<uint64_t>(packSize_)) return -4;
    // A seek on a stream that has failed does nothing, so its state is reset first.
    pack.clear();
    pack.seekg(static_cast<std::streamoff>(e.offset));
    // Reads in pieces of at most 64 KB: 150000 bytes go as 65536, 65536 and 18928. A short read
    // means the pack ended early and fails the build.
    for (uint32_t left = e.storedSize; left > 0;) {
      const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(buf.size()));
      pack.read(reinterpret_cast<char*>(buf.data()), n);
      if (static_cast<uint32_t>(pack.gcount()) != n) return -4;
      if (fwrite(buf.data(), 1, n, out.get()) != n) return -5;
      quor = CalcCRC::UpdateCRC32Q(quor, buf.data(), n);
      crc = CalcCRC::UpdateCRC32(crc, buf.data(), n);
      left -= n;
    }
    ChartBinUtil::SFileTableEntry record = e;
    // The record keeps its pack entry except for the offset, which now counts from the start of
    // the airport file: members of 100 and 50 bytes get 0 and 100.
    record.offset = position;
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&record);
    chartRecords_.insert(chartRecords_.end(), raw, raw + sizeof record);
    // The chart record ends with the name of the file it lies in; DeltaBounds adds the same 9
    // bytes per chart.
    PutFileName(chartRecords_, id);
    position += e.storedSize;
    ++chartCount_;
    ++charts;
  }
  std::vector<unsigned char> tail;
  PutU32(tail, quor);
  // The tail goes into this CRC too, so it covers the whole file as written; the final inversion
  // completes the CRC-32.
  crc = CalcCRC::UpdateCRC32(crc, tail.data(), tail.size()) ^ 0xFFFFFFFFu;
  if (fwrite(tail.data(), 1, tail.size(), out.get()) != tail.size() || fclose(out.release()) != 0) return -5;
  // Added after the file was closed without error, so the directory names finished files.
  PutFileName(airportRecords_, id);
  PutU32(airportRecords_, crc);
  ++airportCount_;
  return charts;
}

int HoneywellDDL::CopyDir(const std::string& name) {
  const std::string target = dst_ + "/" + name;
  if (!MakeFolder(target)) return -1;
  return PathUtil::CopyDirectory(src_ + "/" + name, target) == 0 ? 0 : -1;
}

int HoneywellDDL::CopyChartsDataFile(const std::string& name) {
  if (name == "crcfiles.txt") return CopyCRCListWithoutPack();
  return PathUtil::CopyFile(src_ + "/charts_data/" + name, dataDir() + "/" + name, false) ? 0 : -1;
}

int HoneywellDDL::CopyCRCListWithoutPack() {
  // The delta set carries no charts.bin: a line for it would fail every check of the set.
  std::ifstream in(src_ + "/charts_data/crcfiles.txt", std::ios::binary);
  if (!in) return -1;
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    // The name is the text before the first comma, or the whole line without one. Lower-casing
    // touches this copy alone; the line is kept as it was read.
    std::string name = line.substr(0, line.find(','));
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The end of file is already reached on a last line that had no line feed, so none is added
    // and the other lines keep their exact bytes.
    if (name != "charts.bin") kept += line + (in.eof() ? "" : "\n");
  }
  if (in.bad()) return -1;
  CFilePtr out(fopen((dataDir() + "/crcfiles.txt").c_str(), "wb"));
  if (!out || fwrite(kept.data(), 1, kept.size(), out.get()) != kept.size() || fclose(out.release()) != 0)
    return -1;
  return 0;
}

// Puts the directory's line in place of the list's first line and keeps the rest byte for byte.
// ChartsDir.bin must be complete by now, as its CRC is read from disk. A list without a line feed
// gives -6.
int HoneywellDDL::CreateCRCFilesExt(const std::string& srcList, const std::string& dstList) {
  char first[64];
  snprintf(first, sizeof first, "ChartsDir.bin,0x%x\r\n",
           honeywell::FileCRCQuorStartingAt(dataDir() + "/ChartsDir.bin", 4));
  std::ifstream in(srcList, std::ios::binary);
  if (!in) return -3;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return -5;
  const size_t lf = text.find('\n');
  if (lf == std::string::npos) return -6;
  CFilePtr out(fopen(dstList.c_str(), "wb"));
  if (!out) return -1;
  const size_t n = strlen(first);
  if (fwrite(first, 1, n, out.get()) != n) return -2;
  // Zero when the first line was the only one; the write of nothing then also succeeds.
  const size_t rest = text.size() - lf - 1;
  if (fwrite(text.data() + lf + 1, 1, rest, out.get()) != rest || fclose(out.release()) != 0) return -7;
  return 0;
}

bool HoneywellDDL::ReadAirportIds(const std::string& table, std::string& ids) {
  ids.clear();
  DBFFile airports;
  if (airports.Open(table) != 1) return false;
  std::string id;
  for (int rc = airports.Query(); rc == 1; rc = airports.NextRecord()) {
    airports.GetFieldValue("F5_6", id);
    const size_t b = id.find_first_not_of(' ');
    // Strips the blanks that pad the field: "KJF " becomes "KJF". An all-blank id turns into an
    // empty string and leaves just a separator, which UsableIds skips when it splits the list.
    id = b == std::string::npos ? std::string() : id.substr(b, id.find_last_not_of(' ') - b + 1);
    ids += (ids.empty() ? "" : " ") + id;
  }
  airports.Close();
  return true;
}

// Estimates file sizes before anything is written. It applies the same lists, id filter and
// ownership rule as the build, so a change to what CreateDDL writes has to be made here as well.
// If the airport table or the pack cannot be read, no airport files are counted and the remaining
// sizes are still returned.
HoneywellFileBounds HoneywellDDL::DeltaBounds(const HoneywellFileBounds& package, const std::string& pack,
                                              const std::string& airports, size_t binsThere) {
  HoneywellFileBounds out;
  const std::map<std::string, uint64_t> packaged(package.begin(), package.end());
  for (const auto& file : package) {
    const std::string folder = file.first.substr(0, file.first.find('/'));
    for (const char* copied : {"aptdata", "charts_fonts", "geodata", "obsdata"})
      if (folder == copied && file.first.size() > folder.size()) out.push_back(file);
  }
  // The CRC list loses a line on the way; the second list gets the directory's line in place of
  // the pack's.
  for (const char* name : kChartsDataFiles) {
    // A file the package does not list gets no entry.
    const auto it = packaged.find(std::string("charts_data/") + name);
    if (it != packaged.end()) out.emplace_back(it->first, it->second);
  }
  const auto ext = packaged.find("charts_data/crcfiles_ext.txt");
  // The 8 stands for the most hex digits a 32-bit CRC can take. The old list counts in full
  // although its first line is dropped, so the result lies on the high side: 500 bytes give 18 + 8
  // + 500 = 526.
  out.emplace_back("charts_data/crcfiles_ext.txt",
                   strlen("ChartsDir.bin,0x\r\n") + 8 + (ext == packaged.end() ? 0 : ext->second));

  // Each airport file holds its members' stored bytes and a CRC; the directory a record per
  // airport and per member.
  uint64_t airportFiles = 0, charts = 0;
  std::string ids;
  std::ifstream in(pack, std::ios::binary);
  if (ReadAirportIds(airports, ids) && in && ChartBinUtil::ReadHeaderAndFileTable(in, 0, packHdr_, table_)) {
    const std::vector<std::string> usable = UsableIds(ids);
    AssignOwners(usable);
    for (const std::string& id : usable) {
      const auto owned = members_.find(Upper(id));
      if (owned == members_.end() || owned->second.empty()) continue;
      // Begins with the 4 bytes of the closing CRC; members of 100 and 50 bytes make 154.
      uint64_t bytes = 4;
      for (size_t i : owned->second) bytes += table_[i].storedSize;
      out.emplace_back("charts_data/" + id + ".bin", bytes);
      ++airportFiles;
      charts += owned->second.size();
    }
  }
  table_.clear();
  members_.clear();
  out.emplace_back("charts_data/ChartsDir.bin",
                   kDirHeader + kAirportRecord * airportFiles +
                       (sizeof(ChartBinUtil::SFileTableEntry) + kFileNameField) * charts);
  const auto header = [](size_t entries) {
    return honeywell::kHRHeaderSize + honeywell::kHREntrySize * entries;
  };
  for (const DeltaHeader& h : DeltaHeaders())
    out.emplace_back(std::string("charts_data/") + h.name, header(CountNames(h.files)));
  // The 1 is ChartsDir.bin itself; binsThere makes room for further .bin files, since the build
  // lists whatever it finds in the folder.
  out.emplace_back("charts_data/charts_ddl._hr", header(1 + airportFiles + binsThere));
  out.emplace_back("charts_ddl._dr",
                   honeywell::kDRHeaderSize + honeywell::kDREntrySize * CountNames(kDRList) + 8);
  return out;
}

// Takes the ids from the package's own airport table, so the delta set covers the airports listed
// there. The builder's negative codes all become one exception, and nothing is removed from the
// destination here.
void DeltaLoading::dataLoad(const std::string& src, const std::string& dst, PackageProgress cb, void* ctx) {
  std::string ids;
  if (!HoneywellDDL::ReadAirportIds(src + "/charts_data/airports.dbf", ids))
    throw std::runtime_error("Error opening airports file.");
  HoneywellDDL builder;
  if (builder.CreateDDL(src, dst, ids, cb, ctx) != 0)
    throw std::runtime_error("Error writing delta data to " + dst);
}
