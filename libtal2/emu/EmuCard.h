#pragma once

#include <cstdint>
#include <vector>

namespace tal2emu {

// One flash chip of a card: what it answers to an identification, and whether it needs the
// programming voltage raised (level 2) before it erases or programs.
struct EmuChip {
  uint32_t iid = 0xFFFFFFFF;         // answer to the Intel command sequences (memory types but 4)
  uint32_t iidAmdMode = 0xFFFFFFFF;  // answer to the AMD sequence (memory type 4)
  bool needsVpp2 = false;
};

// A data card: its chips and their flash. Memory is kept by card offset (chip i holds
// [i * chipSize, (i + 1) * chipSize)); the adaptor reaches it by physical address.
class EmuCard {
 public:
  // A blank card of card kind 1 to 9, with the chips the card table implies.
  static EmuCard OfKind(uint32_t kind);
  static EmuCard Intel(uint8_t deviceCode, uint32_t chips, uint32_t chipSize);
  static EmuCard Amd(uint8_t deviceCode, uint32_t chips, uint32_t chipSize);

  EmuCard(std::vector<EmuChip> chips, uint32_t chipSize);

  std::vector<uint8_t>& Memory() { return memory_; }
  const std::vector<uint8_t>& Memory() const { return memory_; }
  std::vector<EmuChip>& Chips() { return chips_; }
  uint32_t ChipSize() const { return chipSize_; }

  // The card offset and chip at a physical address; false where no chip answers.
  bool Locate(uint32_t physical, uint32_t& offset, const EmuChip*& chip) const;

  uint32_t Identify(uint32_t physical, uint8_t memoryType) const;
  // Erase sets the 64 KiB sector to 0xFF; programming can only clear bits. Both need `vpp2`
  // on chips that ask for it, and do nothing where no chip is.
  void EraseSector(uint32_t physical, bool vpp2);
  void ProgramBytes(uint32_t physical, const uint8_t* data, uint32_t length, bool vpp2);
  void ReadBytes(uint32_t physical, uint8_t* out, uint32_t length) const;

 private:
  std::vector<EmuChip> chips_;
  uint32_t chipSize_;
  std::vector<uint8_t> memory_;
};

}  // namespace tal2emu
