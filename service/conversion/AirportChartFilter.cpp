/*
 * Finds the airports with too many charts in one table and removes the records of given airports
 * from another. Both functions go through Layout in the same order: Read takes the field positions
 * from the header, Find looks up the fields, and RecordsFit checks the size and leaves the file at
 * the first record for the loop that follows. Removal copies the kept records byte for byte into a
 * second file, corrects its record count and renames it over the table as the last step.
 */
#include "AirportChartFilter.h"

#include "ChartFolder.h"

#include "CFile.h"
#include "ChartCovUtil.h"

#include "wisplog.h"

#include <boost/filesystem/operations.hpp>

#include <strings.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

uint32_t U16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// Low byte first: 2C 01 00 00 is 300.
uint32_t U32(const unsigned char* p) { return U16(p) | U16(p + 2) << 16; }

std::string Folder(const char* folder) {
  std::string f = folder != nullptr ? folder : "";
  if (f.empty() || f.back() != '/') f += '/';
  return f;
}

// Header of a table whose layout is read from its own field list, so tables whose fields sit
// elsewhere are read right or refused rather than read at assumed offsets.
struct Layout {
  uint32_t count = 0, headerLength = 0, recordLength = 0;
  struct Field {
    uint32_t offset = 0, length = 0;
  };
  std::vector<std::pair<std::string, Field>> fields;
  std::vector<unsigned char> header;

  bool Read(FILE* f) {
    unsigned char h[32];
    if (fseeko(f, 0, SEEK_SET) != 0 || fread(h, 1, sizeof h, f) != sizeof h) return false;
    count = U32(h + 4);
    headerLength = U16(h + 8);
    recordLength = U16(h + 10);
    // The smallest header is 32 fixed bytes and the terminator. The check also keeps headerLength
    // - 32 from wrapping below zero.
    if (headerLength < 33 || recordLength < 1) return false;
    header.resize(headerLength);
    memcpy(header.data(), h, sizeof h);
    if (fread(header.data() + 32, 1, headerLength - 32, f) != headerLength - 32) return false;
    uint32_t offset = 1;  // after the deletion flag
    // Descriptors are 32 bytes each; the list ends at the 0x0D mark or when no whole descriptor is
    // left.
    for (uint32_t at = 32; at + 32 <= headerLength && header[at] != 0x0D; at += 32) {
      const char* name = reinterpret_cast<const char*>(&header[at]);
      Field fld;
      fld.offset = offset;
      fld.length = header[at + 16];
      offset += fld.length;
      // A name may fill all 11 bytes without a terminating zero, hence strnlen.
      fields.emplace_back(std::string(name, strnlen(name, 11)), fld);
    }
    // The flag and all field lengths must add up to the record length, as in 1 + 32 + 10 + 3 = 46.
    // This guarantees that every field found lies inside the record buffer.
    return offset == recordLength;
  }
  const Field* Find(const char* name) const {
    for (const auto& f : fields)
      if (strcasecmp(f.first.c_str(), name) == 0) return &f.second;
    return nullptr;
  }
  // The records as the header counts them, all present in the file.
  bool RecordsFit(FILE* f) const {
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    const off_t size = ftello(f);
    // Multiplied in 64 bits: 100 million records of 46 bytes are 4.6 billion, more than 32 bits
    // hold. Extra bytes after the records are accepted.
    return size >= 0 && uint64_t(size) >= uint64_t(headerLength) + uint64_t(count) * recordLength &&
           fseeko(f, headerLength, SEEK_SET) == 0;
  }
};

