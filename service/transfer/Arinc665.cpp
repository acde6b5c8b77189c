/*
 * Builds the three control files of an ARINC 665 load (a .LUH header, Files.LUM and Loads.LUM)
 * around a fixed set of chart files, and prints such files as text reports. For writing, the data
 * files are reduced to digests of size, CRC-16 and CRC-32, the control files are assembled in
 * memory as big-endian bytes, and each is checked against its fixed size before it is written. The
 * header must be on the medium before Files.LUM, which stores the header's CRC. For reading, the
 * Dump functions load a file into a Reader, collect lines in a Report and write it through Finish,
 * which refuses when a read went out of bounds.
 */
#include "Arinc665.h"

#include <boost/filesystem/path.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CalcCRC.h"

namespace fs = boost::filesystem;

namespace {

typedef std::vector<unsigned char> Bytes;

// The word pointers and file sizes below are constants, so they hold for this length alone: 21
// characters take 24 bytes with the length field and the pad.
const size_t kPartNumberLength = 21;
// Sizes in bytes of the finished files. They depend on the name lists below, so a changed or added
// name needs new sizes and new pointers in LoadHeader.
const size_t kLuhSize = 1558;
const size_t kFilesLumSize = 598;
const size_t kLoadsLumSize = 150;
const uint16_t kFormatVersion = 0x8001;

// In the order of the header's file list, the file list and the load CRC.
const char* const kDataFiles[] = {"airports.dbf", "charts.bin",   "charts.dbf",     "charts.ini",
                                  "chrtlink.dbf", "coverags.dbf", "crcfiles.txt",   "ctypes.dbf",
                                  "quorvane.tfl", "quorvane.tls", "lssdef.tcl",     "notams.dbf",
                                  "notams.dbt",   "sbscrips.dbf", "rccoltrans.dat", "rcfont.dat",
                                  "regions.dat",  "country.dbf",  "state.dbf"};
const size_t kDataFileCount = sizeof kDataFiles / sizeof kDataFiles[0];
const char* const kTargetIds[] = {"Col_CPR", "Col_FSU", "Quor_Charts", "PME-6000"};
const char kUnitPath[] = "/mnt/FSU_ChartsDB/";

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) fclose(f);
  }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

typedef DataFileDigest Digest;

// Computes both CRCs and the size in one pass, in blocks of 1 MiB. The result is filled in on
// success only; both CRCs are kept as plain registers without a final inversion.
bool DigestFile(const std::string& path, Digest& d) {
  FilePtr f(fopen(path.c_str(), "rb"));
  if (!f) return false;
  std::vector<unsigned char> buf(1 << 20);
  uint16_t crc16 = 0xFFFFu;
  uint32_t crc32 = 0xFFFFFFFFu;
  uint64_t size = 0;
  for (;;) {
    const size_t n = fread(buf.data(), 1, buf.size(), f.get());
    crc16 = CalcCRC::UpdateCRC16(crc16, buf.data(), n);
    crc32 = CalcCRC::UpdateCRC32Mpeg(crc32, buf.data(), n);
    size += n;
    // A short block means end of file or an error, told apart after the loop. A file of exactly 1
    // MiB takes a second read that returns 0 bytes.
    if (n < buf.size()) break;
  }
  if (ferror(f.get())) return false;
  d.size = size;
  d.crc16 = crc16;
  d.crc32 = crc32;
  return true;
}

// Ends the folder in exactly one added slash when it has none: "load" becomes "load/", while null
// or empty becomes "/".
std::string Folder(const char* folder) {
  std::string f = folder != nullptr ? folder : "";
  if (f.empty() || f.back() != '/') f += '/';
  return f;
}

// Digests of the 19 data files; false when one cannot be read or does not fit the fields
// (a byte size of 32 bits).
bool DigestAll(const std::string& folder, std::vector<Digest>& out,
               const std::map<std::string, Digest>& known = std::map<std::string, Digest>()) {
  out.assign(kDataFileCount, Digest());
  for (size_t i = 0; i < kDataFileCount; ++i) {
    // A digest handed in under the bare file name is taken as it is, and that file is not opened.
    const auto it = known.find(kDataFiles[i]);
    if (it != known.end())
      out[i] = it->second;
    else if (!DigestFile(CreateFilename(folder.c_str(), kDataFiles[i]), out[i]))
      return false;
    if (out[i].size > 0xFFFFFFFFull) return false;
  }
  return true;
}

