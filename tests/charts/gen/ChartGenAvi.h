#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The Avidyne update file, written and parsed byte by byte from its format
// description: for the tests' checks and the fuzz seeds, independent of the
// code under test.
namespace chartgen {

struct AviMember {
  std::string name;  // the member name, e.g. "\Fonts\font1.jtf"
  int32_t flag = 0;
  std::string data;    // the member inflated
  std::string stored;  // its zlib stream; made from data by AviUpdateBytes when empty
  uint32_t offset = 0, compressed = 0, uncompressed = 0;
};
struct AviEntry {
  int type = 0;
  std::string description, target;
  std::vector<std::string> texts;  // a version entry's texts, in the order a reader meets them
  std::vector<uint32_t> vfrWords;  // one per text (parsed)
  std::vector<AviMember> members;
  std::string extra;  // an extra block (the writer under test writes none)
};
// Base, members of the entries in order, the table, the count, "1.00" and the
// marker; fills each member's offset and sizes. `count` overrides the count word.
std::string AviUpdateBytes(const std::string& base, std::vector<AviEntry>& entries,
                           const uint32_t* count = nullptr);

struct AviParsed {
  uint32_t count = 0;
  std::string version;
  size_t tableStart = 0;          // the first byte of the table of contents
  std::vector<AviEntry> entries;  // in file order, the members' data not filled
};
// Reads the trailer and the table from the end; false with the reason when the
// bytes do not hold a well-formed update file.
bool ParseAviUpdate(const std::string& bytes, AviParsed& out, std::string& why);
// Inflates a zlib stream completely; false when it is damaged or has bytes after its end.
bool Inflate(const std::string& stream, std::string& out);

}  // namespace chartgen
