#pragma once

// The `file_crc` texts a service may carry for a file whose CRC-32 is `crc`,
// and whether a writer must take the file with them: every writer reads the
// text as the download does, so what the download verified, the transfer
// accepts.
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

struct CrcText {
  const char* name;
  std::string (*text)(uint32_t crc);
  bool accepted;
};
inline void PrintTo(const CrcText& c, std::ostream* os) { *os << c.name; }

inline std::string hex8(uint32_t v, bool upper) {
  char buf[9];
  std::snprintf(buf, sizeof buf, upper ? "%08X" : "%08x", v);
  return buf;
}

inline const std::vector<CrcText>& crcTexts() {
  static const std::vector<CrcText> cases = {
      {"Empty", [](uint32_t) { return std::string(); }, true},
      {"Zero", [](uint32_t) { return std::string("0"); }, true},
      {"LowerCase", [](uint32_t c) { return hex8(c, false); }, true},
      {"UpperCase", [](uint32_t c) { return hex8(c, true); }, true},
      {"UpperCaseWith0x", [](uint32_t c) { return "0x" + hex8(c, true); }, true},
      {"BlanksAnd0X", [](uint32_t c) { return "  0X" + hex8(c, false); }, true},
      // Nine digits keep their low 32 bits.
      {"NineDigits", [](uint32_t c) { return "1" + hex8(c, false); }, true},
      // Anything left after the digits reads as 0: no check.
      {"EightDigitsAndX", [](uint32_t c) { return hex8(c ^ 1, false) + "X"; }, true},
      {"SevenDigitsAndX", [](uint32_t) { return std::string("1234567X"); }, true},
      {"TrailingBlank", [](uint32_t c) { return hex8(c ^ 1, false) + " "; }, true},
      {"Wrong", [](uint32_t c) { return hex8(c ^ 1, false); }, false},
      {"WrongUpperCaseWith0x", [](uint32_t c) { return "0x" + hex8(c ^ 1, true); }, false},
  };
  return cases;
}

}  // namespace testsupport