void Be16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}

void Be32(Bytes& b, uint32_t v) {
  Be16(b, v >> 16);
  Be16(b, v & 0xFFFFu);
}

void Text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A length-prefixed text padded to whole words.
void WordText(Bytes& b, const std::string& s) {
  // "Col_CPR" has 7 characters and takes 2 + 7 + 1 = 10 bytes; "PME-6000" has 8 and takes 10 as
  // well, without a pad. The pad is not counted in the length.
  Be16(b, static_cast<uint32_t>(s.size()));
  Text(b, s);
  if (s.size() % 2 == 1) b.push_back(0);
}

void Zeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0); }

void Raw(Bytes& b, std::initializer_list<unsigned char> bytes) { b.insert(b.end(), bytes); }

// Covers everything in the buffer so far, so it has to be called after the last field it protects.
void PutCrc16(Bytes& b) { Be16(b, CalcCRC::CalcCRC16(b.data(), b.size())); }

size_t Padded(size_t n) { return n + (n % 2); }

// The file length field, the format version and the list file's three pointers.
void ListPreamble(Bytes& b, size_t size) {
  // Lengths and pointers count 16-bit words: 598 bytes are stored as 299.
  Be32(b, static_cast<uint32_t>(size / 2));
  Be16(b, kFormatVersion);
  Be16(b, 0);
  // Word 9 is byte 18, right behind these fields, where the media information starts. Its 26 bytes
  // end at byte 44, which is word 22, the start of the list. The 0 says there is no user-defined
  // data.
  for (uint32_t ptr : {9u, 22u, 0u}) {
    Be16(b, ptr);
    if (ptr != 0) Be16(b, 0);
  }
}

void MediaInfo(Bytes& b, const std::string& pn) {
  WordText(b, pn);
  b.push_back(1);  // media sequence number
  b.push_back(1);  // members of the set
}

void TargetIds(Bytes& b) {
  Be16(b, sizeof kTargetIds / sizeof kTargetIds[0]);
  for (const char* id : kTargetIds) WordText(b, id);
}

std::string HeaderName(const std::string& pn) { return "\\" + pn + ".LUH"; }

// Returns 0, -3 when the file cannot be opened, or -4 when writing or closing fails.
int WriteWhole(const std::string& path, const Bytes& b) {
  FilePtr f(fopen(path.c_str(), "wb"));
  if (!f) return -3;
  const size_t n = fwrite(b.data(), 1, b.size(), f.get());
  // Buffered data may reach the disk as late as the close, so its result counts too. The release
  // keeps the pointer from closing the file a second time.
  if (fclose(f.release()) != 0 || n != b.size()) return -4;
  return 0;
}

// Carries a CRC-32/MPEG-2 register over `n` zero bytes: reg * x^(8n) mod P.
uint32_t MulMod(uint32_t a, uint32_t b) {
  // Multiplies two polynomials over GF(2) modulo the CRC-32 polynomial, bit 0 being x^0. It walks
  // b from its top bit, multiplying the sum by x and adding a where the bit is set.
  uint32_t r = 0;
  for (int i = 31; i >= 0; --i) {
    // The bit shifted out stands for x^32, which is replaced by the rest of the polynomial.
    r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    if ((b >> i) & 1u) r ^= a;
  }
  return r;
}

uint32_t ShiftZeros(uint32_t reg, uint64_t n) {
  uint32_t power = 0x100u;  // x^8
  uint32_t factor = 1;      // x^0
  // Square and multiply, one round per bit of n. For n = 5 (binary 101) the factor becomes x^8 *
  // x^32 = x^40, the shift of 5 bytes. For n = 0 it stays 1 and the register is unchanged.
  for (; n > 0; n >>= 1) {
    if (n & 1u) factor = MulMod(factor, power);
    power = MulMod(power, power);
  }
  return MulMod(reg, factor);
}

