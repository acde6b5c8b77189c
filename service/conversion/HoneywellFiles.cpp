/*
 * Writes and reads back two kinds of little-endian control file, each a header followed by
 * fixed-size entries. The writers put out a provisional header, append the entries while counting
 * them, then go back and overwrite the header with the size and count. Header files must be
 * finished before the directory file that lists them, since it records their size, CRC-32 and user
 * value. Both walkers share one entry loop that feeds a callback; the directory walker then
 * compares the stored CRC values.
 */
#include "HoneywellFiles.h"

#include "CFile.h"
#include "CalcCRC.h"
#include "PathUtil.h"
#include "wisplog.h"

#include <cstring>
#include <sstream>
#include <vector>

namespace honeywell {

namespace {

const size_t kTextField = 80;
const size_t kPartField = 40;
const size_t kHRName = 32;
const size_t kDRFolder = 88;
const size_t kDRName = 32;

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutU16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
uint32_t GetU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Zero-padded, cut at the field's width.
void PutText(unsigned char* p, size_t width, const std::string& text) {
  memset(p, 0, width);
  memcpy(p, text.data(), std::min(width, text.size()));
}
std::string GetText(const unsigned char* p, size_t width) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), width));
}

std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string item; in >> item;) out.push_back(item);
  return out;
}

