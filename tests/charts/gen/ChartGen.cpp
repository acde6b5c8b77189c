/*
 * Generates chart databases for tests: dBASE tables, memo files, packs of compressed charts, CRC
 * lists and the side files of some layouts. GenerateChartDb draws its variable content from one
 * seeded generator and returns a ChartDb that describes what was written. GenerateUpdatePack reads
 * and rewrites that description, so updates must be generated in the order in which they are
 * applied. The byte builders return strings, so a test can damage them before writing. Lists with
 * checksums are made after the files they describe, because they read those back from disk.
 */
#include "ChartGen.h"

#include <boost/filesystem/operations.hpp>

#include <zlib.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <unordered_set>

namespace fs = boost::filesystem;

namespace chartgen {

// Feeds the bits of each byte from the highest down into the top of the register. There is no
// final inversion, so a long input can be split: passing the first part's result as reg for the
// second gives the same value as one call. An empty input returns reg unchanged.
uint32_t Crc32Q(const std::string& bytes, uint32_t reg) {
  for (unsigned char c : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((c >> bit) & 1) reg ^= 0x80000000u;
      // The top bit has to be kept before the shift loses it, since it decides whether the
      // polynomial is applied.
      const bool out = (reg & 0x80000000u) != 0;
      reg <<= 1;
      if (out) reg ^= 0x814141ABu;
    }
  }
  return reg;
}

// The low byte comes first and bits above 15 are dropped: 0x12345 gives 45 23. Le32 relies on this
// when it passes its full value for the lower half.
std::string Le16(uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(v) + Le16(v >> 16); }

