#include "CalcCRC.h"

#include "wisplog.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <memory>

namespace {

const uint32_t kPolyQ = 0x814141ABu;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) fclose(f);
  }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

// MSB-first CRC-32Q tables for slicing by sixteen: the seal of a large chart pack reads
// a gigabyte, and one table step per byte (or eight bit steps) dominates that time.
// The values are those of the bit-by-bit definition.
struct QTables {
  uint32_t t[16][256];
  QTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? ((c << 1) ^ kPolyQ) : (c << 1);
      t[0][i] = c;
    }
    for (int s = 1; s < 16; ++s)
      for (uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] << 8) ^ t[0][t[s - 1][i] >> 24];
  }
};
const QTables& CrcQTables() {
  static const QTables tables;
  return tables;
}

wisplog* Log() { return wisplog::GetInstance(); }

// Checks shared by the file operations; false with the ERROR record when the file is unusable.
bool OpenForCrc(const char* path, FilePtr& f, uint64_t& size) {
  struct stat st;
  if (stat(path, &st) != 0) {
    Log()->LogFmt(LL_ERROR, "", "file not found [%s]", path);
    return false;
  }
  if (st.st_size == 0) {
    Log()->LogFmt(LL_ERROR, "", "zero length file [%s]", path);
    return false;
  }
  f.reset(fopen(path, "rb"));
  if (!f) {
    Log()->LogFmt(LL_ERROR, "", "failed to open file [%s]", path);
    return false;
  }
  // The stream reads ahead in large blocks; the CRC still takes its pieces of 8191 bytes.
  setvbuf(f.get(), nullptr, _IOFBF, 1 << 20);
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

enum class Kind { crc32, crc32q };

// Reads from the current position to the end in pieces of 8191 bytes. A read error gives
// false: a CRC over part of a file would pass for the file's CRC.
bool FoldFile(FILE* f, const char* path, Kind kind, uint64_t size, ProgressCallback cb, void* ctx,
              uint32_t& reg) {
  unsigned char buf[8191];
  uint64_t done = 0;
  for (;;) {
    const size_t n = fread(buf, 1, sizeof buf, f);
    reg = kind == Kind::crc32 ? CalcCRC::UpdateCRC32(reg, buf, n) : CalcCRC::UpdateCRC32Q(reg, buf, n);
    done += n;
    if (cb != nullptr && cb(ctx, done, size) != 0) {
      Log()->Log(LL_WARN, "", "CRC calc cancelled");
      return false;
    }
    if (n < sizeof buf) break;
  }
  if (ferror(f)) {
    Log()->LogFmt(LL_ERROR, "", "failed to read file [%s]", path);
    return false;
  }
  return true;
}

}  // namespace

CalcCRC::CalcCRC(ILog*) {}

// zlib's CRC-32 is the same function, several times faster than one table step
// per byte; it takes and gives the inverted register.
uint32_t CalcCRC::UpdateCRC32(uint32_t reg, const void* data, size_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uLong crc = reg ^ 0xFFFFFFFFu;
  while (len > 0) {
    const uInt n = len > (1u << 30) ? (1u << 30) : static_cast<uInt>(len);
    crc = crc32(crc, p, n);
    p += n;
    len -= n;
  }
  return static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
}

uint32_t CalcCRC::UpdateCRC32Q(uint32_t reg, const void* data, size_t len) {
  const QTables& q = CrcQTables();
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (len >= 16) {
    const uint32_t a = reg ^ (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    reg = q.t[15][a >> 24] ^ q.t[14][(a >> 16) & 0xFFu] ^ q.t[13][(a >> 8) & 0xFFu] ^ q.t[12][a & 0xFFu] ^
          q.t[11][p[4]] ^ q.t[10][p[5]] ^ q.t[9][p[6]] ^ q.t[8][p[7]] ^ q.t[7][p[8]] ^ q.t[6][p[9]] ^
          q.t[5][p[10]] ^ q.t[4][p[11]] ^ q.t[3][p[12]] ^ q.t[2][p[13]] ^ q.t[1][p[14]] ^ q.t[0][p[15]];
    p += 16;
    len -= 16;
  }
  for (; len > 0; --len, ++p) reg = (reg << 8) ^ q.t[0][(reg >> 24) ^ *p];
  return reg;
}

uint32_t CalcCRC::CalcCRC32(const void* data, size_t len) {
  if (data == nullptr || len == 0) return 0;
  return UpdateCRC32(0xFFFFFFFFu, data, len) ^ 0xFFFFFFFFu;
}

uint32_t CalcCRC::CalcCRC32Q(const void* data, size_t len) {
  if (data == nullptr || len == 0) return 0;
  return UpdateCRC32Q(0, data, len);
}

std::string CalcCRC::crcToString(uint32_t crc) {
  char buf[9];
  snprintf(buf, sizeof buf, "%08x", crc);
  return buf;
}

uint32_t CalcCRC::CalcFileCRC32(const char* path, ProgressCallback cb, void* ctx) {
  if (path == nullptr || *path == '\0') return 0;
  FilePtr f;
  uint64_t size = 0;
  if (!OpenForCrc(path, f, size)) return 0;
  uint32_t reg = 0xFFFFFFFFu;
  if (!FoldFile(f.get(), path, Kind::crc32, size, cb, ctx, reg)) return 0;
  const uint32_t crc = reg ^ 0xFFFFFFFFu;
  Log()->LogFmt(LL_DBG1, "", "crc [%d] [%s]", static_cast<int32_t>(crc), path);
  return crc;
}

uint32_t CalcCRC::CalcFileCRC32Q(const char* path, uint64_t offset, ProgressCallback cb, void* ctx) {
  if (path == nullptr || *path == '\0') return 0;
  FilePtr f;
  uint64_t size = 0;
  if (!OpenForCrc(path, f, size)) return 0;
  // Past the end nothing is read: the callback sees 0 and the result is 0.
  if (offset != 0 && fseeko(f.get(), static_cast<off_t>(offset < size ? offset : size), SEEK_SET) != 0) {
    Log()->LogFmt(LL_ERROR, "", "failed to read file [%s]", path);
    return 0;
  }
  uint32_t reg = 0;
  if (!FoldFile(f.get(), path, Kind::crc32q, size, cb, ctx, reg)) return 0;
  Log()->LogFmt(LL_DBG1, "", "crc32 [0x%x] [%s]", reg, path);
  return reg;
}

uint32_t CalcCRC::CalcPartFileCRC32Q(std::string path, uint8_t kib) {
  if (path.empty()) return 0;
  FilePtr f;
  uint64_t size = 0;
  if (!OpenForCrc(path.c_str(), f, size)) return 0;
  unsigned char buf[8192];
  uint64_t left = uint64_t(kib) * 1024u;
  uint32_t reg = 0;
  while (left > 0) {
    const size_t want = left < sizeof buf ? static_cast<size_t>(left) : sizeof buf;
    const size_t n = fread(buf, 1, want, f.get());
    reg = UpdateCRC32Q(reg, buf, n);
    left -= n;
    if (n < want) break;
  }
  if (ferror(f.get())) {
    Log()->LogFmt(LL_ERROR, "", "failed to read file [%s]", path.c_str());
    return 0;
  }
  return reg;
}
