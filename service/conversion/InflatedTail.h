#pragma once

#include "ChartBinUtil.h"

#include <cstdint>
#include <istream>

// The last four bytes of a pack member as inflated, read as a little-endian u32. The member is
// inflated piece by piece through a small buffer, never whole. False when the member lies outside
// the pack of `packSize` bytes, cannot be read or inflated, does not inflate to exactly its full
// size, or is shorter than four bytes.
bool InflatedTail(std::istream& pack, uint64_t packSize, const ChartBinUtil::SFileTableEntry& entry,
                  uint32_t& tail);