// Missing parent folders are created, so callers can name a file in a folder that does not exist
// yet. An existing file is replaced.
void WriteBytes(const path& p, const std::string& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p.string(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Throws when the file cannot be opened, so callers for which it may be missing test for it first.
std::string ReadBytes(const path& p) {
  std::ifstream in(p.string(), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the header, one 32-byte entry per field, the header's end byte and then the records. For
// fields of 32 and 4 characters the header length is 32 + 2 * 32 + 1 = 97 and the record length 1
// + 32 + 4 = 37.
std::string DbfBytes(const Table& t, bool endMark) {
  // Starts at 1 for the deletion mark in front of each record.
  int recordLength = 1;
  for (const Field& f : t.fields) recordLength += f.length;
  std::string out(32, '\0');
  out[0] = 3;
  out[1] = 124;
  out[2] = 1;
  out[3] = 15;
  out.replace(4, 4, Le32(static_cast<uint32_t>(t.rows.size())));
  out.replace(8, 2, Le16(static_cast<uint32_t>(32 + 32 * t.fields.size() + 1)));
  out.replace(10, 2, Le16(static_cast<uint32_t>(recordLength)));
  for (const Field& f : t.fields) {
    std::string d(32, '\0');
    // A name may have up to 10 characters, as FILENAM_BA has, so that a zero byte remains before
    // the type at offset 11.
    d.replace(0, f.name.size(), f.name);
    d[11] = f.type;
    // A numeric field has one byte for its length and one for its decimals. Other types use both
    // bytes as a 16-bit length, which allows fields longer than 255.
    if (f.type == 'N') {
      d[16] = static_cast<char>(f.length);
      d[17] = static_cast<char>(f.decimals);
    } else {
      d.replace(16, 2, Le16(static_cast<uint32_t>(f.length)));
    }
    out += d;
  }
  out += '\x0D';
  for (size_t r = 0; r < t.rows.size(); ++r) {
    // The list of deletions may be shorter than the rows; rows beyond its end count as live.
    out += (r < t.deleted.size() && t.deleted[r]) ? '*' : ' ';
    for (size_t i = 0; i < t.fields.size(); ++i) {
      // A row with too few values is filled with blank fields, and the resize both pads short
      // values and cuts long ones. The record length stays true either way.
      std::string v = i < t.rows[r].size() ? t.rows[r][i] : "";
      v.resize(static_cast<size_t>(t.fields[i].length), ' ');
      out += v;
    }
  }
  if (endMark) out += '\x1A';
  return out;
}

// Builds a memo file of 512-byte blocks and returns in blocks the number where each text starts.
// The table rows must be built from these numbers afterwards, so this call comes before them.
std::string DbtBytes(const std::vector<std::string>& texts, std::vector<uint32_t>& blocks) {
  std::string out(512, '\0');
  out.replace(0, 4, Le32(1));  // next free block, as memo headers carry it
  blocks.clear();
  for (const std::string& t : texts) {
    blocks.push_back(static_cast<uint32_t>(out.size() / 512));
    out += "\xFF\xFF\x08";
    // Added on its own because a string literal appended with += would stop at its zero byte.
    out += '\0';
    // The stored length counts the 8 bytes in front of the text as well.
    out += Le32(static_cast<uint32_t>(t.size() + 8)) + t;
    // At least one zero byte follows each text. An entry that ends on a block border therefore
    // gets a whole block of zeros: 504 + 8 = 512 bytes grow to 1024.
    out.append(512 - out.size() % 512, '\0');
  }
  // The first free block is known only after the last text, so the header is completed here.
  out.replace(0, 4, Le32(static_cast<uint32_t>(out.size() / 512)));
  return out;
}

std::string Compress(const std::string& data) {
  // compressBound gives the largest size the result can have. compress2 then puts the real size
  // into len, to which the string is cut.
  uLongf len = compressBound(data.size());
  std::string out(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(data.data()),
                data.size(), 1) != Z_OK)
    throw std::runtime_error("compress failed");
  out.resize(len);
  return out;
}

// Returns the compressed bytes and makes them on first use, so a member set up with plain data
// alone can be written. Even empty data compresses to some bytes, so an empty stored means "not
// done yet". The reference points into the member or the shared pool and must not outlive it.
const std::string& StoredOf(Member& m) {
  if (m.storedRef != nullptr) return *m.storedRef;
  if (m.stored.empty()) m.stored = Compress(m.data);
  return m.stored;
}

// A member that borrows a pooled payload, or a withdrawal made without data, has no plain bytes to
// measure and must carry its size in fullSize.
uint32_t FullSizeOf(const Member& m) {
  return m.storedRef != nullptr || (m.data.empty() && m.fullSize != 0) ? m.fullSize
                                                                       : static_cast<uint32_t>(m.data.size());
}

// Compares names without case, then version, then flags. This keeps the versions of a chart next
// to each other, lowest first.
bool PackNameLess(const Member& a, const Member& b) {
  const int c = strcasecmp(a.name.c_str(), b.name.c_str());
  if (c != 0) return c < 0;
  if (a.version != b.version) return a.version < b.version;
  return a.flags < b.flags;
}

namespace {

// One table entry has 40 bytes: 26 for the name, three 32-bit numbers and two single bytes.
// ParsePack ends a name at its first zero byte, so names should stay below 26 characters.
std::string EntryBytes(const std::string& name, uint32_t offset, uint32_t stored, uint32_t full,
                       uint8_t flags, uint8_t version) {
  std::string e(26, '\0');
  e.replace(0, std::min<size_t>(name.size(), 26), name.substr(0, 26));
  e += Le32(offset) + Le32(stored) + Le32(full);
  e += static_cast<char>(flags);
  e += static_cast<char>(version);
  return e;
}

// Four fields of 4 bytes and 11 for the date make 27 bytes, which must agree with kHeaderSize
// because payload offsets start there. At most 10 characters of the date are used, so its last
// byte stays zero.
std::string HeaderBytes(const PackOptions& o, uint32_t crc, uint32_t count, uint32_t tableOffset) {
  std::string h =
      Le32(crc) + (o.producer + std::string(4, '\0')).substr(0, 4) + Le32(count) + Le32(tableOffset);
  std::string date(11, '\0');
  date.replace(0, std::min<size_t>(o.beginDate.size(), 10), o.beginDate.substr(0, 10));
  return h + date;
}

}  // namespace

// Writes a placeholder header, the payloads and the table, and then goes back to fill in the
// header, since the table's offset is known only then. Payloads go straight to the file, so they
// need not be gathered in memory first. The caller's vector may be left sorted, with its
// compressed bytes filled in.
void WritePack(const path& p, std::vector<Member>& members, const PackOptions& o) {
  if (o.sort) std::stable_sort(members.begin(), members.end(), PackNameLess);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  // The stream uses this buffer until it is destroyed, so it is declared before the stream and
  // thus outlives it. It is handed over before open(), while the stream has no file yet.
  std::vector<char> buf(1 << 20);
  std::ofstream out;
  out.rdbuf()->pubsetbuf(buf.data(), static_cast<std::streamsize>(buf.size()));
  out.open(p.string(), std::ios::binary | std::ios::trunc);
  out.write(std::string(kHeaderSize, '\0').data(), kHeaderSize);
  std::string table;
  uint64_t pos = kHeaderSize;
  for (Member& m : members) {
    const std::string& stored = StoredOf(m);
    // Entries store offsets in 32 bits, so a pack has to stay below 4 GiB.
    table += EntryBytes(m.name, static_cast<uint32_t>(pos), static_cast<uint32_t>(stored.size()),
                        FullSizeOf(m), m.flags, m.version);
    out.write(stored.data(), static_cast<std::streamsize>(stored.size()));
    pos += stored.size();
  }
  out.write(table.data(), static_cast<std::streamsize>(table.size()));
  out.seekp(0);
  const std::string hdr =
      HeaderBytes(o, 0, static_cast<uint32_t>(members.size()), static_cast<uint32_t>(pos));
  out.write(hdr.data(), static_cast<std::streamsize>(hdr.size()));
  // Closing flushes what is still buffered, so the test after it also catches a write that fails
  // this late.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + p.string());
  if (o.seal) {
    // The checksum covers everything after its own 4 bytes, so storing it does not change what it
    // covers. Without seal the field stays 0.
    const std::string bytes = ReadBytes(p);
    // Opening for both reading and writing keeps the contents, where output alone would empty the
    // file.
    std::fstream f(p.string(), std::ios::in | std::ios::out | std::ios::binary);
    const std::string crc = Le32(Crc32Q(bytes.substr(4)));
    f.write(crc.data(), 4);
  }
}

// Gives the bytes WritePack would write, but in memory. The members are taken by value, so sorting
// and compressing do not touch the caller's vector.
std::string PackBytes(std::vector<Member> members, const PackOptions& o) {
  if (o.sort) std::stable_sort(members.begin(), members.end(), PackNameLess);
  std::string data, table;
  for (Member& m : members) {
    const std::string& stored = StoredOf(m);
    // The table is collected beside the data, so each offset is the header plus what has been
    // gathered so far.
    table += EntryBytes(m.name, static_cast<uint32_t>(kHeaderSize + data.size()),
                        static_cast<uint32_t>(stored.size()), FullSizeOf(m), m.flags, m.version);
    data += stored;
  }
  std::string pack = HeaderBytes(o, 0, static_cast<uint32_t>(members.size()),
                                 static_cast<uint32_t>(kHeaderSize + data.size())) +
                     data + table;
  if (o.seal) pack.replace(0, 4, Le32(Crc32Q(pack.substr(4))));
  return pack;
}

// Reads the table of a pack back and leaves the payloads compressed. Throws when the bytes are
// shorter than a header or the table does not fit inside them.
std::vector<PackEntry> ParsePack(const std::string& bytes, uint32_t* countOut) {
  auto u32 = [&](size_t at) {
    // Each byte goes through uint8_t first; a negative char would otherwise fill the upper bits of
    // the result.
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
  };
  if (bytes.size() < kHeaderSize) throw std::runtime_error("not a pack");
  const uint32_t count = u32(8), offset = u32(12);
  // Handed out before the bounds check, so a caller still gets the stored count when the table
  // turns out not to fit.
  if (countOut != nullptr) *countOut = count;
  // Computed in 64 bits, because offset plus count times entry size can exceed 32 bits and would
  // wrap to a small number.
  if (uint64_t(offset) + uint64_t(count) * kEntrySize > bytes.size())
    throw std::runtime_error("table outside");
  std::vector<PackEntry> out;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = offset + size_t(i) * kEntrySize;
    PackEntry e;
    e.name = std::string(bytes.c_str() + at);
    e.offset = u32(at + 26);
    e.stored = u32(at + 30);
    e.full = u32(at + 34);
    e.flags = static_cast<uint8_t>(bytes[at + 38]);
    e.version = static_cast<uint8_t>(bytes[at + 39]);
    out.push_back(e);
  }
  return out;
}

// Builds a picture file whose optional parts are present or absent by flag bits. Their order is
// fixed, and a reader finds each part only by knowing which ones came before it.
std::string TclBytes(const TclOptions& o) {
  std::string b = Le16(0x4F58);
  b += static_cast<char>(o.version);
  // The top bit marks a signed file and the low four bits hold the subversion.
  b += static_cast<char>((o.isSigned ? 0x80 : 0) | (o.subversion & 0x0F));
  b += Le16(o.pictures);
  b += (o.picName + std::string(8, '\0')).substr(0, 8);
  b += static_cast<char>(o.flags1);
  // The second flag byte is written only if the first one announces it. The parts chosen by flags2
  // follow regardless, so a caller who sets flags2 must also set 0x80 in flags1.
  if (o.flags1 & 0x80) b += static_cast<char>(o.flags2);
  if (o.flags2 & 0x80) b += 'a';
  if (o.flags2 & 0x40) b += 'b';
  // The explicit length keeps the leading zero bytes, at which a plain literal would end.
  if (o.flags1 & 0x04) b += std::string("\x00\x00\x80\x3F", 4);
  if (o.flags1 & 0x02) b += '\x07';
  if (o.flags1 & 0x01) {
    b += static_cast<char>(o.listCount);
    for (int i = 0; i < o.listCount; ++i) b += "xyz";
  }
  if (o.flags2 & 0x20) b += std::string(8, '\x01');
  if (o.flags2 & 0x08) {
    b += Le16(static_cast<uint32_t>(o.blocks.size()));
    for (const auto& blk : o.blocks)
      b += Le16(blk.first) + Le16(static_cast<uint32_t>(blk.second.size())) + blk.second;
  }
  b += o.picture;
  // The checksum is computed before anything is appended, so it covers neither the two zero bytes
  // nor itself.
  if (o.isSigned) b += std::string(2, '\0') + Le32(Crc32Q(b));
  return b;
}

// A record is the key, 6 bytes of code and 50 of name: 66 bytes with the 10-byte key, or 88 with
// the 32-byte key. Short values are filled with zeros.
std::string RegionsBytes(const std::vector<Region>& regions, bool form88) {
  const size_t keyLen = form88 ? 32 : 10;
  std::string out;
  for (const Region& r : regions) {
    std::string rec = r.key.substr(0, keyLen);
    rec.resize(keyLen, '\0');
    rec += (r.code + std::string(6, '\0')).substr(0, 6);
    rec += (r.name + std::string(50, '\0')).substr(0, 50);
    // The whole record is stored inverted, padding included, so the filling zeros appear as 0xFF
    // in the file.
    for (char& c : rec) c = static_cast<char>(~c);
    out += rec;
  }
  return out;
}

// The letters must lie between A and P to fit their four bits.
uint32_t CoverageKey(unsigned n, char l1, char l2, unsigned v) {
  // Bits 0-7 low byte of V, 8-15 N, 16-19 L2, 20-23 L1, 24-31 high byte of V; then the
  // 2-bit groups of the two halves interleaved.
  const uint32_t h = (v & 0xFFu) | (n & 0xFFu) << 8 | uint32_t(l2 - 'A') << 16 | uint32_t(l1 - 'A') << 20 |
                     ((v >> 8) & 0xFFu) << 24;
  // For (1, 'A', 'B', 1), h is 0x00010101. The lower half puts its ones at bits 2 and 18, the
  // upper half puts its one at bit 0, and the key is 0x40005, or 262149.
  uint32_t key = 0;
  for (int k = 0; k < 8; ++k) {
    key |= ((h >> (2 * k)) & 3u) << (4 * k + 2);
    key |= ((h >> (16 + 2 * k)) & 3u) << (4 * k);
  }
  return key;
}

// Takes the lower-case name and gives the one used on disk, so writers and readers of a set must
// both go through it.
std::string FileName(const DbParams& p, const std::string& lower) {
  if (!p.upperCaseNames) return lower;
  std::string s = lower;
  // The cast matters because toupper is undefined for negative values.
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

namespace {

// Counts in letters with the last one changing fastest: 0 is AAAA, 1 is AAAB and 27 is AABB. Ids
// of rising numbers are therefore in alphabetical order, up to 26 to the power of 4.
std::string AirportId(int i) {
  std::string id(4, 'A');
  for (int k = 3; k >= 0; --k, i /= 26) id[static_cast<size_t>(k)] = static_cast<char>('A' + i % 26);
  return id;
}

// The size lies between half and one and a half times the average, but leaves at least one byte
// after the label even for a very small average.
std::string Payload(std::mt19937& rng, size_t average, const std::string& label) {
  std::uniform_int_distribution<size_t> size(average / 2, average + average / 2);
  std::string data = "XO" + label;
  const size_t n = std::max<size_t>(size(rng), data.size() + 1);
  // Half noise, half runs: members compress to about two thirds, as picture data does.
  while (data.size() < n) {
    if (rng() % 2)
      data += static_cast<char>(rng());
    else
      data.append(1 + rng() % 4, static_cast<char>('a' + rng() % 4));
  }
  // A run can overshoot by a few bytes, so the data is cut to the size drawn.
  data.resize(n);
  return data;
}

// Makes a member with its compressed bytes ready, which InfoOf needs for the stored size. With a
// pool it only points at one of the shared payloads, which spares the compression, so db.pool must
// not be resized or cleared while such members are in use.
Member MakeMember(ChartDb& db, std::mt19937& rng, const std::string& name, uint8_t version) {
  Member m;
  m.name = name;
  m.version = version;
  if (db.params.payloadPool > 0) {
    const Member& shared = db.pool[rng() % db.pool.size()];
    m.fullSize = static_cast<uint32_t>(shared.data.size());
    m.storedRef = &shared.stored;
  } else {
    m.data = Payload(rng, db.params.memberBytes, name);
    m.stored = Compress(m.data);
  }
  return m;
}

ChartInfo InfoOf(const Member& m, const std::string& airport) {
  ChartInfo c;
  c.name = m.name;
  c.airport = airport;
  c.version = m.version;
  c.fullSize = FullSizeOf(m);
  c.storedSize = static_cast<uint32_t>(m.storedRef != nullptr ? m.storedRef->size() : m.stored.size());
  return c;
}

// Lists the names in lower case even when the files on disk are upper case. A missing file is
// listed with the value 0.
void WriteCrcList(const ChartDb& db, const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) {
    const path p = db.folder / FileName(db.params, n);
    list += n + ",0x";
    char hex[9];
    uint32_t crc = 0;
    // The chart pack is listed as 0 unless honeywellFiles is set. Its value is then taken without
    // the first 4 bytes, which hold the pack's own checksum.
    if (fs::exists(p) && n != "charts.bin")
      crc = Crc32Q(ReadBytes(p));
    else if (fs::exists(p) && db.params.honeywellFiles)
      crc = Crc32Q(ReadBytes(p).substr(4));
    snprintf(hex, sizeof hex, "%08x", crc);
    list += std::string(hex) + "\r\n";
  }
  WriteBytes(db.folder / FileName(db.params, "crcfiles.txt"), list);
}

// Second id of an airport, by which NOTAMs without an F5_6 name it.
std::string SecondId(const std::string& id) { return "K" + id.substr(1); }

// A row of airport i, with its position and runway when the set is placed.
std::vector<std::string> AirportRow(const DbParams& p, int i, std::vector<std::string> row) {
  // The extra values go at the end of the row, where AddPlacedFields puts their fields; the two
  // must stay in step.
  if (p.placed) {
    std::vector<std::string> more = PlacedValues(i);
    // The first of the added values is the latitude, by the order of PlacedFields. Only airport 0
    // takes the override.
    if (i == 0 && !p.firstLatitude.empty()) more[0] = p.firstLatitude;
    row.insert(row.end(), more.begin(), more.end());
  }
  return row;
}
void AddPlacedFields(const DbParams& p, Table& t) {
  if (!p.placed) return;
  const std::vector<Field> more = PlacedFields();
  t.fields.insert(t.fields.end(), more.begin(), more.end());
}

// Replaces the airport and NOTAM tables GenerateChartDb has written by wider ones, and adds chart
// links and a VFR set with its own tables, memo file and pack. The main NOTAM memo file is written
// again unchanged, so the block numbers passed in stay valid.
void WriteCutTables(ChartDb& db, std::mt19937& rng, const std::vector<std::string>& notes,
                    const std::vector<uint32_t>& blocks, const std::string& dbt) {
  const DbParams& p = db.params;
  Table airports, notams, links, vfrApts, vfrCharts, vfrNotams;
  airports.fields = {
      {"F5_6", 'C', 4}, {"J5_3", 'C', 4}, {"NAME", 'C', 30}, {"CHRT_IDX", 'C', 8}, {"CLNK_IDX", 'C', 8}};
  notams.fields = {{"F5_6", 'C', 4}, {"J5_3", 'C', 4}, {"TEXT", 'M', 10}};
  links.fields = {{"F5_6", 'C', 4}, {"LINK", 'C', 8}};
  vfrApts.fields = {{"F5_6", 'C', 4}, {"J5_3", 'C', 4}, {"CHRT_IDX", 'C', 8}};
  vfrCharts.fields = {{"F5_6", 'C', 4},
                      {"FILENAM_BA", 'C', 8},
                      {"ACTION", 'C', 1},
                      {"DATE_EFF", 'C', 8},
                      {"INDEX_NO", 'C', 8}};
  vfrNotams.fields = notams.fields;
  AddPlacedFields(p, airports);
  AddPlacedFields(p, vfrApts);
  std::vector<Member> members;
  std::vector<std::string> vfrNotes;
  for (size_t a = 0; a < db.airports.size(); ++a) {
    const std::string& id = db.airports[a];
    airports.rows.push_back(AirportRow(p, static_cast<int>(a), {id, SecondId(id), "Airport " + id, "", ""}));
    // Every third airport has no link rows; links follow the airports' order.
    if (a % 3 != 1)
      for (int k = 0; k < 2; ++k) links.rows.push_back({id, std::to_string(a * 2 + static_cast<size_t>(k))});
    // Airports 0, 3, 6 and so on form the VFR set, the same ones that GenerateChartDb lists under
    // the VFR key in the coverage table.
    if (a % 3 != 0) continue;
    db.vfrAirports.push_back(id);
    vfrApts.rows.push_back(AirportRow(p, static_cast<int>(a), {id, SecondId(id), ""}));
    for (int c = 0; c < 2; ++c) {
      // AAAAV0 and AAAAV1 for the first airport, within the 8 characters of FILENAM_BA.
      const std::string base = id + "V" + std::to_string(c);
      members.push_back(MakeMember(db, rng, base + ".TCL", 0));
      db.vfrCharts.push_back(InfoOf(members.back(), id));
      vfrCharts.rows.push_back({id, base, "A", "", c == 0 ? "VFR0" : "VFR1"});
    }
    vfrNotes.push_back("VFR NOTAM for " + id + p.vfrNoteEnd);
  }
  // NOTAMs alternate between naming their airport by F5_6 and by its second id only.
  for (size_t i = 0; i < notes.size(); ++i) {
    // GenerateChartDb makes one note for every fourth airport, so note i belongs to airport 4 * i.
    const std::string& id = db.airports[i * 4];
    if (i % 2 == 0)
      notams.rows.push_back({id, SecondId(id), std::to_string(blocks[i])});
    else
      notams.rows.push_back({"", SecondId(id), std::to_string(blocks[i])});
  }
  std::vector<uint32_t> vfrBlocks;
  // Comes before the rows are built, because each row stores the block of its text.
  const std::string vfrDbt = DbtBytes(vfrNotes, vfrBlocks);
  for (size_t i = 0; i < vfrNotes.size(); ++i)
    vfrNotams.rows.push_back({db.vfrAirports[i], SecondId(db.vfrAirports[i]), std::to_string(vfrBlocks[i])});
  WriteBytes(db.folder / FileName(p, "airports.dbf"), DbfBytes(airports));
  WriteBytes(db.folder / FileName(p, "notams.dbf"), DbfBytes(notams));
  WriteBytes(db.folder / FileName(p, "notams.dbt"), dbt);
  WriteBytes(db.folder / FileName(p, "chrtlink.dbf"), DbfBytes(links));
  WriteBytes(db.folder / FileName(p, "vfrapts.dbf"), DbfBytes(vfrApts));
  WriteBytes(db.folder / FileName(p, "vfrchrts.dbf"), DbfBytes(vfrCharts));
  WriteBytes(db.folder / FileName(p, "vfrntms.dbf"), DbfBytes(vfrNotams));
  WriteBytes(db.folder / FileName(p, "vfrntms.dbt"), vfrDbt);
  PackOptions o;
  o.beginDate = p.beginDate;
  o.seal = p.sealPack;
  WritePack(db.folder / FileName(p, "vfrcharts.bin"), members, o);
}

// Airport names with Windows-1252 letters and HTML's special characters, some places without a
// name so that the readers' fallbacks show.
void WriteDisplayTables(ChartDb& db, const std::vector<std::string>& notes,
                        const std::vector<uint32_t>& blocks) {
  // Writes the airport and NOTAM tables and charts.ini again in a fuller form. The memo file is
  // left alone, so the rows can go on using the block numbers from the first writing.
  const DbParams& p = db.params;
  Table airports, notams;
  airports.fields = {{"F5_6", 'C', 4},      {"F5_107", 'C', 3}, {"F5_54", 'C', 5},  {"F5_36", 'C', 9},
                     {"F5_37", 'C', 10},    {"F5_39", 'C', 6},  {"F5_55", 'C', 5},  {"ARPT_NAME", 'C', 30},
                     {"CITY", 'C', 24},     {"ST_PR", 'C', 2},  {"J5_3", 'C', 3},   {"J5_5", 'C', 14},
                     {"J5_6", 'C', 5},      {"J5_7", 'C', 4},   {"J5_8", 'C', 1},   {"J5_10", 'C', 1},
                     {"PRECISION", 'C', 1}, {"J5_12", 'C', 1},  {"J5_39", 'C', 1},  {"J5_14", 'C', 1},
                     {"J5_15", 'C', 10},    {"F5_14", 'C', 2},  {"F5_179", 'C', 1}, {"NAME", 'C', 30}};
  const char* names[] = {"Saint-\xC9tienne Bouth\xE9on", "O\x92Hare \x80 & <Intl>", "Airport",
                         "Fa\xDF \"Nord\""};
  for (size_t a = 0; a < db.airports.size(); ++a) {
    const std::string& id = db.airports[a];
    // The airport's id is added to one of four names in turn, which keeps the names distinct.
    const std::string name = std::string(names[a % 4]) + " " + id;
    airports.rows.push_back({id,
                             id.substr(1),
                             "3",
                             "N40380000",
                             "W073460000",
                             "13",
                             "K6",
                             name,
                             a % 3 == 2 ? "" : "Ville " + id,
                             "NY",
                             "USA",
                             "Q" + id,
                             "04/22",
                             "1407",
                             "Y",
                             "P",
                             "Y",
                             "N",
                             "S",
                             "1",
                             "E012",
                             "K" + id.substr(0, 1),
                             "A",
                             name});
  }
  notams.fields = {{"F5_6", 'C', 4},      {"J5_3", 'C', 3},  {"F5_14", 'C', 2},    {"TEXT", 'M', 10},
                   {"CNT_TYPE", 'C', 10}, {"TEMPO", 'L', 1}, {"END_DATE", 'D', 8}, {"END_FIXED", 'L', 1},
                   {"UFN", 'L', 1},       {"WIE", 'L', 1},   {"EFF_DATE", 'D', 8}, {"EFF_FIXED", 'L', 1}};
  // Notes alternate between temporary with a fixed end and valid until further notice.
  for (size_t i = 0; i < notes.size(); ++i)
    notams.rows.push_back({db.airports[i * 4], "USA", "K1", std::to_string(blocks[i]), "AIRPORT",
                           i % 2 ? "T" : "F", "20240301", "T", i % 2 ? "F" : "T", "F", "20240101", "T"});
  WriteBytes(db.folder / FileName(p, "airports.dbf"), DbfBytes(airports));
  WriteBytes(db.folder / FileName(p, "notams.dbf"), DbfBytes(notams));
  // Adds the fraction itself, so for such a set beginDate must be a whole number such as 2460000.
  WriteBytes(db.folder / FileName(p, "charts.ini"), "[Database]\r\nDatabase_Begin_Date=" + p.beginDate +
                                                        ".5\r\nDatabase_End_Date=" + p.beginDate +
                                                        ".9\r\nSet=1\r\n");
  WriteBytes(db.folder / FileName(p, "quorvane.tfl"), "fonts\x01\x02");
  WriteBytes(db.folder / FileName(p, "quorvane.tls"), "tiles\x03");
  WriteBytes(db.folder / FileName(p, "lssdef.tcl"), "legend\x04\x05\x06");
}

}  // namespace

// Writes one row per chart name, whatever the number of versions. It depends only on the ChartDb,
// so it can be called again after GenerateUpdatePack to bring the table in line with the new chart
// list.
void WriteChartsTable(const ChartDb& db) {
  Table charts;
  charts.fields = {{"F5_6", 'C', 4},
                   {"FILENAM_BA", 'C', 8},
                   {"ACTION", 'C', 1},
                   {"DATE_EFF", 'C', 8},
                   {"INDEX_NO", 'C', 8}};
  // Display sets contain names such as AAAA01LONGER, whose 12 characters would be cut by a field
  // of 8.
  if (db.params.displayTables)
    charts.fields = {{"F5_6", 'C', 4},     {"FILENAM_BA", 'C', 16}, {"ACTION", 'C', 1},
                     {"DATE_EFF", 'D', 8}, {"INDEX_NO", 'C', 8},    {"CHART_TYPE", 'C', 2},
                     {"PROC_ID", 'C', 50}, {"DATE_REV", 'D', 8},    {"TRIM_SIZE", 'C', 3},
                     {"GEOREF", 'C', 1}};
  // The charts are kept sorted by name: each name's versions are neighbours.
  for (size_t i = 0; i < db.charts.size();) {
    const ChartInfo& c = db.charts[i];
    bool live = false;
    // This loop moves i past all versions of the name, which is why the outer loop has no step of
    // its own. A chart counts as active while at least one of its versions is live.
    for (; i < db.charts.size() && db.charts[i].name == c.name; ++i) live = live || db.charts[i].live;
    const std::string base = c.name.substr(0, c.name.rfind('.'));
    // The first four characters are the airport's id, so AAAA00 is a primary chart and AAAA01 is
    // not.
    const bool primary = base.size() > 4 && base.substr(4) == "00";
    if (db.params.displayTables)
      charts.rows.push_back({c.airport, base, live ? "A" : "D", "20240125", primary ? "10-9" : "11-1",
                             primary ? "AP" : "IA", primary ? "AIRPORT DIAGRAM" : "ILS RWY 4", "20240111",
                             "A5", (c.version & 0x10) != 0 ? "Y" : "N"});
    else
      charts.rows.push_back({c.airport, base, live ? "A" : "D", "", primary ? "10-9" : "11-1"});
  }
  WriteBytes(db.folder / FileName(db.params, "charts.dbf"), DbfBytes(charts));
}

// The order must match PlacedValues: latitude, longitude, runway length.
std::vector<Field> PlacedFields() { return {{"F5_36", 'C', 9}, {"F5_37", 'C', 10}, {"F5_54", 'C', 5}}; }

// Airport 5 gives N35000000, W085000000 and (5 % 4 + 1) * 2000 = 4000. The remainders keep the
// degrees at two and three digits, so the texts fit their fields of 9 and 10 characters exactly.
std::vector<std::string> PlacedValues(int i) {
  char lat[32], lon[32];
  snprintf(lat, sizeof lat, "N%02d000000", (30 + i) % 100);
  snprintf(lon, sizeof lon, "W%03d000000", (80 + i) % 1000);
  return {lat, lon, std::to_string((i % 4 + 1) * 2000)};
}

// Writes a whole database into the folder and describes it in the result. The generator is shared
// by all steps, so one more draw anywhere changes the content that follows it for the same seed.
ChartDb GenerateChartDb(const path& folder, const DbParams& p) {
  ChartDb db;
  db.folder = folder;
  db.params = p;
  std::mt19937 rng(p.seed);
  fs::create_directories(folder);
  // The pool has to be complete before the first member is made, since members keep pointers into
  // it.
  for (int i = 0; i < p.payloadPool; ++i) {
    Member m;
    m.data = Payload(rng, p.memberBytes, "pool" + std::to_string(i));
    m.stored = Compress(m.data);
    db.pool.push_back(std::move(m));
  }
  const uint32_t ifrKey = CoverageKey(1, 'A', 'B', 1), diagKey = CoverageKey(2, 'A', 'C', 5),
                 vfrKey = CoverageKey(3, 'A', 'D', 6);
  Table airports, coverags, notams;
  airports.fields = {{"F5_6", 'C', 4}, {"NAME", 'C', 30}};
  AddPlacedFields(p, airports);
  coverags.fields = {{"KEY", 'C', 32}, {"F5_6", 'C', 4}};
  notams.fields = {{"F5_6", 'C', 4}, {"TEXT", 'M', 10}};
  std::vector<Member> members;
  std::vector<std::string> notes;
  for (int a = 0; a < p.airports; ++a) {
    const std::string id = AirportId(a);
    db.airports.push_back(id);
    airports.rows.push_back(AirportRow(p, a, {id, "Airport " + id}));
    // Airports 4, 9, 14 and so on have the diagram-only coverage and the others the IFR one. Every
    // third airport gets a second row for VFR.
    coverags.rows.push_back({std::to_string(a % 5 == 4 ? diagKey : ifrKey), id});
    if (a % 3 == 0) coverags.rows.push_back({std::to_string(vfrKey), id});
    // Notes come in different lengths so that some need more than one memo block. Airport 20 has
    // 14 characters and 6 * 90 dots, with the 8 bytes in front 562, which takes two blocks.
    if (a % 4 == 0) notes.push_back("NOTAM for " + id + std::string(static_cast<size_t>(a % 7) * 90, '.'));
    for (int c = 0; c < p.chartsPerAirport; ++c) {
      char num[16];
      snprintf(num, sizeof num, "%02d", c);
      const std::string name = id + num + (p.displayTables && c == 1 ? "LONGER" : "") + ".TCL";
      // For display sets bit 0x10 of the version marks even-numbered charts; WriteChartsTable
      // turns it into the GEOREF column.
      const uint8_t georef = p.displayTables && c % 2 == 0 ? 0x10 : 0;
      members.push_back(MakeMember(db, rng, name, georef));
      db.charts.push_back(InfoOf(members.back(), id));
      // Charts are numbered across the airports, and those numbered 1, 6, 11 and so on also get a
      // second version under the same name.
      if ((a * p.chartsPerAirport + c) % 5 == 1) {
        members.push_back(MakeMember(db, rng, name, static_cast<uint8_t>(1 | georef)));
        db.charts.push_back(InfoOf(members.back(), id));
      }
    }
  }
  std::vector<uint32_t> blocks;
  const std::string dbt = DbtBytes(notes, blocks);
  for (size_t i = 0; i < notes.size(); ++i)
    notams.rows.push_back({db.airports[i * 4], std::to_string(blocks[i])});

  Table sbscrips;
  sbscrips.fields = {{"NUM", 'C', 32}, {"CODE", 'C', 10}, {"PROD", 'C', 3}};
  sbscrips.rows = {{"1001", "001AB00001", "IFR"}, {"1002", "003AD00006", "VFR"}};

  const std::vector<Region> regions = {{std::to_string(ifrKey), "USIFR1", "United States IFR"},
                                       {std::to_string(diagKey), "USDIA7", "United States diagrams"},
                                       {std::to_string(vfrKey), "USVFR6", "United States VFR"}};
  WriteBytes(folder / FileName(p, "airports.dbf"), DbfBytes(airports));
  WriteBytes(folder / FileName(p, "coverags.dbf"), DbfBytes(coverags));
  WriteBytes(folder / FileName(p, "notams.dbf"), DbfBytes(notams));
  WriteBytes(folder / FileName(p, "notams.dbt"), dbt);
  WriteBytes(folder / FileName(p, "sbscrips.dbf"), DbfBytes(sbscrips));
  WriteBytes(folder / FileName(p, "regions.dat"), RegionsBytes(regions));
  WriteBytes(folder / FileName(p, "charts.ini"),
             "[Database]\r\nDatabase_Begin_Date = " + p.beginDate + "\r\n");
  // The same order as in the pack. WriteChartsTable and GenerateUpdatePack both expect the
  // versions of a name to be neighbours.
  std::stable_sort(db.charts.begin(), db.charts.end(), [](const ChartInfo& a, const ChartInfo& b) {
    const int c = strcasecmp(a.name.c_str(), b.name.c_str());
    return c != 0 ? c < 0 : a.version < b.version;
  });
  WriteChartsTable(db);
  PackOptions o;
  o.beginDate = p.beginDate;
  o.seal = p.sealPack;
  WritePack(folder / FileName(p, "charts.bin"), members, o);
  std::vector<std::string> listed = {"airports.dbf", "charts.dbf",   "coverags.dbf", "notams.dbf",
                                     "notams.dbt",   "sbscrips.dbf", "charts.bin"};
  if (p.cutTables) {
    // Comes after the plain tables, because it overwrites some of them under the same names.
    WriteCutTables(db, rng, notes, blocks, dbt);
    listed.insert(listed.end(), {"chrtlink.dbf", "vfrapts.dbf", "vfrchrts.dbf", "vfrntms.dbf", "vfrntms.dbt",
                                 "vfrcharts.bin"});
  }
  // With both options set, the airport and NOTAM tables left on disk are the display ones, as they
  // are written last.
  if (p.displayTables) WriteDisplayTables(db, notes, blocks);
  if (p.honeywellFiles || p.layoutFiles) {
    // The cut tables bring a link table with two rows per airport. Without them this one has a
    // single row for each.
    if (!p.cutTables) {
      Table links;
      links.fields = {{"F5_6", 'C', 4}, {"LINK", 'C', 8}};
      for (size_t a = 0; a < db.airports.size(); ++a)
        links.rows.push_back({db.airports[a], std::to_string(a)});
      WriteBytes(folder / FileName(p, "chrtlink.dbf"), DbfBytes(links));
      listed.push_back("chrtlink.dbf");
    }
    Table country, ctypes, state;
    country.fields = {{"CODE", 'C', 2}, {"NAME", 'C', 30}};
    country.rows = {{"US", "United States"}, {"CA", "Canada"}};
    ctypes.fields = {{"TYPE", 'C', 2}, {"NAME", 'C', 20}};
    ctypes.rows = {{"10", "Airport diagram"}, {"11", "Approach"}};
    state.fields = {{"CODE", 'C', 2}, {"NAME", 'C', 20}};
    state.rows = {{"KS", "Kansas"}, {"WA", "Washington"}};
    WriteBytes(folder / FileName(p, "country.dbf"), DbfBytes(country));
    WriteBytes(folder / FileName(p, "ctypes.dbf"), DbfBytes(ctypes));
    WriteBytes(folder / FileName(p, "state.dbf"), DbfBytes(state));
    // Also replaces the shorter contents of these three files when WriteDisplayTables has run.
    WriteBytes(folder / FileName(p, "quorvane.tfl"), "font list\r\n" + std::string(300, 'f'));
    WriteBytes(folder / FileName(p, "quorvane.tls"), "line styles\r\n" + std::string(200, 's'));
    WriteBytes(folder / FileName(p, "lssdef.tcl"), TclBytes(TclOptions()));
  }
  // The length of a font file follows from that of its name, so fonts with names of different
  // lengths differ in size.
  if (p.layoutFiles) {
    for (const std::string& font : FontFiles())
      WriteBytes(folder / "Fonts" / font, "glyphs of " + font + std::string(100 + font.size() * 7, 'g'));
  }
  // Must stay the last step: the values are computed from the files on disk, several of which may
  // have been written twice by now.
  WriteCrcList(db, listed);
  return db;
}

// Three sets of lower-case names: the shared files, the main charts with their tables, and the VFR
// charts with theirs. Built on the first call and returned by reference afterwards.
const LayoutSets& GenericLayout() {
  static const LayoutSets sets = {
      {"charts.ini", "chrtlink.dbf", "country.dbf", "coverags.dbf", "crcfiles.txt", "ctypes.dbf",
       "quorvane.tfl", "quorvane.tls", "lssdef.tcl", "regions.dat", "state.dbf"},
      {"airports.dbf", "charts.bin", "charts.dbf", "notams.dbf", "notams.dbt"},
      {"vfrapts.dbf", "vfrcharts.bin", "vfrchrts.dbf", "vfrntms.dbf", "vfrntms.dbt"}};
  return sets;
}

// Built once, on the first call. Besides the fonts it contains three names that also exist in the
// database folder itself.
const std::vector<std::string>& FontFiles() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"arialbd.jtf", "arialn.jtf",   "crysn.jtf",    "monspacb.jtf",
                                  "sserife.jtf", "quorvane.tfl", "quorvane.tls", "lssdef.tcl"};
    for (int f : {1,  2,  3,  4,  5,  6,  7,  8,  11, 12, 13, 15, 16, 17, 21, 23, 24, 25, 26,
                  27, 32, 34, 35, 43, 52, 65, 71, 73, 74, 75, 76, 77, 79, 80, 81, 82, 84})
      n.push_back("font" + std::to_string(f) + ".jtf");
    return n;
  }();
  return names;
}