uint32_t SizeOf(const std::string& path) {
  const int64_t n = FileUtil::getFileSize(path);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

bool Write(FILE* f, const unsigned char* p, size_t n) { return fwrite(p, 1, n, f) == n; }
bool Read(FILE* f, unsigned char* p, size_t n) { return fread(p, 1, n, f) == n; }

std::string Folder(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

enum class Kind { crc32, crc32q };

// 0 when the file cannot be opened; CRC-32 results are inverted, CRC-32Q ones are not.
uint32_t FoldFile(const std::string& path, uint64_t start, Kind kind) {
  CFilePtr f(fopen(path.c_str(), "rb"));
  if (!f) return 0;
  if (start != 0 && fseeko(f.get(), static_cast<off_t>(start), SEEK_SET) != 0) return 0;
  // CRC-32 starts from all ones and CRC-32Q from zero; the register is carried across the
  // 4096-byte blocks, so the block size does not affect the result.
  uint32_t reg = kind == Kind::crc32 ? 0xFFFFFFFFu : 0;
  unsigned char buf[4096];
  uint64_t total = 0;
  for (size_t n; (n = fread(buf, 1, sizeof buf, f.get())) > 0; total += n)
    reg = kind == Kind::crc32 ? CalcCRC::UpdateCRC32(reg, buf, n) : CalcCRC::UpdateCRC32Q(reg, buf, n);
  if (kind == Kind::crc32q) return reg;
  return total == 0 ? 0 : reg ^ 0xFFFFFFFFu;
}

void Skipped(const std::string& container, const std::string& name) {
  wisplog::GetInstance()->LogFmt(LL_WARN, "", "Entry outside the set skipped: [%s] in [%s]", name.c_str(),
                                 container.c_str());
}

std::optional<std::string> Field(const std::string& path, long offset, size_t width) {
  CFilePtr f(fopen(path.c_str(), "rb"));
  if (!f || fseek(f.get(), offset, SEEK_SET) != 0) return std::nullopt;
  std::vector<unsigned char> buf(width);
  if (!Read(f.get(), buf.data(), width)) return std::nullopt;
  return GetText(buf.data(), width);
}

}  // namespace

namespace {

// Reads `count` entries of `size` bytes (a count of 0 or less reads none) and calls back with the
// three values at `valuesAt` for each whose name stays inside the file's folder. False on a short
// read, after the callbacks of the whole entries before it.
bool WalkEntries(FILE* f, const std::string& path, int32_t count, size_t size, size_t valuesAt,
                 std::string (*nameOf)(const unsigned char*), WalkCallback cb, void* ctx) {
  const std::string base = BaseName(path), folder = Folder(path);
  // Sized for the larger entry kind, so size must not exceed 132, nor valuesAt + 12 exceed size:
  // 32 + 12 = 44 for header files, 120 + 12 = 132 for directory files.
  unsigned char e[kDREntrySize];
  for (int32_t i = 0; i < count; ++i) {
    if (!Read(f, e, size)) return false;
    const std::string name = nameOf(e);
    if (!StaysInside(name)) {
      Skipped(path, name);
      continue;
    }
    // The callback's return value is ignored, so it cannot end the walk, and the path pointer is
    // valid only during the call.
    if (cb != nullptr)
      cb(base.c_str(), (folder + name).c_str(), static_cast<int32_t>(GetU32(e + valuesAt)),
         static_cast<int32_t>(GetU32(e + valuesAt + 4)), static_cast<int32_t>(GetU32(e + valuesAt + 8)), ctx);
  }
  return true;
}

}  // namespace

std::string BaseName(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool StaysInside(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  size_t start = 0;
  // With <= the empty part after a trailing separator still gets its turn, then start passes the
  // size and the loop ends. Only whole parts count: "a/../b" is refused, "a..b" passes.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

int createHR(const std::string& folder, const std::string& name, const std::string& list,
             const std::string& description, const std::string& partNumber, uint32_t value) {
  unsigned char hdr[kHRHeaderSize] = {};
  PutU32(hdr + 4, 1);
  memcpy(hdr + 8, "HDRF", 4);
  PutText(hdr + 12, kTextField, description);
  PutText(hdr + 92, kPartField, partNumber);
  PutU32(hdr + 136, kHREntrySize);
  const std::vector<std::string> items = Items(list);
  // Checked before the file is opened, so a name that is too long leaves an existing file
  // untouched. At most 31 bytes keeps a zero at the field's end.
  for (const std::string& item : items)
    if (item.size() >= kHRName) return -1;
  CFilePtr f(fopen((folder + "/" + name).c_str(), "wb"));
  if (!f || !Write(f.get(), hdr, sizeof hdr)) return -1;
  uint32_t count = 0;
  for (const std::string& item : items) {
    const std::string path = folder + "/" + item;
    unsigned char e[kHREntrySize] = {};
    PutText(e, kHRName, item);
    PutU32(e + 32, SizeOf(path));
    PutU32(e + 36, value);
    PutU32(e + 40, FileCRC(path));
    if (!Write(f.get(), e, sizeof e)) return -1;
    ++count;
  }
  // With two entries the size is 140 + 44 * 2 = 228, the length of the whole file.
  PutU32(hdr, kHRHeaderSize + kHREntrySize * count);
  PutU32(hdr + 132, count);
  if (fseek(f.get(), 0, SEEK_SET) != 0 || !Write(f.get(), hdr, sizeof hdr)) return -1;
  // Buffered data may be written only on closing, so the result of fclose counts; release keeps
  // the pointer from closing the file a second time.
  return fclose(f.release()) == 0 ? 0 : -1;
}

int createDR(const std::string& folder, const std::string& name, const std::string& list,
             const std::string& description, const std::string& partNumber, uint16_t first, uint16_t second) {
  unsigned char hdr[kDRHeaderSize] = {};
  PutU32(hdr + 4, 1);
  memcpy(hdr + 8, "DIRF", 4);
  PutText(hdr + 12, kTextField, description);
  PutText(hdr + 92, kPartField, partNumber);
  PutU16(hdr + 132, first);
  PutU16(hdr + 134, second);
  PutU32(hdr + 140, kDREntrySize);
  const std::vector<std::string> items = Items(list);
  for (const std::string& item : items) {
    const size_t slash = item.find('/');
    // The first slash divides the item: "sub/a._hr" becomes folder "sub/" and name "a._hr". The
    // folder with its slash may take 87 bytes and the name 31, so each field ends in a zero.
    if (slash == std::string::npos || slash + 1 > kDRFolder - 1 || item.size() - slash - 1 >= kDRName)
      return -1;
  }
  const std::string target = folder + "/" + name;
  const std::vector<unsigned char> copy(std::begin(hdr), std::end(hdr));
  {
    CFilePtr f(fopen(target.c_str(), "wb"));
    if (!f || !Write(f.get(), hdr, sizeof hdr)) return -1;
    uint32_t count = 0;
    for (const std::string& item : items) {
      const std::string path = folder + "/" + item;
      const size_t slash = item.find('/');
      unsigned char e[kDREntrySize] = {};
      PutText(e, kDRFolder, item.substr(0, slash + 1));
      PutText(e + 88, kDRName, item.substr(slash + 1));
      PutU32(e + 120, SizeOf(path));
      uint32_t value = 0;
      {
        CFilePtr hr(fopen(path.c_str(), "rb"));
        unsigned char v[4];
        // Offset 176 is the user value of the header file's first entry: 140 for the header plus
        // 36 within the entry. createHR gives every entry the same value, so the first stands for
        // all; without an entry the value stays 0.
        if (hr && fseek(hr.get(), 176, SEEK_SET) == 0 && Read(hr.get(), v, 4)) value = GetU32(v);
      }
      PutU32(e + 124, value);
      PutU32(e + 128, FileCRC(path));
      if (!Write(f.get(), e, sizeof e)) return -1;
      ++count;
    }
    unsigned char check[4];
    // Covers the part number field with its zero padding. The size and count filled in below lie
    // outside these 40 bytes, so this value can be computed first.
    PutU32(check, CalcCRC::CalcCRC32(hdr + 92, kPartField));
    if (!Write(f.get(), check, 4)) return -1;
    // The 4 counts the part number CRC; the file CRC appended later is left out. Two entries give
    // 144 + 4 + 264 = 412 in a file of 416 bytes.
    PutU32(hdr, kDRHeaderSize + 4 + kDREntrySize * count);
    PutU32(hdr + 136, count);
    if (fseek(f.get(), 0, SEEK_SET) != 0 || !Write(f.get(), hdr, sizeof hdr)) return -1;
    if (fclose(f.release()) != 0) return -1;
  }
  unsigned char check[4];
  // The file must already be closed with its final header, since FileCRC reads it by path. The
  // result covers everything so far and becomes the last 4 bytes, which walkDR leaves out when it
  // recomputes the value.
  PutU32(check, FileCRC(target));
  CFilePtr f(fopen(target.c_str(), "ab"));
  if (!f || !Write(f.get(), check, 4)) return -1;
  return fclose(f.release()) == 0 ? 0 : -1;
}

void walkHR(const std::string& path, WalkCallback cb, void* ctx) {
  CFilePtr f(fopen(path.c_str(), "rb"));
  unsigned char hdr[kHRHeaderSize];
  if (!f || !Read(f.get(), hdr, sizeof hdr)) return;
  WalkEntries(
      f.get(), path, static_cast<int32_t>(GetU32(hdr + 132)), kHREntrySize, 32,
      [](const unsigned char* e) { return GetText(e, kHRName); }, cb, ctx);
}

std::string walkDR(const std::string& path, WalkCallback cb, void* ctx) {
  CFilePtr f(fopen(path.c_str(), "rb"));
  if (!f) return " Open file error.";
  unsigned char hdr[kDRHeaderSize];
  if (!Read(f.get(), hdr, sizeof hdr)) return " Read file error.";
  // The callbacks run before any CRC is compared, so a caller must wait for the returned text
  // before relying on the entries. A complete walk also leaves the position at the part number CRC
  // that follows them.
  if (!WalkEntries(
          f.get(), path, static_cast<int32_t>(GetU32(hdr + 136)), kDREntrySize, 120,
          [](const unsigned char* e) { return GetText(e, kDRFolder) + GetText(e + 88, kDRName); }, cb, ctx))
    return " Read file error.";
  unsigned char checks[8];
  if (!Read(f.get(), checks, 4)) return " Read file error.";
  if (GetU32(checks) != CalcCRC::CalcCRC32(hdr + 92, kPartField)) return " CRC error on part number.";
  if (!Read(f.get(), checks + 4, 4)) return " Read file error.";
  f.reset();
  const uint32_t whole = FileCRCskipLast4(path);
  if (whole == 0xFFFFFFFFu) return " Open file error.";
  if (whole != GetU32(checks + 4)) return " CRC error on file.";
  return std::string();
}

std::optional<std::string> descriptionHRDR(const std::string& path) { return Field(path, 12, kTextField); }
std::optional<std::string> partNumberHRDR(const std::string& path) { return Field(path, 92, kPartField); }

uint32_t CalcCRC32(const void* buf, int len, uint32_t reg) {
  if (buf == nullptr || len <= 0) return reg;
  return CalcCRC::UpdateCRC32(reg, buf, static_cast<size_t>(len));
}

uint32_t FileCRC(const std::string& path) { return FoldFile(path, 0, Kind::crc32); }

uint32_t FileCRCQuorStartingAt(const std::string& path, int start) {
  // A negative start is treated as 0; one past the end reads nothing and gives 0.
  return FoldFile(path, start > 0 ? static_cast<uint64_t>(start) : 0, Kind::crc32q);
}

uint32_t FileCRCskipLast4(const std::string& path) {
  CFilePtr f(fopen(path.c_str(), "rb"));
  if (!f) return 0xFFFFFFFFu;
  std::vector<unsigned char> all;
  unsigned char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f.get())) > 0;) all.insert(all.end(), buf, buf + n);
  // fread returns 0 both at the end and on an error, so ferror tells them apart. The bytes are
  // gathered first because where the last 4 begin is known only once the end is reached.
  if (ferror(f.get()) || all.size() < 4) return 0;
  return CalcCRC::CalcCRC32(all.data(), all.size() - 4);
}

}  // namespace honeywell
