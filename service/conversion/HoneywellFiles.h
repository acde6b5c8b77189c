#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The control files of a Honeywell chart set: header files (._hr) list the files of one folder
// with size and CRC-32, directory files (._dr) list header files and guard themselves with two
// CRC-32 values. Plain functions over path texts; nothing is kept between calls.
namespace honeywell {

// (container's base name, listed file's path, recorded size, user value, CRC-32, context).
typedef int (*WalkCallback)(const char* container, const char* path, int32_t size, int32_t value, int32_t crc,
                            void* ctx);

const uint32_t kHRHeaderSize = 140;
const uint32_t kHREntrySize = 44;
const uint32_t kDRHeaderSize = 144;
const uint32_t kDREntrySize = 132;

// `list`: names separated by single blanks, relative to `folder`. 0, or -1 on any failure
// (also for a name wider than its field). A missing file is entered with size 0 and CRC 0.
int createHR(const std::string& folder, const std::string& name, const std::string& list,
             const std::string& description, const std::string& partNumber, uint32_t value);
// `list`: items "sub/name._hr" relative to `folder`, each with a "/". 0, or -1.
int createDR(const std::string& folder, const std::string& name, const std::string& list,
             const std::string& description, const std::string& partNumber, uint16_t first, uint16_t second);

// Calls back once per entry. Entries whose name would lead out of the file's folder, or are
// empty, are passed over with a log line. An unreadable file yields no callback.
void walkHR(const std::string& path, WalkCallback cb, void* ctx);
// As walkHR, then checks the file: empty when it is consistent, else a message beginning with a
// blank (" Open file error.", " Read file error.", " CRC error on part number.", " Alloc error",
// " CRC error on file.").
std::string walkDR(const std::string& path, WalkCallback cb, void* ctx);

// The description (80 bytes at 12) or part number (40 bytes at 92) up to the first zero byte;
// nothing when the file cannot be opened or is too short.
std::optional<std::string> descriptionHRDR(const std::string& path);
std::optional<std::string> partNumberHRDR(const std::string& path);

// Reflected CRC-32 register step, without the inversions; len <= 0 leaves it unchanged.
uint32_t CalcCRC32(const void* buf, int len, uint32_t reg);
// CRC-32 of the whole file; 0 when it cannot be opened.
uint32_t FileCRC(const std::string& path);
// CRC-32Q from `start` to the end; 0 when the file cannot be opened.
uint32_t FileCRCQuorStartingAt(const std::string& path, int start);
inline uint32_t FileCRCQuor(const std::string& path) { return FileCRCQuorStartingAt(path, 0); }
// CRC-32 without the last 4 bytes: 0xFFFFFFFF when the file cannot be opened, 0 when it is
// shorter than 4 bytes or cannot be read whole.
uint32_t FileCRCskipLast4(const std::string& path);

// The text after the last "/" or "\".
std::string BaseName(const std::string& path);
// A relative name without "." or ".." parts, so that joined to a folder it stays inside it.
bool StaysInside(const std::string& name);

}  // namespace honeywell
