#include "Arinc665.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "CalcCRC.h"

namespace {

typedef std::vector<unsigned char> Bytes;

const size_t kPartNumberLength = 21;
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

// One pass over a data file gives everything the lists hold of it.
struct Digest {
  uint64_t size = 0;
  uint16_t crc16 = 0;
  uint32_t crc32 = 0;  // CRC-32/MPEG-2
};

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
    if (n < buf.size()) break;
  }
  if (ferror(f.get())) return false;
  d.size = size;
  d.crc16 = crc16;
  d.crc32 = crc32;
  return true;
}

std::string Folder(const char* folder) {
  std::string f = folder != nullptr ? folder : "";
  if (f.empty() || f.back() != '/') f += '/';
  return f;
}

bool ValidPartNumber(const char* pn) { return pn != nullptr && strlen(pn) == kPartNumberLength; }

// Digests of the 19 data files; false when one cannot be read or does not fit the fields
// (a byte size of 32 bits).
bool DigestAll(const std::string& folder, std::vector<Digest>& out) {
  out.assign(kDataFileCount, Digest());
  for (size_t i = 0; i < kDataFileCount; ++i) {
    if (!DigestFile(CreateFilename(folder.c_str(), kDataFiles[i]), out[i])) return false;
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
  Be16(b, static_cast<uint32_t>(s.size()));
  Text(b, s);
  if (s.size() % 2 == 1) b.push_back(0);
}

void Zeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0); }

void Raw(Bytes& b, std::initializer_list<unsigned char> bytes) { b.insert(b.end(), bytes); }

void PutCrc16(Bytes& b) { Be16(b, CalcCRC::CalcCRC16(b.data(), b.size())); }

size_t Padded(size_t n) { return n + (n % 2); }

// The file length field, the format version and the list file's three pointers.
void ListPreamble(Bytes& b, size_t size) {
  Be32(b, static_cast<uint32_t>(size / 2));
  Be16(b, kFormatVersion);
  Be16(b, 0);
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

int WriteWhole(const std::string& path, const Bytes& b) {
  FilePtr f(fopen(path.c_str(), "wb"));
  if (!f) return -3;
  const size_t n = fwrite(b.data(), 1, b.size(), f.get());
  if (fclose(f.release()) != 0 || n != b.size()) return -4;
  return 0;
}

// Carries a CRC-32/MPEG-2 register over `n` zero bytes: reg * x^(8n) mod P.
uint32_t MulMod(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  for (int i = 31; i >= 0; --i) {
    r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    if ((b >> i) & 1u) r ^= a;
  }
  return r;
}

uint32_t ShiftZeros(uint32_t reg, uint64_t n) {
  uint32_t power = 0x100u;  // x^8
  uint32_t factor = 1;      // x^0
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
  for (const Digest& d : files) reg = ShiftZeros(reg ^ 0xFFFFFFFFu, d.size) ^ d.crc32;
  return reg ^ 0xFFFFFFFFu;
}

Bytes LoadHeader(const std::string& pn, const std::vector<Digest>& files) {
  Bytes b;
  b.reserve(kLuhSize);
  Be32(b, kLuhSize / 2);
  Be16(b, kFormatVersion);
  Be16(b, 0);  // part flags
  for (uint32_t ptr : {13u, 25u, 48u, 269u}) {
    Be16(b, ptr);
    Be16(b, 0);
  }
  Be16(b, 270);
  WordText(b, pn);
  TargetIds(b);
  Be16(b, kDataFileCount);
  for (size_t i = 0; i < kDataFileCount; ++i) {
    const std::string name = kDataFiles[i];
    const size_t entry = 12 + Padded(name.size());
    Be16(b, i + 1 == kDataFileCount ? 0 : static_cast<uint32_t>(entry / 2));
    WordText(b, name);
    Be16(b, 0);  // file part number length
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
    if (path.size() % 2 == 0) b.push_back(0);
  }
  const std::string closing = std::string(kUnitPath) + "header.luh";
  Raw(b, {0x00, 0x02, 0x01, 0x01, 0x01, 0xff, 0x00, 0x00, 0x00, 0x00});
  Zeros(b, 8);
  b.push_back(static_cast<unsigned char>(closing.size()));
  Text(b, closing);
  b.push_back(0);
  Text(b, "831-7152-001");
  Zeros(b, 12);
  Text(b, "0000");
  PutCrc16(b);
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
    const bool last = i == kDataFileCount;
    const std::string name = last ? HeaderName(pn) : std::string("\\Charts\\") + kDataFiles[i];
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
  return b.size() == kLuhSize ? WriteWhole(HeaderPath(folder, pn), b) : -4;
}

int WriteFilesList(const std::string& folder, const std::string& pn, const std::vector<Digest>& files) {
  // The header as it stands on the medium.
  Digest header;
  if (!DigestFile(HeaderPath(folder, pn), header)) return -2;
  const Bytes b = FilesList(pn, files, header.crc16);
  return b.size() == kFilesLumSize ? WriteWhole(folder + "Files.LUM", b) : -4;
}

}  // namespace

std::string CreateFilename(const char* folder, const char* name) {
  return Folder(folder) + "Charts/" + (name != nullptr ? name : "");
}

uint16_t CRC16File(const char* path) {
  Digest d;
  return path != nullptr && DigestFile(path, d) ? d.crc16 : 0;
}

uint32_t crc32Load(const unsigned char* header, size_t count, const char* folder) {
  std::vector<Digest> files;
  if (!DigestAll(Folder(folder), files)) return 0;
  return LoadCrc(header, header != nullptr ? count : 0, files);
}

int CreateLoadHeaderLuh(const char* folder, const char* partNumber) {
  if (!ValidPartNumber(partNumber)) return -1;
  const std::string dir = Folder(folder);
  std::vector<Digest> files;
  if (!DigestAll(dir, files)) return -2;
  return WriteHeader(dir, partNumber, files);
}

int CreateFilesLum(const char* folder, const char* partNumber) {
  if (!ValidPartNumber(partNumber)) return -1;
  const std::string dir = Folder(folder);
  std::vector<Digest> files;
  if (!DigestAll(dir, files)) return -2;
  return WriteFilesList(dir, partNumber, files);
}

int CreateLoadsLum(const char* folder, const char* partNumber) {
  if (!ValidPartNumber(partNumber)) return -1;
  const Bytes b = LoadsList(partNumber);
  return b.size() == kLoadsLumSize ? WriteWhole(Folder(folder) + "Loads.LUM", b) : -4;
}

// The data files are read once for the header and the file list.
int Create665LoadFiles(const char* folder, const char* partNumber) {
  if (!ValidPartNumber(partNumber)) return -1;
  const std::string dir = Folder(folder);
  std::vector<Digest> files;
  if (!DigestAll(dir, files)) return -2;
  int rc = WriteHeader(dir, partNumber, files);
  if (rc == 0) rc = WriteFilesList(dir, partNumber, files);
  if (rc == 0) rc = CreateLoadsLum(folder, partNumber);
  return rc;
}
