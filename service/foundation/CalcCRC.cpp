/*
 * Computes CRCs over buffers and files, choosing a kernel at run time and handing the register on
 * from piece to piece. The Update functions take and return the raw register; the Calc functions
 * add the initial value and, where the CRC has one, the final XOR. File operations open through
 * OpenForCrc and read to the end through FoldFile, except CalcPartFileCRC32Q, which has its own
 * loop because it stops early. The class keeps no state between calls.
 */
#include "CalcCRC.h"

#include "CrcKernels.h"
#include "wisplog.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace {

// Closes the stream when a FilePtr goes out of scope, so the early returns of the file operations
// need no fclose.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) fclose(f);
  }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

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
  // Serves as the callback's total and as the bound for an offset. FoldFile does not stop at it
  // but reads until the file ends.
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

enum class Kind { crc32, crc32q };

// Reads from the current position to the end in pieces of 8191 bytes. A read error gives
// false: a CRC over part of a file would pass for the file's CRC.
bool FoldFile(FILE* f, const char* path, Kind kind, uint64_t size, ProgressCallback cb, void* ctx,
              uint32_t& reg) {
  // A file of 20000 bytes comes in as 8191, 8191 and 3618, and the callback sees 8191, 16382 and
  // 20000. One of exactly 16382 bytes needs a third, empty read to find the end, so the callback
  // sees 16382 twice. A cancel on the last call still gives false.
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
  // A short fread ends the loop at the end of the file and on an error alike; ferror tells them
  // apart.
  if (ferror(f)) {
    Log()->LogFmt(LL_ERROR, "", "failed to read file [%s]", path);
    return false;
  }
  return true;
}

}  // namespace

// The argument is not kept; messages go to the wisplog instance.
CalcCRC::CalcCRC(ILog*) {}

// ISA-L where the build has it, then the widest carry-less multiplication the processor has,
// the portable forms otherwise.
uint32_t CalcCRC::UpdateCRC32(uint32_t reg, const void* data, size_t len) {
  // Each branch must give the same register for the same input, since the processor and the build
  // decide which one runs.
  if (crckernel::HaveIsal()) return crckernel::Crc32Isal(reg, data, len);
  return crckernel::HaveClmul() ? crckernel::Crc32Clmul(reg, data, len)
                                : crckernel::Crc32Zlib(reg, data, len);
}

uint32_t CalcCRC::UpdateCRC32Q(uint32_t reg, const void* data, size_t len) {
  if (crckernel::HaveVpclmul()) return crckernel::Crc32QVpclmul(reg, data, len);
  return crckernel::HaveClmul() ? crckernel::Crc32QClmul(reg, data, len)
                                : crckernel::Crc32QTable(reg, data, len);
}

uint32_t CalcCRC::UpdateCRC32Mpeg(uint32_t reg, const void* data, size_t len) {
  if (crckernel::HaveIsal()) return crckernel::Crc32MpegIsal(reg, data, len);
  if (crckernel::HaveVpclmul()) return crckernel::Crc32MpegVpclmul(reg, data, len);
  return crckernel::HaveClmul() ? crckernel::Crc32MpegClmul(reg, data, len)
                                : crckernel::Crc32MpegTable(reg, data, len);
}

uint16_t CalcCRC::UpdateCRC16(uint16_t reg, const void* data, size_t len) {
  if (crckernel::HaveVpclmul()) return crckernel::Crc16Vpclmul(reg, data, len);
  return crckernel::HaveClmul() ? crckernel::Crc16Clmul(reg, data, len)
                                : crckernel::Crc16Table(reg, data, len);
}

uint16_t CalcCRC::CalcCRC16(const void* data, size_t len) {
  return UpdateCRC16(0xFFFFu, data, data == nullptr ? 0 : len);
}

uint32_t CalcCRC::CalcCRC32Mpeg2(const void* data, size_t len) {
  return UpdateCRC32Mpeg(0xFFFFFFFFu, data, data == nullptr ? 0 : len);
}

uint32_t CalcCRC::CalcCRC32Bzip2(const void* data, size_t len) {
  // Only the final XOR differs: for the text 123456789 the MPEG-2 value 0x0376e6e7 becomes
  // 0xfc891918, and an empty buffer gives 0.
  return CalcCRC32Mpeg2(data, len) ^ 0xFFFFFFFFu;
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
  // Eight digits and the closing zero; 0x1a2b gives 00001a2b.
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
  // Logged as a signed number, so 0xffffffff appears as -1.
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
  // With an offset of 4000 in a file of 10000 bytes, the callback is called once, with 6000 of
  // 10000.
  if (!FoldFile(f.get(), path, Kind::crc32q, size, cb, ctx, reg)) return 0;
  Log()->LogFmt(LL_DBG1, "", "crc32 [0x%x] [%s]", reg, path);
  return reg;
}

bool CalcCRC::FileCRC32Q(const char* path, uint32_t& crc) {
  crc = 0;
  if (path == nullptr || *path == '\0') return false;
  FilePtr f;
  uint64_t size = 0;
  if (!OpenForCrc(path, f, size)) return false;
  uint32_t reg = 0;
  if (!FoldFile(f.get(), path, Kind::crc32q, size, nullptr, nullptr, reg)) return false;
  crc = reg;
  return true;
}

uint32_t CalcCRC::CalcPartFileCRC32Q(std::string path, uint8_t kib) {
  if (path.empty()) return 0;
  FilePtr f;
  uint64_t size = 0;
  if (!OpenForCrc(path.c_str(), f, size)) return 0;
  unsigned char buf[8192];
  // At most 255 x 1024 = 261120 bytes. For kib 9 the loop reads 8192 and then 1024; a file of 5000
  // bytes ends it at the first, short read.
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