// Writes a pack of changes against db and then makes db describe the database with them applied.
// The same ChartDb can therefore be passed again for the next update.
void GenerateUpdatePack(ChartDb& db, const path& pack, const UpdateParams& u) {
  std::mt19937 rng(u.seed);
  std::uniform_real_distribution<double> pick(0.0, 1.0);
  std::vector<Member> members;
  std::vector<ChartInfo> next;
  // One decision per chart (all versions of a name); deletes withdraw only an effective-new
  // version beside a live current one, so the chart table keeps listing the chart.
  for (size_t i = 0; i < db.charts.size();) {
    size_t j = i;
    while (j < db.charts.size() && db.charts[j].name == db.charts[i].name) ++j;
    // A copy, so that db.charts stays unchanged while it is still being walked. Changes go into
    // the copy, and from there into next.
    std::vector<ChartInfo> group(db.charts.begin() + static_cast<std::ptrdiff_t>(i),
                                 db.charts.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
    const ChartInfo& first = group.front();
    ChartInfo* liveNew = nullptr;
    bool liveCurrent = false, anyNew = false;
    for (ChartInfo& c : group) {
      if (c.version == 1) anyNew = true;
      if (c.version == 1 && c.live) liveNew = &c;
      if (c.version == 0 && c.live) liveCurrent = true;
    }
    // A single draw decides between the actions. With shares of 0.2, 0.1 and 0.1, a value of 0.25
    // means a withdrawal, and 0.35 an added version. A withdrawal for which the chart has no
    // fitting version can still become an addition, as the later test covers its range too.
    const double r = pick(rng);
    if (r < u.replace) {
      Member m = MakeMember(db, rng, first.name, 0);
      members.push_back(m);
      next.push_back(InfoOf(m, first.airport));
      // A replaced chart continues with its one new version; the older versions are not carried
      // over.
      continue;
    }
    if (r < u.replace + u.remove && liveNew != nullptr && liveCurrent) {
      Member m;
      m.name = liveNew->name;
      m.version = liveNew->version;
      m.flags = 0x20;
      m.fullSize = liveNew->fullSize;
      // A withdrawal keeps the stored size of the chart but fills it with zeros. With data left
      // empty, FullSizeOf takes the size from fullSize.
      m.stored.assign(liveNew->storedSize, '\0');
      members.push_back(m);
      liveNew->live = false;
    } else if (r < u.replace + u.remove + u.add && !anyNew && liveCurrent) {
      Member m = MakeMember(db, rng, first.name, 1);
      m.flags = 0x10;
      members.push_back(m);
      // first and liveNew refer into group, and growing it may move its elements, so neither may
      // be used after this line.
      group.push_back(InfoOf(m, first.airport));
    }
    next.insert(next.end(), group.begin(), group.end());
  }
  // A few charts of new names.
  std::unordered_set<std::string> names;
  // Withdrawn charts are included, so their names are not given to new charts.
  for (const ChartInfo& c : next) names.insert(c.name);
  // At least one new chart is tried, even for a small database or a share of 0.
  const int fresh = std::max(1, static_cast<int>(db.airports.size() * u.add));
  for (int k = 0; k < fresh; ++k) {
    const std::string& apt = db.airports[rng() % db.airports.size()];
    char num[16];
    // New charts use the numbers 50 to 98. The counter lives in db, so a later update goes on
    // where this one stopped.
    snprintf(num, sizeof num, "%02d", 50 + (db.nextChart++ % 49));
    const std::string name = apt + num + ".TCL";
    // A name already taken is passed over without another try, so fewer charts than planned may
    // come out.
    if (!names.insert(name).second) continue;
    members.push_back(MakeMember(db, rng, name, 0));
    next.push_back(InfoOf(members.back(), apt));
  }
  std::stable_sort(next.begin(), next.end(), [](const ChartInfo& a, const ChartInfo& b) {
    const int c = strcasecmp(a.name.c_str(), b.name.c_str());
    return c != 0 ? c < 0 : a.version < b.version;
  });
  db.charts = next;
  PackOptions o;
  o.beginDate = u.beginDate;
  // The checksum field of an update pack is left at 0.
  o.seal = false;
  WritePack(pack, members, o);
}

}  // namespace chartgen