std::string Text(const std::vector<unsigned char>& rec, const Layout::Field& f, size_t max) {
  std::string s(reinterpret_cast<const char*>(&rec[f.offset]), std::min<size_t>(f.length, max));
  // Cut at the first zero byte, then trailing blanks go, so "AB  " and "AB" compare equal.
  s = s.substr(0, strnlen(s.c_str(), s.size()));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::string AirportsWithMoreThan200Charts(const char* folder, bool* failed) {
  // Set first so that every early return reports a failure; only a full pass through the table
  // clears it.
  if (failed != nullptr) *failed = true;
  CFilePtr f(fopen(ChartFolder::Resolve(folder, "charts.dbf").c_str(), "rb"));
  Layout layout;
  if (!f || !layout.Read(f.get())) return "";
  const Layout::Field* id = layout.Find("F5_6");
  const Layout::Field* action = layout.Find("ACTION");
  const Layout::Field* dateEff = layout.Find("DATE_EFF");
  if (id == nullptr || action == nullptr || dateEff == nullptr || action->length < 1 ||
      !layout.RecordsFit(f.get()))
    return "";
  std::vector<unsigned char> rec(layout.recordLength);
  std::string result, group;
  long count = 0;
  const auto close = [&] {
    // Exactly 200 is still within the limit.
    if (count <= 200) return;
    if (!result.empty()) result += ' ';
    result += group;
  };
  for (uint32_t i = 0; i < layout.count; ++i) {
    if (fread(rec.data(), 1, rec.size(), f.get()) != rec.size()) return "";
    const std::string airport = Text(rec, *id, 4);
    // Counting restarts whenever the id changes, so the records of an airport must stand next to
    // each other in the table.
    if (i == 0 || airport != group) {
      if (i != 0) close();
      group = airport;
      count = 0;
    }
    const char act = static_cast<char>(rec[action->offset]);
    // The fifth byte of the effective date: a blank when the date is empty.
    const bool dated = dateEff->length >= 5 && rec[dateEff->offset + 4] != ' ';
    // An 'R' record with a date weighs 2, a 'D' record without one 0, and any other record 1. An
    // airport with 101 dated 'R' records thus reaches 202 and is listed.
    count += act == 'R' ? (dated ? 2 : 1) : act == 'D' && !dated ? 0 : 1;
  }
  // The last airport has no following record to close its group.
  if (layout.count != 0) close();
  if (failed != nullptr) *failed = false;
  return result;
}

int RemoveAirportsFromCoverages(const char* folder, const std::string& airports) {
  // The table keeps the case it arrived with.
  const std::string oldPath = ChartFolder::Resolve(folder, "coverags.dbf").string(),
                    newPath = Folder(folder) + "coveragsNEW.dbf";
  CFilePtr in(fopen(oldPath.c_str(), "rb"));
  if (!in) return -1;
  CFilePtr out(fopen(newPath.c_str(), "wb"));
  if (!out) return -2;
  Layout layout;
  if (!layout.Read(in.get())) return -4;
  const Layout::Field* id = layout.Find("F5_6");
  if (id == nullptr) return -10;
  if (!layout.RecordsFit(in.get())) return -14;
  // The copied header still holds the old record count, which is overwritten once the number of
  // kept records is known.
  if (fwrite(layout.header.data(), 1, layout.header.size(), out.get()) != layout.header.size()) return -12;
  // Whole identifiers: "ABC" must not match inside "XABCD".
  const std::set<std::string> dropped = ChartCovUtil::SplitIdentifiers(airports);
  std::vector<unsigned char> rec(layout.recordLength);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < layout.count; ++i) {
    if (fread(rec.data(), 1, rec.size(), in.get()) != rec.size()) return -14;
    // The id is cut to four characters as in AirportsWithMoreThan200Charts, so the ids returned
    // there match here.
    if (dropped.count(Text(rec, *id, 4)) != 0) continue;
    if (fwrite(rec.data(), 1, rec.size(), out.get()) != rec.size()) return -15;
    ++kept;
  }
  in.reset();
  const unsigned char eof = 0x1A;
  if (fwrite(&eof, 1, 1, out.get()) != 1) return -16;
  // Offset 4 is the record count, the place Layout::Read takes it from.
  if (fseeko(out.get(), 4, SEEK_SET) != 0) return -17;
  const unsigned char n[4] = {static_cast<unsigned char>(kept), static_cast<unsigned char>(kept >> 8),
                              static_cast<unsigned char>(kept >> 16), static_cast<unsigned char>(kept >> 24)};
  if (fwrite(n, 1, sizeof n, out.get()) != sizeof n) return -18;
  // The close must succeed before the rename, or an incompletely flushed file could replace the
  // table.
  if (fclose(out.release()) != 0) return -18;
  // One rename replaces the table, so it is never missing.
  boost::system::error_code ec;
  boost::filesystem::rename(newPath, oldPath, ec);
  if (ec) {
    wisplog::GetInstance()->LogFmt(LL_ERROR, "RCI::RemoveAirportsFromCoverages",
                                   "rename dbf file failed from:'%s' to '%s'", newPath.c_str(),
                                   oldPath.c_str());
    return -19;
  }
  return 0;
}
