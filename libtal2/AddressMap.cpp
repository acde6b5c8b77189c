#include "AddressMap.h"

namespace tal2 {

namespace {
constexpr uint32_t kChipBase[4] = {0xE00000, 0x1600000, 0x1A00000, 0x1C00000};
constexpr uint32_t kUpperHalfBase[4] = {0x2C00000, 0x3400000, 0x3800000, 0x3A00000};
constexpr uint32_t kHalfChip = 0x200000;

uint32_t ChipSize(_GARMIN_CARD card) {
  if (card >= 1 && card <= 3) return 0x100000;
  if (card >= 4 && card <= 8) return 0x200000;
  if (card == 9) return 0x400000;
  return 0;
}
}  // namespace

uint32_t PhysicalAddress(_GARMIN_CARD card, uint32_t offset) {
  const uint32_t chipSize = ChipSize(card);
  if (chipSize == 0) return offset;
  const uint32_t chip = offset / chipSize;
  if (chip > 3) return offset;
  const uint32_t inChip = offset % chipSize;
  // Card kind 9 splits each 4 MiB chip: its upper half sits in a window of its own.
  if (card == 9 && inChip >= kHalfChip) return kUpperHalfBase[chip] + inChip;
  return kChipBase[chip] + inChip;
}

}  // namespace tal2
