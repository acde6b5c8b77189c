#pragma once

#include <cstdint>

#include "tal2.h"

namespace tal2 {

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kMiB = 0x100000;

// The adaptor's physical address of a card offset for the given card kind. Offsets past the
// fourth chip, and unknown kinds, go out unchanged.
uint32_t PhysicalAddress(_GARMIN_CARD card, uint32_t offset);

}  // namespace tal2