namespace chartgen {

// The fixed part has 140 bytes and each file adds an entry of 44, so two names give 228 bytes, the
// number stored first. The named files must be in the folder by now, because size and checksum are
// read from them.
std::string HeaderFileBytes(const path& folder, const std::vector<std::string>& names,
                            const std::string& description, const std::string& partNumber, uint32_t value) {
  std::string out = Le32(static_cast<uint32_t>(140 + 44 * names.size())) + Le32(1) + "HDRF";
  out += (description + std::string(80, '\0')).substr(0, 80);
  out += (partNumber + std::string(40, '\0')).substr(0, 40);
  out += Le32(static_cast<uint32_t>(names.size())) + Le32(44);
  for (const std::string& n : names) {
    const path p = folder / n;
    std::string bytes = fs::exists(p) ? ReadBytes(p) : std::string();
    // A missing or empty file is entered with size 0 and checksum 0. These entries use zlib's
    // crc32, not the Crc32Q of the packs.
    const uint32_t crc = bytes.empty()
                             ? 0u
                             : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                                           static_cast<uInt>(bytes.size())));
    out += (n + std::string(32, '\0')).substr(0, 32) + Le32(static_cast<uint32_t>(bytes.size())) +
           Le32(value) + Le32(crc);
  }
  return out;
}