// The load CRC from the header's bytes and the files' own CRC-32s: a file's CRC from the
// initial register differs from its CRC from any register R by R ^ 0xFFFFFFFF carried over
// its length, so the files need not be read again.
uint32_t LoadCrc(const unsigned char* header, size_t count, const std::vector<Digest>& files) {
  uint32_t reg = CalcCRC::UpdateCRC32Mpeg(0xFFFFFFFFu, header, count);
  // The order of the files matters, since each one continues the register left by the previous
  // one. An empty file has the digest 0xFFFFFFFF, so both XORs cancel and the register passes
  // through.
  for (const Digest& d : files) reg = ShiftZeros(reg ^ 0xFFFFFFFFu, d.size) ^ d.crc32;
  // The load CRC is stored inverted, unlike the CRC-32 of a single file.
  return reg ^ 0xFFFFFFFFu;
}

// Expects one digest per data file, in the order of kDataFiles. The two checksums come last
// because each covers the bytes before it.
Bytes LoadHeader(const std::string& pn, const std::vector<Digest>& files) {
  Bytes b;
  b.reserve(kLuhSize);
  Be32(b, kLuhSize / 2);
  Be16(b, kFormatVersion);
  Be16(b, 0);  // part flags
  // Word offsets of the part number, target IDs, data files and support files. The part number
  // follows at byte 26 (word 13), takes 24 bytes and so puts the target IDs at byte 50 (word 25).
  for (uint32_t ptr : {13u, 25u, 48u, 269u}) {
    Be16(b, ptr);
    Be16(b, 0);
  }
  // The user-defined data starts at byte 540, just behind the 2-byte support file count at word
  // 269.
  Be16(b, 270);
  WordText(b, pn);
  TargetIds(b);
  Be16(b, kDataFileCount);
  for (size_t i = 0; i < kDataFileCount; ++i) {
    const std::string name = kDataFiles[i];
    const size_t entry = 12 + Padded(name.size());
    // Distance in words from this entry to the next, with 0 marking the last. "airports.dbf" gives
    // 12 + 12 = 24 bytes, stored as 12.
    Be16(b, i + 1 == kDataFileCount ? 0 : static_cast<uint32_t>(entry / 2));
    WordText(b, name);
    Be16(b, 0);  // file part number length
    // Length in words, rounded up: 5 bytes are stored as 3. The exact byte count is in the
    // user-defined data further down.
    Be32(b, static_cast<uint32_t>((files[i].size + 1) / 2));
    Be16(b, files[i].crc16);
  }
  Be16(b, 0);  // support files
  Zeros(b, 6);
  Text(b, "00");
  for (size_t i = 0; i < kDataFileCount; ++i) {
    const std::string path = std::string(kUnitPath) + kDataFiles[i];
    Raw(b, {0x00, 0x02, 0x00, 0x01, 0x01, 0x24, 0x00, 0x02, 0x00, 0x02});
    Be32(b, files[i].crc32);
    Be32(b, static_cast<uint32_t>(files[i].size));
    b.push_back(static_cast<unsigned char>(path.size()));
    Text(b, path);
    // The fixed part of a record is 19 bytes, an odd number, so here a path of even length needs
    // the pad: 19 + 30 + 1 = 50 bytes for "airports.dbf".
    if (path.size() % 2 == 0) b.push_back(0);
  }
  const std::string closing = std::string(kUnitPath) + "header.luh";
  Raw(b, {0x00, 0x02, 0x01, 0x01, 0x01, 0xff, 0x00, 0x00, 0x00, 0x00});
  Zeros(b, 8);
  b.push_back(static_cast<unsigned char>(closing.size()));
  Text(b, closing);
  // The closing path has 28 characters, so the pad is always needed.
  b.push_back(0);
  Text(b, "831-7152-001");
  Zeros(b, 12);
  Text(b, "0000");
  PutCrc16(b);
  // Runs over the header including the CRC-16 just added, then over the data files.
  Be32(b, LoadCrc(b.data(), b.size(), files));
  return b;
}

Bytes FilesList(const std::string& pn, const std::vector<Digest>& files, uint16_t headerCrc) {
  Bytes b;
  b.reserve(kFilesLumSize);
  ListPreamble(b, kFilesLumSize);
  MediaInfo(b, pn);
  Be16(b, kDataFileCount + 1);
  for (size_t i = 0; i <= kDataFileCount; ++i) {
    // The list holds one entry more than there are data files: the header itself, placed last.
    const bool last = i == kDataFileCount;
    const std::string name = last ? HeaderName(pn) : std::string("\\Charts\\") + kDataFiles[i];
    // Words to the next entry: "\Charts\airports.dbf" has 20 characters, so (8 + 20) / 2 = 14.
    Be16(b, last ? 0 : static_cast<uint32_t>((8 + Padded(name.size())) / 2));
    WordText(b, name);
    Be16(b, 1);  // member sequence number
    Be16(b, last ? headerCrc : files[i].crc16);
  }
  PutCrc16(b);
  return b;
}

