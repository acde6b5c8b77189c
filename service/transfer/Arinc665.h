#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// The load files that make a Pro Line disk folder one loadable part: the load header
// "<part number>.LUH" over the 19 data files in "<folder>/Charts", the file list "Files.LUM"
// and the load list "Loads.LUM". Integers are big-endian, pointers count 16-bit words. The
// part number must have exactly 21 characters; the folder gets a "/" when it has none.
//
// Results: 0 written; -1 a part number of another length (nothing written); -2 a data file
// that cannot be read or is too large for the header's fields (nothing written); -3 an output
// file that cannot be created; -4 an output file written short.

// What the load files hold of one data file.
struct DataFileDigest {
  uint64_t size = 0;
  uint16_t crc16 = 0;
  uint32_t crc32 = 0;  // CRC-32/MPEG-2
};
// One read of a file; false when it cannot be read.
bool DigestDataFile(const char* path, DataFileDigest& d);

// True when the text fits the load files' part-number fields exactly.
bool ValidPartNumber(const char* partNumber);

// The header, then the file list (which holds the header's CRC), then the load list; the
// first failure ends it.
int Create665LoadFiles(const char* folder, const char* partNumber);
// The same with the digests of data files known by name (those of byte-identical copies,
// taken from their sources, so that a slow medium is not read back); the others are read.
int Create665LoadFiles(const char* folder, const char* partNumber,
                       const std::map<std::string, DataFileDigest>& known);
int CreateLoadHeaderLuh(const char* folder, const char* partNumber);
int CreateFilesLum(const char* folder, const char* partNumber);
int CreateLoadsLum(const char* folder, const char* partNumber);

// CRC-16/IBM-3740 of a whole file; 0 when it cannot be opened or read.
uint16_t CRC16File(const char* path);
// CRC-32/BZIP2 over the bytes and then the data files of "<folder>/Charts/" in list order,
// without reset; 0 when a data file cannot be read.
uint32_t crc32Load(const unsigned char* header, size_t count, const char* folder);
// "<folder>/Charts/<name>".
std::string CreateFilename(const char* folder, const char* name);

// Reports of the three files, one CRLF line per field with the check values recomputed (the
// load CRC over the data files beside the header), for looking at a medium. False, and no
// report, when the file cannot be read, its fields run past its end, or the report cannot be
// written.
bool DumpLuh(const char* path, const char* report);
bool DumpFilesLum(const char* path, const char* report);
bool DumpLoadsLum(const char* path, const char* report);
