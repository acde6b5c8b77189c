#pragma once

#include "LogFile.h"
#include "PathUtil.h"

#include <cstddef>
#include <cstdint>
#include <string>

// CRC-32 (the zlib CRC) and CRC-32Q (MSB first, polynomial 0x814141AB, initial 0, no final XOR)
// over buffers and files, and the MSB-first CRCs of load files: CRC-16/IBM-3740 (0x1021, initial
// 0xFFFF) and CRC-32/MPEG-2 (0x04C11DB7, initial 0xFFFFFFFF; with a final XOR, CRC-32/BZIP2). Every file
// operation gives 0 on failure or cancel, with a log record.
class CalcCRC {
 public:
  explicit CalcCRC(ILog* log = nullptr);

  // CRC-32 of the whole file, read in pieces of 8191 bytes; the callback sees (ctx, done, size).
  static uint32_t CalcFileCRC32(const char* path, ProgressCallback cb, void* ctx);
  // CRC-32Q of the bytes from `offset` to the end; the callback's count starts at the offset,
  // its total is the whole file's size.
  static uint32_t CalcFileCRC32Q(const char* path, uint64_t offset, ProgressCallback cb, void* ctx);
  // CRC-32Q of the whole file; false when it could not be read to its end, an empty file
  // included, where CalcFileCRC32Q's 0 could not be told from a file's true CRC.
  static bool FileCRC32Q(const char* path, uint32_t& crc);
  // CRC-32Q of the first kib x 1024 bytes (the whole file when shorter); 0 for kib 0.
  static uint32_t CalcPartFileCRC32Q(std::string path, uint8_t kib);
  // 0 for a null pointer or an empty buffer.
  static uint32_t CalcCRC32(const void* data, size_t len);
  static uint32_t CalcCRC32Q(const void* data, size_t len);
  // These give the standard's value for an empty buffer too (a null pointer counts as empty).
  static uint16_t CalcCRC16(const void* data, size_t len);
  static uint32_t CalcCRC32Mpeg2(const void* data, size_t len);
  static uint32_t CalcCRC32Bzip2(const void* data, size_t len);
  // Exactly 8 lower-case hex digits.
  static std::string crcToString(uint32_t crc);

  // Register-level steps for callers that fold data piece by piece.
  static uint32_t UpdateCRC32(uint32_t reg, const void* data, size_t len);
  static uint32_t UpdateCRC32Q(uint32_t reg, const void* data, size_t len);
  static uint32_t UpdateCRC32Mpeg(uint32_t reg, const void* data, size_t len);
  static uint16_t UpdateCRC16(uint16_t reg, const void* data, size_t len);
};