Bytes LoadsList(const std::string& pn) {
  Bytes b;
  b.reserve(kLoadsLumSize);
  ListPreamble(b, kLoadsLumSize);
  MediaInfo(b, pn);
  Be16(b, 1);  // loads
  Be16(b, 0);  // pointer to the next load
  WordText(b, pn);
  WordText(b, HeaderName(pn));
  Be16(b, 1);  // member sequence number
  TargetIds(b);
  PutCrc16(b);
  return b;
}

std::string HeaderPath(const std::string& folder, const std::string& pn) { return folder + pn + ".LUH"; }

int WriteHeader(const std::string& folder, const std::string& pn, const std::vector<Digest>& files) {
  const Bytes b = LoadHeader(pn, files);
  // A size other than the constant means the fixed pointers no longer fit the content, so nothing
  // is written.
  return b.size() == kLuhSize ? WriteWhole(HeaderPath(folder, pn), b) : -4;
}

int WriteFilesList(const std::string& folder, const std::string& pn, const std::vector<Digest>& files) {
  // The header as it stands on the medium.
  Digest header;
  // The CRC-16 is taken over the whole header file, its own checksums included. Without a readable
  // header the result is -2.
  if (!DigestFile(HeaderPath(folder, pn), header)) return -2;
  const Bytes b = FilesList(pn, files, header.crc16);
  return b.size() == kFilesLumSize ? WriteWhole(folder + "Files.LUM", b) : -4;
}

}  // namespace

bool ValidPartNumber(const char* pn) { return pn != nullptr && strlen(pn) == kPartNumberLength; }

std::string CreateFilename(const char* folder, const char* name) {
  return Folder(folder) + "Charts/" + (name != nullptr ? name : "");
}

bool DigestDataFile(const char* path, DataFileDigest& d) { return path != nullptr && DigestFile(path, d); }

// Gives 0 for a null path or a file that cannot be read.
uint16_t CRC16File(const char* path) {
  Digest d;
  return path != nullptr && DigestFile(path, d) ? d.crc16 : 0;
}

// The folder is the one that holds "Charts", not "Charts" itself. Gives 0 when a data file cannot
// be digested; a null header counts as no bytes.
uint32_t crc32Load(const unsigned char* header, size_t count, const char* folder) {
  std::vector<Digest> files;
  if (!DigestAll(Folder(folder), files)) return 0;
  return LoadCrc(header, header != nullptr ? count : 0, files);
}

// Returns 0, -1 for a bad part number, -2 for an unusable data file, and -3 or -4 when writing
// fails. The other Create functions use the same codes.
int CreateLoadHeaderLuh(const char* folder, const char* partNumber) {
  if (!ValidPartNumber(partNumber)) return -1;
  const std::string dir = Folder(folder);
  std::vector<Digest> files;
  if (!DigestAll(dir, files)) return -2;
  return WriteHeader(dir, partNumber, files);
}

// Needs the header of the same part number in the folder already, so CreateLoadHeaderLuh has to
// run first.
int CreateFilesLum(const char* folder, const char* partNumber) {
  if (!ValidPartNumber(partNumber)) return -1;
  const std::string dir = Folder(folder);
  std::vector<Digest> files;
  if (!DigestAll(dir, files)) return -2;
  return WriteFilesList(dir, partNumber, files);
}

// Depends on the part number alone; neither the data files nor the header are read.
int CreateLoadsLum(const char* folder, const char* partNumber) {
  if (!ValidPartNumber(partNumber)) return -1;
  const Bytes b = LoadsList(partNumber);
  return b.size() == kLoadsLumSize ? WriteWhole(Folder(folder) + "Loads.LUM", b) : -4;
}

int Create665LoadFiles(const char* folder, const char* partNumber) {
  return Create665LoadFiles(folder, partNumber, std::map<std::string, DataFileDigest>());
}

