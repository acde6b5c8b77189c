/*
 * Models a card's flash as one byte array and maps the adaptor's physical addresses onto it. The
 * factories build a row of identical chips over memory that starts out as 0xFF. Identify, erase,
 * program and read all find their chip and card offset through Locate; program and read first try
 * Contiguous, which lets an unbroken range be handled in bulk.
 */
#include "EmuCard.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tal2emu {

namespace {
constexpr uint32_t kChipBase[4] = {0xE00000, 0x1600000, 0x1A00000, 0x1C00000};
// Each base lies kHalf below the first address that answers, so subtracting it gives a chip offset
// that already counts the lower half: for chip 1, 0x3600000 - 0x3400000 = 0x200000.
constexpr uint32_t kUpperHalfBase[4] = {0x2C00000, 0x3400000, 0x3800000, 0x3A00000};
constexpr uint32_t kHalf = 0x200000;
constexpr uint32_t kSector = 0x10000;

struct KindLayout {
  bool intel;
  uint8_t deviceCode;
  uint32_t chips;
  uint32_t chipSize;
};
// Indexed by card kind; entry 0 is a filler that OfKind rejects.
constexpr KindLayout kLayouts[10] = {
    {false, 0, 0, 0},           {true, 0xA2, 2, 0x100000},  {true, 0xA2, 3, 0x100000},
    {true, 0xA2, 4, 0x100000},  {true, 0xAA, 2, 0x200000},  {false, 0xAD, 2, 0x200000},
    {true, 0xAA, 3, 0x200000},  {false, 0xAD, 3, 0x200000}, {false, 0xAD, 4, 0x200000},
    {false, 0x7E, 4, 0x400000},
};
}  // namespace

EmuCard EmuCard::OfKind(uint32_t kind) {
  if (kind < 1 || kind > 9) throw std::invalid_argument("no card of that kind");
  const KindLayout& l = kLayouts[kind];
  return l.intel ? Intel(l.deviceCode, l.chips, l.chipSize) : Amd(l.deviceCode, l.chips, l.chipSize);
}

// iidAmdMode keeps its default, so an AMD query is answered as if no chip were there. Device code
// 0xA2 gives iid 0x8900A200.
EmuCard EmuCard::Intel(uint8_t deviceCode, uint32_t chips, uint32_t chipSize) {
  EmuChip chip;
  chip.iid = 0x89000000u | uint32_t(deviceCode) << 8;
  chip.needsVpp2 = true;
  return EmuCard(std::vector<EmuChip>(chips, chip), chipSize);
}

EmuCard EmuCard::Amd(uint8_t deviceCode, uint32_t chips, uint32_t chipSize) {
  EmuChip chip;
  chip.iidAmdMode = 0x01000000u | uint32_t(deviceCode) << 8;
  return EmuCard(std::vector<EmuChip>(chips, chip), chipSize);
}

// memory_ is sized from the member chips_, as the parameter has been moved from by then; chips_
// must stay declared before memory_.
EmuCard::EmuCard(std::vector<EmuChip> chips, uint32_t chipSize)
    : chips_(std::move(chips)), chipSize_(chipSize), memory_(size_t(chips_.size()) * chipSize, 0xFF) {
  // Locate indexes the four-entry base tables by chip number.
  if (chips_.size() > 4) throw std::invalid_argument("at most four chips");
}

bool EmuCard::Locate(uint32_t physical, uint32_t& offset, const EmuChip*& chip) const {
  for (size_t i = 0; i < chips_.size(); ++i) {
    const uint32_t lowerSize = std::min(chipSize_, kHalf);
    if (physical >= kChipBase[i] && physical < kChipBase[i] + lowerSize) {
      offset = uint32_t(i) * chipSize_ + (physical - kChipBase[i]);
      chip = &chips_[i];
      return true;
    }
    // Chips above 2 MiB answer their upper half in a window of their own.
    if (chipSize_ > kHalf && physical >= kUpperHalfBase[i] + kHalf &&
        physical < kUpperHalfBase[i] + chipSize_) {
      offset = uint32_t(i) * chipSize_ + (physical - kUpperHalfBase[i]);
      chip = &chips_[i];
      return true;
    }
  }
  return false;
}

uint32_t EmuCard::Identify(uint32_t physical, uint8_t memoryType) const {
  uint32_t offset = 0;
  const EmuChip* chip = nullptr;
  if (!Locate(physical, offset, chip)) return 0xFFFFFFFF;
  return memoryType == 4 ? chip->iidAmdMode : chip->iid;
}

void EmuCard::EraseSector(uint32_t physical, bool vpp2) {
  uint32_t offset = 0;
  const EmuChip* chip = nullptr;
  if (!Locate(physical, offset, chip) || (chip->needsVpp2 && !vpp2)) return;
  // Offset 0x12345 erases 0x10000 to 0x1FFFF. The fill stays inside the chip as long as chip sizes
  // are multiples of 64 KiB.
  const uint32_t first = offset - offset % kSector;
  std::fill(memory_.begin() + first, memory_.begin() + first + kSector, 0xFF);
}

namespace {
// Pages never straddle a chip window, so the common case is one contiguous run.
bool Contiguous(const EmuCard& card, uint32_t physical, uint32_t length, uint32_t& offset,
                const EmuChip*& chip) {
  uint32_t lastOffset = 0;
  const EmuChip* lastChip = nullptr;
  // Testing both ends is enough: between a chip's lower and upper windows the addresses jump but
  // the offsets do not, so the last comparison fails. Length 0 is ruled out first because length -
  // 1 would wrap.
  return length > 0 && card.Locate(physical, offset, chip) &&
         card.Locate(physical + length - 1, lastOffset, lastChip) && lastChip == chip &&
         lastOffset - offset == length - 1;
}
}  // namespace

void EmuCard::ProgramBytes(uint32_t physical, const uint8_t* data, uint32_t length, bool vpp2) {
  uint32_t offset = 0;
  const EmuChip* chip = nullptr;
  if (Contiguous(*this, physical, length, offset, chip)) {
    if (chip->needsVpp2 && !vpp2) return;
    uint8_t* dst = memory_.data() + offset;
    uint32_t i = 0;
    // Word at a time: this loop is most of the emulator's share of a write.
    for (; i + 8 <= length; i += 8) {
      // memcpy copes with unaligned pointers, and AND gives the same bytes in either byte order:
      // 0x3C programmed with 0xF0 becomes 0x30.
      uint64_t a, b;
      std::memcpy(&a, dst + i, 8);
      std::memcpy(&b, data + i, 8);
      a &= b;
      std::memcpy(dst + i, &a, 8);
    }
    for (; i < length; ++i) dst[i] &= data[i];
    return;
  }
  for (uint32_t i = 0; i < length; ++i) {
    if (Locate(physical + i, offset, chip) && (!chip->needsVpp2 || vpp2)) memory_[offset] &= data[i];
  }
}

void EmuCard::ReadBytes(uint32_t physical, uint8_t* out, uint32_t length) const {
  uint32_t offset = 0;
  const EmuChip* chip = nullptr;
  if (Contiguous(*this, physical, length, offset, chip)) {
    std::copy(memory_.begin() + offset, memory_.begin() + offset + length, out);
    return;
  }
  // Addresses without a chip read like erased flash.
  for (uint32_t i = 0; i < length; ++i) out[i] = Locate(physical + i, offset, chip) ? memory_[offset] : 0xFF;
}

}  // namespace tal2emu
