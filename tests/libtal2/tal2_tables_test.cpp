// The constant parts of the interface: status and libusb texts, version, card tables and the
// address map. None of them needs an adaptor.
#include <gtest/gtest.h>

#include <cstring>

#include "AddressMap.h"
#include "Tal2Fixture.h"

namespace {

using tal2test::Recorder;

// Texts are compared character by character, so a reworded message fails here. Codes outside the
// table must still give a string, never a null pointer.
TEST(Tal2Texts, EveryStatusHasItsText) {
  const std::pair<TAL2_STATUS, const char*> table[] = {
      {0, "No error"},
      {0x80000001, "Memory allocation failed"},
      {0x80000002, "Invalid parameter"},
      {0x80000003, "Invalid handle"},
      {0x80000021, "Invalid device index"},
      {0x80000022, "Device not in provided list"},
      {0x80000023, "Multiple devices in provided list"},
      {0x80000024, "Device not in new list"},
      {0x80000025, "Device is not connected"},
      {0x80000026, "Device is busy"},
      {0x80000040, "Invalid card"},
      {0x80000041, "Invalid memory type"},
      {0x80000042, "Card is not defined"},
      {0x80000043, "Request is out of bounds"},
      {0x80000044, "Invalid start address"},
      {0x80000045, "Invalid size"},
      {0x80000046, "Card removed"},
      {0x80000047, "Autodetect Intel/AMD"},
      {0x80000048, "Autdetect Unknown IID"},
      {0x80000080, "Operation aborted"},
      {0x80000081, "BlankCheck failed"},
      {0x80000082, "Verify failed"},
      {0x80000083, "Data is already programmed"},
      {0x80000100, "libusb error"},
  };
  for (const auto& [status, text] : table)
    EXPECT_STREQ(TAL2_GetErrorText(status), text) << std::hex << status;
  // Four of these lie just past a run of defined codes, such as 0x80000049 after 0x80000048, so a
  // lookup that runs over a gap shows up. The first is a small positive number without the high
  // bit.
  for (TAL2_STATUS other : {0x00000001u, 0x80000004u, 0x80000049u, 0x80000101u, 0xFFFFFFFFu})
    EXPECT_STREQ(TAL2_GetErrorText(other), "Unknown") << std::hex << other;
}

TEST(Tal2Texts, LibusbCodesHaveTheirTextsAndOthersNone) {
  const std::pair<int32_t, const char*> table[] = {
      {0, "Success (no error)"},
      {-1, "Input/output error"},
      {-2, "Invalid parameter"},
      {-3, "Access denied (insufficient permissions)"},
      {-4, "No such device (it may have been disconnected)"},
      {-5, "Entity not found"},
      {-6, "Resource busy"},
      {-7, "Operation timed out"},
      {-8, "Overflow"},
      {-9, "Pipe error"},
      {-10, "System call interrupted (perhaps due to signal)"},
      {-11, "Insufficient memory"},
      {-12, "Operation not supported or unimplemented on this platform"},
      {-99, "Other error"},
  };
  for (const auto& [code, text] : table) EXPECT_STREQ(TAL2_GetlibusbErrorText(code), text) << code;
  // The probes sit beside the edges: -13 follows -12, while -98 and -100 surround -99. Unlike the
  // status lookup, this one answers an unlisted code with a null pointer, so callers must check
  // before printing.
  for (int32_t other : {-13, -98, -100, 1}) EXPECT_EQ(TAL2_GetlibusbErrorText(other), nullptr) << other;
}

TEST(Tal2Version, IsOnePointZeroPointZeroPointSixAndToleratesNull) {
  // Every field starts at 9, so the expected zeros for minor and release prove that the call wrote
  // them.
  _GET_VERSION v{9, 9, 9, 9};
  EXPECT_EQ(TAL2_GetVersion(&v), TAL2_SUCCESS);
  EXPECT_EQ(v.dwMajor, 1u);
  EXPECT_EQ(v.dwMinor, 0u);
  EXPECT_EQ(v.dwRelease, 0u);
  EXPECT_EQ(v.dwBuild, 6u);
  EXPECT_EQ(TAL2_GetVersion(nullptr), TAL2_SUCCESS);
}

TEST(Tal2CardTables, KindsGiveMemoryTypeSizeAndSector) {
  struct Row {
    _GARMIN_CARD card;
    _MEMORY_TYPE memoryType;
    uint32_t sizeMiB;
    uint32_t sectorKiB;
  };
  // Columns are card kind, memory type, MiB and KiB. Kind 0 is a valid argument that yields zeros,
  // not an error. Types 3 and 4 are "Intel Series 2" and "AMD Series C/D" in the names test below.
  const Row rows[] = {{0, 0, 0, 0},  {1, 3, 2, 64}, {2, 3, 3, 64}, {3, 3, 4, 64}, {4, 3, 4, 64},
                      {5, 4, 4, 64}, {6, 3, 6, 64}, {7, 4, 6, 64}, {8, 4, 8, 64}, {9, 4, 16, 64}};
  for (const Row& r : rows) {
    // Reset for each row to a value no row expects, so neither an unwritten output nor the
    // previous row's result can pass.
    _MEMORY_TYPE mt = 99;
    uint32_t size = 99, sector = 99;
    EXPECT_EQ(TAL2_GetCardMemoryType(r.card, &mt), TAL2_SUCCESS);
    EXPECT_EQ(TAL2_GetCardSize(r.card, &size), TAL2_SUCCESS);
    EXPECT_EQ(TAL2_GetCardSectorSize(r.card, &sector), TAL2_SUCCESS);
    EXPECT_EQ(mt, r.memoryType) << r.card;
    EXPECT_EQ(size, r.sizeMiB) << r.card;
    EXPECT_EQ(sector, r.sectorKiB) << r.card;
  }
}

// A refused call must do three things: return its specific status, leave the output as it was, and
// send exactly one report to the callback.
TEST(Tal2CardTables, UnknownKindsAndMemoryTypesAreRefusedWithReports) {
  Recorder::Clear();
  TAL2_SetExtendedErrorCallback(&Recorder::OnError);
  uint32_t value = 7;
  _MEMORY_TYPE mt = 7;
  // Fifteen bytes fit the longest names, such as "AMD Series C/D" with 14 characters and the
  // terminator.
  char name[15] = "untouched";
  // 10 is the first kind past the last valid one, 9; likewise memory type 6 below follows 5.
  EXPECT_EQ(TAL2_GetCardMemoryType(10, &mt), TAL2_ERROR_INVALID_CARD);
  EXPECT_EQ(TAL2_GetCardSize(10, &value), TAL2_ERROR_INVALID_CARD);
  EXPECT_EQ(TAL2_GetCardSectorSize(0xFFFFFFFF, &value), TAL2_ERROR_INVALID_CARD);
  EXPECT_EQ(TAL2_GetMemoryType(6, name), TAL2_ERROR_INVALID_MEMORY_TYPE);
  // The callback is global to the library, so it is taken out before the checks and later tests do
  // not report into the recorder.
  TAL2_SetExtendedErrorCallback(nullptr);
  EXPECT_EQ(mt, 7u);
  EXPECT_EQ(value, 7u);
  EXPECT_STREQ(name, "untouched");
  // Order matters: the reports are expected in the order of the four calls above.
  const std::vector<std::string> expected = {
      "TAL2Prv_GetCardMemoryType - Invalid Garmin Card", "TAL2Prv_GetCardSize - Invalid Garmin Card",
      "TAL2Prv_GetCardSectorSize - Invalid Garmin Card", "TAL2Prv_GetMemoryType - Invalid Memory Type"};
  EXPECT_EQ(Recorder::Texts(), expected);
  for (const auto& r : Recorder::Reports()) {
    EXPECT_EQ(r.bus, 255);
    EXPECT_EQ(r.address, 255);
    EXPECT_EQ(r.usbErr, 0);
  }
}

TEST(Tal2CardTables, MemoryTypeNames) {
  const char* names[] = {"Unknown",        "SRAM",           "Intel Series 1",
                         "Intel Series 2", "AMD Series C/D", "Intel Strata"};
  // The loop counter is both the memory type passed in and the index of its name, so the array
  // must stay in numeric order.
  for (_MEMORY_TYPE i = 0; i < 6; ++i) {
    char name[15] = {};
    EXPECT_EQ(TAL2_GetMemoryType(i, name), TAL2_SUCCESS);
    EXPECT_STREQ(name, names[i]);
  }
}

// Offsets that are contiguous on the card are not contiguous in the physical map. On kind 1,
// 0x0FF000 gives 0x0EFF000, but 0x100000, the next 4 KiB block, jumps to 0x1600000.
TEST(Tal2AddressMap, CardOffsetsMapToChipWindows) {
  struct Row {
    _GARMIN_CARD card;
    uint32_t offset;
    uint32_t physical;
  };
  // Within a window the distance from its start is kept: kind 9 starts at 0x0E00000, so 0x1FF000
  // lands at 0x0FFF000. 0xFFFFFF is the last byte of that 16 MiB card. Offsets at or past a card's
  // end come back unchanged, as 0x400000 does for the 4 MiB kind 3, and so do those of kinds 0 and
  // 10.
  const Row rows[] = {
      {9, 0x000000, 0x0E00000}, {9, 0x200000, 0x2E00000}, {9, 0x400000, 0x1600000}, {9, 0x600000, 0x3600000},
      {9, 0xFFFFFF, 0x3DFFFFF}, {9, 0x1FF000, 0x0FFF000}, {1, 0x100000, 0x1600000}, {1, 0x0FF000, 0x0EFF000},
      {2, 0x2FF000, 0x1AFF000}, {8, 0x7FF000, 0x1DFF000}, {5, 0x200000, 0x1600000}, {3, 0x400000, 0x0400000},
      {8, 0x800000, 0x0800000}, {10, 0x123000, 0x123000}, {0, 0x5000, 0x5000},
  };
  for (const Row& r : rows)
    EXPECT_EQ(tal2::PhysicalAddress(r.card, r.offset), r.physical)
        << "kind " << r.card << " offset 0x" << std::hex << r.offset;
}

}  // namespace