// The data files are read once for the header and the file list.
int Create665LoadFiles(const char* folder, const char* partNumber,
                       const std::map<std::string, DataFileDigest>& known) {
  if (!ValidPartNumber(partNumber)) return -1;
  const std::string dir = Folder(folder);
  std::vector<Digest> files;
  if (!DigestAll(dir, files, known)) return -2;
  // Header first, because the file list reads it back. The first failure stops the chain, and
  // files already written stay in the folder.
  int rc = WriteHeader(dir, partNumber, files);
  if (rc == 0) rc = WriteFilesList(dir, partNumber, files);
  if (rc == 0) rc = CreateLoadsLum(folder, partNumber);
  return rc;
}

namespace {

// Bounds-checked big-endian reads of a file read whole: a read past the end yields 0 and
// marks the reader failed, so a damaged file gives no report instead of a wrong one.
class Reader {
 public:
  explicit Reader(std::string bytes) : b_(std::move(bytes)) {}
  uint32_t u8(size_t at) {
    if (at >= b_.size()) return fail();
    return static_cast<unsigned char>(b_[at]);
  }
  // Built from single-byte reads, so a value that straddles the end of the file also marks the
  // reader failed.
  uint32_t u16(size_t at) { return u8(at) << 8 | u8(at + 1); }
  uint32_t u32(size_t at) { return u16(at) << 16 | u16(at + 2); }
  std::string text(size_t at, size_t n) {
    // Compared by subtraction, because at + n could wrap around for large values.
    if (at > b_.size() || n > b_.size() - at) {
      fail();
      return std::string();
    }
    return b_.substr(at, n);
  }
  size_t size() const { return b_.size(); }
  bool ok() const { return ok_; }
  const std::string& bytes() const { return b_; }

