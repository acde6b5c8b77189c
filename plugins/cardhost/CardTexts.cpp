/*
 * Helpers that turn card kinds, firmware texts, sizes and times into the values the plug-in
 * reports and programs with, none of them touching an adaptor. isOrangeFirmwareDate compares
 * against limits that firmwareDate itself made, so both sides share one local-time conversion.
 * programSizeBytes settles how much of a card one programming covers.
 */
#include "CardTexts.h"

#include <cstdio>

namespace mk2texts {

std::string cardDescription(_GARMIN_CARD card, bool orangeCard, bool compatible) {
  switch (card) {
    case 0:
      return "Card not found";
    case 1:
      return "2 MB";
    case 2:
      return "3 MB";
    case 3:
    case 4:
    case 5:
      return "4 MB";
    case 6:
    case 7:
      return "6 MB";
    case 8:
      return "8 MB";
    case 9:
      return std::string(compatible ? "" : "** INCOMPATIBLE **") + "16 MB" +
             (orangeCard ? " WAAS,orange label" : " WAAS,silver label");
    default:
      return "Unknown";
  }
}

std::string cardPartText(_GARMIN_CARD card) {
  static const char* const kParts[] = {
      "undefined",
      "032: 2 MB Intel Series 2 (1 MB x 2)",
      "033: 3 MB Intel Series 2 (1 MB x 3)",
      "034: 4 MB Intel Series 2 (1 MB x 4)",
      "420: 4 MB Intel Series 2 (2 MB x 2)",
      "421: 4 MB AMD Series C/D (2 MB x 2)",
      "430: 6 MB Intel Series 2 (2 MB x 3)",
      "431: 6 MB AMD Series C/D (2 MB x 3)",
      "441: 8 MB AMD Series C/D (2 MB x 4)",
      "451: 16 MB AMD Series C/D (4 MB x 4)",
  };
  // The kind is the index, so the order of entries must not change; kinds from 10 up take entry 0.
  return card < sizeof kParts / sizeof kParts[0] ? kParts[card] : kParts[0];
}

std::time_t firmwareDate(const std::string& firmware) {
  if (firmware.size() != 8) return 0;
  std::tm calendar{};
  // A partial parse keeps what it read; the rest stays zero, as the rule wants.
  strptime(firmware.c_str(), "%Y%m%d", &calendar);
  return std::mktime(&calendar);
}

bool isOrangeFirmwareDate(std::time_t date) {
  static const std::time_t kLastOldOrange = firmwareDate("20070306");
  static const std::time_t kFirstNewOrange = firmwareDate("20140530");
  // Both limits are inclusive: 20070306 and 20140530 pass, 20070307 does not.
  return date <= kLastOldOrange || date >= kFirstNewOrange;
}

uint32_t programSizeBytes(uint64_t dataSize, uint32_t cardSize, uint32_t sectorSize, uint64_t abbrprog) {
  // A card kind without sectors has nothing to program (and must not divide by zero).
  if (sectorSize == 0) return 0;
  // Rounds up: 100000 bytes in sectors of 65536 need 2, and `abbrprog` 1 makes it 3, so 196608
  // bytes.
  const uint64_t sectors = (dataSize + sectorSize - 1) / sectorSize + abbrprog;
  const uint64_t bytes = sectors * sectorSize;
  // Compared in 64 bits before narrowing, so the cast cannot lose bits.
  return bytes < cardSize ? static_cast<uint32_t>(bytes) : cardSize;
}

std::string deviceKey(uint8_t bus, uint8_t address) {
  char text[16];
  // Hexadecimal without padding: bus 1, address 18 gives "1_12".
  std::snprintf(text, sizeof text, "%x_%x", bus, address);
  return text;
}

std::string ctimeText(std::time_t when) {
  char text[64] = {};
  if (ctime_r(&when, text) == nullptr) return std::string();
  std::string out = text;
  while (!out.empty() &&
         (out.back() == ' ' || out.back() == '\n' || out.back() == '\r' || out.back() == '\t'))
    out.pop_back();
  return out;
}

}  // namespace mk2texts
