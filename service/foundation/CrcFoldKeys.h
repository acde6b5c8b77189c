#pragma once

#include <cstddef>
#include <cstdint>

#include "CrcKernels.h"

// Multipliers of the carry-less folds: x^k mod P for a polynomial P of degree 32 (its x^32
// term included in `poly`), MSB-first. A CRC-16 folds as the 32-bit polynomial P16 * x^16.
namespace crckernel {

inline uint32_t XPowMod(unsigned k, uint64_t poly) {
  uint64_t r = 1;
  for (unsigned i = 0; i < k; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= poly;
  }
  return static_cast<uint32_t>(r);
}

// Carrying a 128-bit lane (hi * x^64 + lo) forward over `bits`: lo by x^bits, hi by
// x^(bits + 64).
struct LaneKeys {
  uint64_t lo, hi;
};

inline LaneKeys MsbLaneKeys(unsigned bits, uint64_t poly) {
  return {XPowMod(bits, poly), XPowMod(bits + 64, poly)};
}

const uint64_t kPolyQ = 0x1814141ABull;     // CRC-32Q
const uint64_t kPolyMpeg = 0x104C11DB7ull;  // CRC-32, MSB-first
const uint64_t kPoly16 = 0x110210000ull;    // CRC-16 0x1021, in the top half

// The CRC-16 table form on the 32-bit register of the folds (the CRC in the top half).
inline uint32_t Crc16TableWide(uint32_t reg, const void* data, size_t len) {
  return uint32_t(Crc16Table(static_cast<uint16_t>(reg >> 16), data, len)) << 16;
}

}  // namespace crckernel
