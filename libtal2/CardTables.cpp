/*
 * Answers lookups by card kind and memory type from constant tables indexed directly by the
 * number. An index past the last entry is reported through Fail and leaves the caller's output
 * unchanged.
 */
#include <cstring>

#include "DeviceTable.h"

using namespace tal2;

namespace {
constexpr _GARMIN_CARD kLastCard = 9;
// Entry 0 stands for an undefined card. It passes the range checks and yields type 0 and size 0
// with success, so callers have to test for kind 0 themselves.
constexpr _MEMORY_TYPE gGarminMemoryType[kLastCard + 1] = {0, 3, 3, 3, 3, 4, 3, 4, 4, 4};
constexpr uint32_t gdwGarminCardSize[kLastCard + 1] = {0, 2, 3, 4, 4, 4, 6, 6, 8, 16};            // MiB
constexpr uint32_t gdwGarminSectorSize[kLastCard + 1] = {0, 64, 64, 64, 64, 64, 64, 64, 64, 64};  // KiB
constexpr const char* gsMemoryType[] = {"Unknown",        "SRAM",           "Intel Series 1",
                                        "Intel Series 2", "AMD Series C/D", "Intel Strata"};
constexpr _MEMORY_TYPE kLastMemoryType = 5;
}  // namespace

extern "C" {

TAL2_STATUS TAL2_GetCardMemoryType(_GARMIN_CARD card, _MEMORY_TYPE* memoryType) {
  if (card > kLastCard)
    return Fail(kNoAdaptor, kNoAdaptor, "TAL2Prv_GetCardMemoryType - Invalid Garmin Card",
                TAL2_ERROR_INVALID_CARD, 0);
  *memoryType = gGarminMemoryType[card];
  return TAL2_SUCCESS;
}

TAL2_STATUS TAL2_GetCardSize(_GARMIN_CARD card, uint32_t* sizeMiB) {
  if (card > kLastCard)
    return Fail(kNoAdaptor, kNoAdaptor, "TAL2Prv_GetCardSize - Invalid Garmin Card", TAL2_ERROR_INVALID_CARD,
                0);
  *sizeMiB = gdwGarminCardSize[card];
  return TAL2_SUCCESS;
}

TAL2_STATUS TAL2_GetCardSectorSize(_GARMIN_CARD card, uint32_t* sectorKiB) {
  if (card > kLastCard)
    return Fail(kNoAdaptor, kNoAdaptor, "TAL2Prv_GetCardSectorSize - Invalid Garmin Card",
                TAL2_ERROR_INVALID_CARD, 0);
  *sectorKiB = gdwGarminSectorSize[card];
  return TAL2_SUCCESS;
}

TAL2_STATUS TAL2_GetMemoryType(_MEMORY_TYPE memoryType, char* name) {
  if (memoryType > kLastMemoryType)
    return Fail(kNoAdaptor, kNoAdaptor, "TAL2Prv_GetMemoryType - Invalid Memory Type",
                TAL2_ERROR_INVALID_MEMORY_TYPE, 0);
  // The caller's buffer must hold the longest name and its terminator: "Intel Series 1" needs 15
  // bytes.
  std::strcpy(name, gsMemoryType[memoryType]);
  return TAL2_SUCCESS;
}

}  // extern "C"