 private:
  // The failed state is never reset, so callers can read on and test ok() once at the end.
  uint32_t fail() {
    ok_ = false;
    return 0;
  }
  std::string b_;
  bool ok_ = true;
};

class Report {
 public:
  void line(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // A longer line is cut to 511 characters.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    text_ += buf;
    text_ += "\r\n";
  }
  void raw(const std::string& s) { text_ += s; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

bool ReadWhole(const char* path, std::string& out) {
  if (path == nullptr) return false;
  FilePtr f(fopen(path, "rb"));
  if (!f) return false;
  char buf[65536];
  // Runs until a read returns nothing; the error flag then separates a read error from the end of
  // the file.
  for (size_t n; (n = fread(buf, 1, sizeof buf, f.get())) > 0;) out.append(buf, n);
  return !ferror(f.get());
}

bool Finish(const Reader& r, const Report& rep, const char* report) {
  // Nothing is written after a failed read, so a report already at that path keeps its content.
  if (!r.ok() || report == nullptr) return false;
  return WriteWhole(report, Bytes(rep.text().begin(), rep.text().end())) == 0;
}

// A length-prefixed name at `at`; `at` moves past it and its pad.
std::string NameAt(Reader& r, size_t& at, int& len) {
  // len receives the length as stored, even when the text itself lies outside the file and comes
  // back empty.
  len = static_cast<int>(r.u16(at));
  const std::string s = r.text(at + 2, static_cast<size_t>(len));
  at += 2 + static_cast<size_t>(len) + static_cast<size_t>(len % 2);
  return s;
}

void Preamble(Reader& r, Report& rep, bool header) {
  // A file of another size than its length field says is damaged or cut.
  if (uint64_t(r.u32(0)) * 2 != r.size()) r.u8(r.size());
  rep.line(" 0: File Length: %d words, %d bytes", static_cast<int>(r.u32(0)), static_cast<int>(r.u32(0) * 2));
  rep.line(" 4: File Format Version: %x", r.u16(4));
  rep.line(header ? " 6: Part Flags: %d" : " 6: Spare: %d", static_cast<int>(r.u16(6)));
}

void Pointer(Reader& r, Report& rep, const char* label, size_t at) {
  // Pointers are stored in words and shown in bytes, decimal and hexadecimal: 13 prints as 26
  // (1a).
  const uint32_t bytes = r.u16(at) * 2;
  rep.line("%s %d (%x)", label, static_cast<int>(bytes), bytes);
}

void HardwareIds(Reader& r, Report& rep, size_t at) {
  const uint32_t n = r.u16(at);
  rep.line("Target HW IDs: %d", static_cast<int>(n));
  at += 2;
  // The count comes from the file, so the loop also ends at the first read past the end. The
  // position is a copy, and the caller's own does not move.
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    int len = 0;
    const std::string id = NameAt(r, at, len);
    rep.line("    ID (len=%02d): %.*s", len, static_cast<int>(id.size()), id.c_str());
  }
}

// The media information and its trailing CRC of the two list files.
void ListInfo(Reader& r, Report& rep, const char* listLabel) {
  Preamble(r, rep, false);
  Pointer(r, rep, " 8: Offset to Media Info:", 8);
  Pointer(r, rep, listLabel, 12);
  Pointer(r, rep, "16: Offset to User Defined Data:", 16);
  // 0 means there is no such data.
  if (r.u16(16) != 0) r.u8(r.u16(16) * 2);  // not read, but it must point into the file
  size_t at = r.u16(8) * 2;
  int len = 0;
  const std::string pn = NameAt(r, at, len);
  rep.line("Media Set PN (len=%02d): %.*s", len, static_cast<int>(pn.size()), pn.c_str());
  rep.line("Media Sequence Number: %d", static_cast<int>(r.u8(at)));
  rep.line("Number of Media Set Members: %d", static_cast<int>(r.u8(at + 1)));
}

void ListCrc(Reader& r, Report& rep, const char* path) {
  if (r.size() < 2) {
    r.u8(r.size());  // too short to hold one
    return;
  }
  // The CRC fills the last 2 bytes and is left out of its own computation. A mismatch is shown in
  // the report but does not make the dump fail.
  const uint16_t computed = CalcCRC::CalcCRC16(r.bytes().data(), r.size() - 2);
  char buf[1024];
  snprintf(buf, sizeof buf, "\r\n%s: stored crc16 %04x, computed crc16 %04x\r\n", path, r.u16(r.size() - 2),
           computed);
  rep.raw(buf);
}

// Lists of more entries than the file has bytes are damaged.
bool Plausible(Reader& r, uint32_t count) { return count <= r.size() / 2; }

}  // namespace

// Follows the pointers in the file instead of the constants used for writing, so a header with
// other names or lengths can be shown as well.
bool DumpLuh(const char* path, const char* report) {
  std::string bytes;
  if (!ReadWhole(path, bytes)) return false;
  Reader r(std::move(bytes));
  Report rep;
  Preamble(r, rep, true);
  Pointer(r, rep, " 8: Offset to Load PN Length:", 8);
  Pointer(r, rep, "12: Offset to Number of Target HW IDs:", 12);
  Pointer(r, rep, "16: Offset to Data Files:", 16);
  Pointer(r, rep, "20: Offset to Number of Support Files:", 20);
  Pointer(r, rep, "24: Offset to User Defined Data:", 24);
  size_t at = r.u16(8) * 2;
  int len = 0;
  const std::string pn = NameAt(r, at, len);
  rep.line("Load PN (len=%02d): %.*s", len, static_cast<int>(pn.size()), pn.c_str());
  HardwareIds(r, rep, r.u16(12) * 2);
  at = r.u16(16) * 2;
  const uint32_t files = r.u16(at);
  if (!Plausible(r, files)) return false;
  rep.line("Data Files: %d", static_cast<int>(files));
  at += 2;
  for (uint32_t i = 0; i < files && r.ok(); ++i) {
    const size_t start = at;
    const uint32_t next = r.u16(at);
    at += 2;
    const std::string name = NameAt(r, at, len);
    const int pnLen = static_cast<int>(r.u16(at));
    at += 2 + static_cast<size_t>(pnLen) + static_cast<size_t>(pnLen % 2);
    rep.line("    %.*s pnLen=%d fileLen=%09d crc16=%04x", static_cast<int>(name.size()), name.c_str(), pnLen,
             static_cast<int>(r.u32(at)), r.u16(at + 4));
    // The pointer counts words from the start of this entry. Without one, the position moves past
    // the 4-byte length and the 2-byte CRC.
    at = next != 0 ? start + next * 2 : at + 6;
  }
  rep.line("Support Files: %d", static_cast<int>(r.u16(r.u16(20) * 2)));
  // The file records of the user-defined data, up to the closing one.
  const size_t udd = r.u16(24) * 2;
  // Skips the 8 bytes in front of the first record.
  at = udd + 8;
  rep.line("User Defined Data: %d bytes", static_cast<int>(r.size() >= udd + 6 ? r.size() - 6 - udd : 0));
  // Expects one record per data file, so the count from the data file list is used again.
  for (uint32_t i = 0; i < files && r.ok(); ++i) {
    // Within a record the CRC-32 is at byte 10, the size at 14, the path length at 18 and the path
    // from 19.
    const uint32_t crc = r.u32(at + 10), size = r.u32(at + 14);
    const size_t n = r.u8(at + 18);
    const std::string unitPath = r.text(at + 19, n);
    rep.line("    %.*s crc32=%08x fileLen=%09d", static_cast<int>(unitPath.size()), unitPath.c_str(), crc,
             static_cast<int>(size));
    at += 19 + n + (n % 2 == 0 ? 1 : 0);
  }
  if (r.size() < 6) r.u8(r.size());
  // Tested before the subtraction below, which would wrap for a file shorter than 6 bytes.
  if (!r.ok()) return false;
  // For 1558 bytes this is 1552: the CRC-16 covers bytes 0 to 1551, and the load CRC at 1554
  // covers the header up to there plus the data files.
  const size_t crcAt = r.size() - 6;
  char buf[1024];
  snprintf(buf, sizeof buf, "\r\n%s: stored crc16=%04x, computed crc16=%04x\r\n", path, r.u16(crcAt),
           CalcCRC::CalcCRC16(r.bytes().data(), crcAt));
  rep.raw(buf);
  const std::string folder = fs::path(path).parent_path().string();
  // Reads the data files again from "Charts" beside the header; the computed value shows as 0 when
  // one of them is unreadable.
  rep.line("Full Load: stored crc32=%x, computed crc32=%x", r.u32(crcAt + 2),
           crc32Load(reinterpret_cast<const unsigned char*>(r.bytes().data()), crcAt + 2, folder.c_str()));
  return Finish(r, rep, report);
}

bool DumpFilesLum(const char* path, const char* report) {
  std::string bytes;
  if (!ReadWhole(path, bytes)) return false;
  Reader r(std::move(bytes));
  Report rep;
  ListInfo(r, rep, "12: Offset to File List:");
  size_t at = r.u16(12) * 2;
  const uint32_t files = r.u16(at);
  if (!Plausible(r, files)) return false;
  rep.line("Files: %d", static_cast<int>(files));
  at += 2;
  for (uint32_t i = 0; i < files && r.ok(); ++i) {
    const size_t start = at;
    const uint32_t next = r.u16(at);
    at += 2;
    int len = 0;
    const std::string name = NameAt(r, at, len);
    rep.line("    %.*s seq=%d crc16=%04x", static_cast<int>(name.size()), name.c_str(),
             static_cast<int>(r.u16(at)), r.u16(at + 2));
    // Without a pointer the position moves past the sequence number and the CRC, 2 bytes each.
    at = next != 0 ? start + next * 2 : at + 4;
  }
  ListCrc(r, rep, path);
  return Finish(r, rep, report);
}

bool DumpLoadsLum(const char* path, const char* report) {
  std::string bytes;
  if (!ReadWhole(path, bytes)) return false;
  Reader r(std::move(bytes));
  Report rep;
  ListInfo(r, rep, "12: Offset to Load List:");
  size_t at = r.u16(12) * 2;
  const uint32_t loads = r.u16(at);
  if (!Plausible(r, loads)) return false;
  rep.line("Loads: %d", static_cast<int>(loads));
  at += 2;
  for (uint32_t i = 0; i < loads && r.ok(); ++i) {
    const size_t start = at;
    const uint32_t next = r.u16(at);
    at += 2;
    int len = 0;
    const std::string pn = NameAt(r, at, len);
    rep.line("    Load PN (len=%02d): %.*s", len, static_cast<int>(pn.size()), pn.c_str());
    const std::string header = NameAt(r, at, len);
    rep.line("    Header File (len=%02d): %.*s", len, static_cast<int>(header.size()), header.c_str());
    rep.line("    seq=%d", static_cast<int>(r.u16(at)));
    HardwareIds(r, rep, at + 2);
    // The length of the target ID list is not handed back, so the next load is reachable through
    // its pointer alone. A 0 ends the list even when the count promises more.
    if (next == 0) break;
    at = start + next * 2;
  }
  ListCrc(r, rep, path);
  return Finish(r, rep, report);
}