// Each file is a short fixed start followed by random bytes, 1206 and 4100 bytes in all. The same
// seed gives the same files.
void GenerateProlineOem(const path& folder, uint32_t seed) {
  std::mt19937 rng(seed);
  auto data = [&rng](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  fs::create_directories(folder);
  WriteBytes(folder / "rccoltrans.dat", "RCCOL" + data(1201));
  WriteBytes(folder / "rcfont.dat", "RCFNT" + data(4095));
}

void GenerateHoneywellOem(const path& root) {
  // The seed is fixed, so each call writes the same bytes.
  std::mt19937 rng(7);
  auto data = [&rng](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  struct Folder {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::vector<std::string>>> headers;
  };
  std::vector<std::string> fonts;
  for (int n : {11, 12, 13, 15, 16, 17, 32, 34, 35, 43, 52, 65, 79, 80, 81, 82, 84})
    for (const char* ext : {".cdl", ".fnt", ".jtf"}) fonts.push_back("font" + std::to_string(n) + ext);
  // Seventeen fonts with three files each make 51 names. The first 30 are the ten fonts 11 to 43,
  // so the split does not separate the files of one font.
  const std::vector<std::string> agmFonts(fonts.begin(), fonts.begin() + 30),
      cmcFonts(fonts.begin() + 30, fonts.end());
  const std::vector<Folder> folders = {
      // The names the display's loader copies.
      {"aptdata", {"Apt_dat.dat", "Apt_dir.dat"}, {{"airporttext._hr", {"Apt_dat.dat", "Apt_dir.dat"}}}},
      {"geodata",
       {"GeoDat.dat", "GeoDir.dat", "GeoHash.dat"},
       {{"geo._hr", {"GeoDat.dat", "GeoDir.dat", "GeoHash.dat"}}}},
      {"obsdata", {"obstructions.dat"}, {{"obstacles._hr", {"obstructions.dat"}}}},
      {"charts_fonts", fonts, {{"fontagm._hr", agmFonts}, {"fontcmc._hr", cmcFonts}}}};
  for (const Folder& f : folders) {
    // A folder's data files, 200 to 3199 bytes long, come before its headers, which record their
    // sizes and checksums.
    for (const std::string& file : f.files) WriteBytes(root / f.name / file, data(200 + rng() % 3000));
    for (const auto& h : f.headers)
      WriteBytes(root / f.name / h.first, HeaderFileBytes(root / f.name, h.second, "oem", "oem-0001", 1234));
  }
}

// Copied through streams, so that FUSE volumes without copy_file_range take it.
void StageHoneywellSet(const ChartDb& db, const path& oem, const path& package) {
  // Copies every entry of these folders, so they must contain plain files only.
  for (const char* dir : {"aptdata", "geodata", "obsdata", "charts_fonts"}) {
    fs::create_directories(package / dir);
    for (fs::directory_iterator it(oem / dir), end; it != end; ++it)
      WriteBytes(package / dir / it->path().filename(), ReadBytes(it->path()));
  }
  fs::create_directories(package / "charts_data");
  // The database must have been generated with honeywellFiles or layoutFiles, since reading a
  // missing country.dbf would throw. The copies get lower-case names even when the source set is
  // upper case.
  for (const char* name :
       {"airports.dbf", "charts.bin", "charts.dbf", "charts.ini", "chrtlink.dbf", "country.dbf", "ctypes.dbf",
        "quorvane.tfl", "quorvane.tls", "lssdef.tcl", "notams.dbf", "notams.dbt", "regions.dat", "state.dbf"})
    WriteBytes(package / "charts_data" / name, ReadBytes(db.folder / FileName(db.params, name)));
}

}  // namespace chartgen
